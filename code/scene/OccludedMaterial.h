#pragma once

#include "scene/ShaderSample.h"

#include <atomic>
#include <cstdint>

namespace Vorel {

// Stand-in for the shading subsystem's occluding material: only its sample, which is the parent
// of every occlusion ray.
class OccludedMaterial {
public:
    class Sample;
};

class OccludedMaterial::Sample : public WorldSpaceSample {
public:
    const Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0.0f; }

    // Occlusion rays of one sample may be traced by several workers.
    std::atomic<std::uint32_t> blockedOcclusionRays{0};
};

} // namespace Vorel
