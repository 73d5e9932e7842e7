#pragma once

#include "materials/MaterialPhotonSample.h"
#include "materials/ORNSampleBase.h"

namespace Vorel {

// What a photon path meets on an ORN surface: by Russian roulette it is absorbed, scattered
// diffusely or transmitted straight on; absorption and diffuse scattering store a photon here.
// Throughput per bounce and the survival probability stay at or below 0.88, so a path ends.
class ORNShaderMaterial::PhotonSample final : public MaterialPhotonSample, public SampleBase {
public:
    // From a context whose current ray is the photon ray that hit material.
    PhotonSample(const Context& context, const ORNShaderMaterial& material);

    // True when the path goes on from here.
    bool GenerateChildRays(Context& context) override;
    // Inside a solid, how much of the transmission colour the way from the previous hit shows.
    float ComputeVolumeFactor(const SampleContext* ctx) const override;

    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }
    const MaterialSample* GetMaterialSample() const override { return this; }
    MaterialSample* GetMaterialSample() override { return this; }

private:
    const ORNShaderMaterial& material_;
};

} // namespace Vorel
