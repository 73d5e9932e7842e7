#pragma once

#include "scene/ShaderSample.h"

namespace Vorel {

// Stand-in for the lights subsystem's light base, for its sample: what a shadow ray marks.
class Light : public Shader {
public:
    class SampleBase;
};

class Light::SampleBase : public WorldSpaceSample {
public:
    bool IsLightSample() const override { return true; }
    const Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0.0f; }
    virtual void SetBlocked() { blocked_ = true; }
    bool IsBlocked() const { return blocked_; }

private:
    bool blocked_ = false;
};

} // namespace Vorel
