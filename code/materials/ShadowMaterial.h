#pragma once

#include "materials/MaterialSample.h"
#include "scene/MaterialTrait.h"

namespace Vorel {

class Context;

// Materials that let shadow rays through.
class ShadowMaterial : public virtual MaterialTrait {
public:
    class Sample;

    bool IsOpaqueToShadows() const override { return false; }

protected:
    ~ShadowMaterial() = default;
};

// The part of a shadow ray's sample that continues the ray behind the surface.
class ShadowMaterial::Sample : public virtual MaterialSample {
public:
    // Continues the context's current shadow ray behind this hit, unless the ray is as deep as
    // the render settings allow; a maximum of 0 means no limit.
    void AddShadowRayToContext(Context& context);

    bool IsShadowSample() const override { return true; }

    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override;
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter&) const override {}

    WorldSpaceSample* continuation = nullptr;

protected:
    // Abstract: the most derived kind constructs the MaterialSample part.
    Sample() {}
    ~Sample() override = default;
};

} // namespace Vorel
