#pragma once

#include "core/Colour.h"
#include "scene/Ray.h"

namespace Vorel {

class LightPhotonSample;

// One segment of a photon path from an emitting light; photon tracing evaluates it.
class PhotonRay : public Ray {
public:
    using Ray::Ray;
    bool IsProbeRay() const override { return false; }
    bool IsPhotonRay() const override { return true; }
    using Ray::Evaluate;
    // The hit material's sample may scatter the path on and then store a photon.
    WorldSpaceSample* Evaluate(Context& context) override;

    // The photon sample of the emitting light, the same along the whole path.
    LightPhotonSample* source = nullptr;
    // What the segment carries, relative to what left the light: the product over the earlier
    // hits of the colour each chose, divided by the probability of that choice.
    Colour weight{1, 1, 1, 1};
};

} // namespace Vorel
