#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vorel {

enum MemoryStatisticType : unsigned {
    ReflectionRayMemory,
    ShadowRayMemory,
    OcclusionRayMemory,
    PhotonRayMemory,
    FramebufferSampleMemory,
    OrnMaterialSampleMemory,
    BackgroundSampleMemory,
    ColourSampleMemory,
    PointLightSampleMemory,
    DirectionalLightSampleMemory,
    SpotLightSampleMemory,
    SkyLightSampleMemory,
    VirtualLightSampleMemory,
    ShadowSampleMemory,
    PhotonSampleMemory,
    CutoutSampleMemory,
    LightcutMemory,
    LightcutBuilderMemory,
    FramebufferPointerToPixel,
    PixelSampleMemory,
    PixelSamplePointerToFramebufferSamples,
    LinearSampleMemory,
    ShaderFBSPointerMemory,
    MemoryStatisticCount
};

extern const char* const memoryStatNames[MemoryStatisticCount];

// One record per thread that asks for one. A record is written only by its own thread and
// outlives it, so Collate can still gather it after the thread has ended.
class Statistics {
public:
    static constexpr std::size_t CounterCount = 44;
    static constexpr std::size_t ValueCount = 3;

    std::array<std::uint64_t, CounterCount> counters{};
    std::array<double, ValueCount> values{};
    std::array<std::uint64_t, MemoryStatisticCount> memory{};

    static void Initialise();
    static Statistics& Get();
    void Reset();
    static void ResetAll();
    // Adds every other thread's record into the caller's and zeroes them. Only meaningful while
    // the other threads are not counting.
    static void Collate();
    static const char* GetName(MemoryStatisticType type);
};

// A checkpoint the render summary calls; nothing is measured at it.
void MemoryMark(const std::string& label);

} // namespace Vorel
