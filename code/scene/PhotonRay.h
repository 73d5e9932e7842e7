#pragma once

#include "scene/Ray.h"

namespace Vorel {

class LightPhotonSample;

// A photon path from an emitting light; photon tracing evaluates it.
class PhotonRay : public Ray {
public:
    using Ray::Ray;
    bool IsProbeRay() const override { return false; }
    bool IsPhotonRay() const override { return true; }
    using Ray::Evaluate;
    // A hit material's sample takes the photon.
    WorldSpaceSample* Evaluate(Context& context) override;

    LightPhotonSample* photonSample = nullptr;
    float weight = 1.0f;
};

} // namespace Vorel
