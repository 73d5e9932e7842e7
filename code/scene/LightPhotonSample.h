#pragma once

#include "scene/ShaderSample.h"

namespace Vorel {

class Light;

// What a photon path carries back to the light that emitted it: each emitting kind derives one
// whose colour is the power one photon carries (for the direction it left in, where that
// matters). It has no children.
class LightPhotonSample : public Shader::Sample {
public:
    explicit LightPhotonSample(const Light& light) : light_(&light) {}

    const Shader* GetShader() const override;
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override {
        return true;
    }
    void OutputType(SampleTreeOutputter& out) const override;

    const Light& GetLight() const { return *light_; }

private:
    const Light* light_;
};

} // namespace Vorel
