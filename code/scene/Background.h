#pragma once

#include "core/Vector.h"
#include "scene/ShaderSample.h"

namespace Vorel {

class EyeRay;

// Stand-in for the maps subsystem's background shader, which the scene holds by value.
class Background : public Shader {
public:
    class Sample;
};

// The sample of an eye ray that misses the scene; the frame buffer evaluates it later.
class Background::Sample : public WorldSpaceSample {
public:
    Sample(const Background* shader, const EyeRay& ray);

    const Shader* GetShader() const override { return background; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0.0f; }

    const Background* background;
    Vector direction;
    Vector xDirection;
    Vector yDirection;
};

} // namespace Vorel
