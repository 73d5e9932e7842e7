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
    // Occlusion rays of one sample may be traced by several workers.
    std::atomic<std::uint32_t> blockedOcclusionRays{0};
};

} // namespace Vorel
