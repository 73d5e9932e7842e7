#pragma once

#include "materials/MaterialSample.h"
#include "scene/MaterialTrait.h"

namespace Vorel {

// Materials with fully transparent spots. A hit on such a spot gets a cut-out sample, which
// passes the ray on and shows what lies behind.
class CutoutMaterial : public virtual MaterialTrait {
public:
    class Sample;
    class ShadowSample;

protected:
    ~CutoutMaterial() = default;
};

class CutoutMaterial::Sample : public MaterialSample {
public:
    using MaterialSample::MaterialSample;

    // Eye and photon rays continue behind the spot; shadow rays are continued here; other probe
    // rays stop. A run of cut-out spots ends once the ray level would pass 255.
    bool GenerateChildRays(Context& context) override;
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override;
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override;
    // What lies behind; without it (the next hit gave no sample) the default set.
    Colour EvaluateColour(const SampleContext* ctx) const override;
    ElementColours EvaluateColours(const SampleContext* ctx) const override;
    bool IsBackground() const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    WorldSpaceSample* continuation = nullptr;
    bool generated = false;
};

// For shadow rays: without a continuation the light passes unchanged.
class CutoutMaterial::ShadowSample : public CutoutMaterial::Sample {
public:
    using Sample::Sample;

    Colour EvaluateColour(const SampleContext* ctx) const override;
    ElementColours EvaluateColours(const SampleContext* ctx) const override;
    void* PointerForDeletion() override { return this; }
};

} // namespace Vorel
