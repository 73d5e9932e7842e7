#pragma once

#include "scene/ScopedFactor.h"
#include "scene/ShaderSample.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vorel {

class FrameBufferSampleBase;
class Material;
class Photon;
class Photons;
class RandomNumberGenerator;
class Ray;
class SampleAllocator;
struct RayQuad;

// What travels with one path through the scene, and the only way a ray is traced. A context
// belongs to one thread; everything that changes while a path is evaluated is put back by
// whoever changed it. Pointers are borrowed.
class Context : public Importance {
public:
    Context() = default;
    explicit Context(FrameBufferSampleBase* sample) : frameBufferSample(sample) {}
    // A photon context: its samples come from allocator, its photons go to photons.
    Context(Photons& photonStore, SampleAllocator& allocator);
    // A fresh path with the same settings: side, final gather and sample stack start over.
    Context(const Context& other);
    Context& operator=(const Context&) = delete;

    void Trace(Ray& ray);
    void Trace(Ray& ray, Shader::Sample* parent, WorldSpaceSample*& resultSlot);
    void Trace(RayQuad& packet);
    // For a packet made without rays (RayQuad::SetShadowLane) the two halves of Trace: its hits
    // stay in its rows, and the maker evaluates a lane that needs it through a ray that took
    // the lane's hit (RayQuad::UpdateToRay).
    void Intersect(RayQuad& packet) const;
    void EvaluateTraced(Ray& ray);
    // Lets the current ray pass its hit surface, the result going to resultSlot, and then gives
    // the ray back its hit, interval, range, level and offset rays.
    void TraceContinuationRay(Shader::Sample* parent, WorldSpaceSample*& resultSlot);

    // From the top override, else from the frame-buffer sample's allocator. Samples are freed
    // through the allocator current at the time, so overrides are popped only after their samples.
    void* AllocateSampleMemory(std::size_t size);
    SampleAllocator& GetSampleAllocator() const;
    void OverrideSampleAllocator(SampleAllocator& allocator);
    void ClearSampleAllocatorOverride();

    // Safe from every photon context at once; the store owns the photon from then on.
    void AddPhoton(Photon* photon);

    Ray* ray = nullptr;
    const Material* material = nullptr;
    const Material* pendingMaterial = nullptr;
    Photons* photons = nullptr;
    // 0 the front, 1 the back, 2 decided from the geometry.
    std::int32_t side = 2;
    FrameBufferSampleBase* frameBufferSample = nullptr;
    std::vector<SampleAllocator*> allocatorOverrides;
    bool fullDetail = true;
    bool generateChildRays = true;
    bool inFinalGather = false;
    std::vector<Shader::Sample*> parentSamples;
    // Photon paths draw from it when set, else from the thread's generator.
    RandomNumberGenerator* randomGenerator = nullptr;

private:
    void EvaluateIntersected(Ray& ray);
};

// Marks the nearest light sample on the context's sample stack blocked.
void SetParentLightSampleBlocked(Context& context);

} // namespace Vorel
