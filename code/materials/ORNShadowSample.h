#pragma once

#include "materials/ORNSampleBase.h"
#include "materials/ShadowMaterial.h"

namespace Vorel {

// What a shadow ray meets on a transparent ORN surface: the ray goes on behind the surface, and
// the light that arrives is tinted by the surface's transparency and, inside a solid, by its
// transmission colour over the path length.
class ORNShaderMaterial::ShadowSample final : public ShadowMaterial::Sample, public SampleBase {
public:
    // From a context whose current ray is the shadow ray that hit material.
    ShadowSample(const Context& context, const ORNShaderMaterial& material);

    // Traces the continuation once; never reports traced rays.
    bool GenerateChildRays(Context& context) override;
    Colour EvaluateColour(const SampleContext* ctx) const override;
    float ComputeVolumeFactor(const SampleContext* ctx) const override;
    // Whether a ray that left the back of a surface met the same material again with nothing in
    // between: then it passes untinted.
    bool BackFaceIntersection(bool backSide, const MaterialSample* other) const;

    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }
    const MaterialSample* GetMaterialSample() const override { return this; }
    MaterialSample* GetMaterialSample() override { return this; }

    bool backSide;
};

} // namespace Vorel
