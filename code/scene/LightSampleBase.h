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
    virtual void SetBlocked() { blocked_ = true; }
    bool IsBlocked() const { return blocked_; }

private:
    bool blocked_ = false;
};

} // namespace Vorel
