#include "scene/Context.h"

#include "core/ThreadRandomGen.h"
#include "scene/EyeRays.h"
#include "scene/FrameBufferSampleBase.h"
#include "scene/Light.h"
#include "scene/Photon.h"
#include "scene/Photons.h"
#include "scene/Ray.h"
#include "scene/RayQuad.h"
#include "scene/SampleAllocator.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <cassert>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace Vorel {

namespace {

// One lock for every photon context of a run.
std::mutex g_photonsMutex;

// Marks eye-ray samples among the tasks that key random streams.
constexpr std::uint32_t EyeRayStreams = 0x45590001u;

// The camera makes an eye ray from its image-plane position alone, so the ray names its sample:
// the same seed, scene and positions give every sample the same stream on any worker.
std::uint64_t EyeRayStreamKey(const Ray& ray) {
    const std::uint32_t seed = GetRandomStreamSeed();
    const std::uint64_t origin =
        RandomStream::Key(seed, EyeRayStreams, RandomStream::Bits(ray.origin.x, ray.origin.y),
                          RandomStream::Bits(ray.origin.z, ray.direction.x));
    return RandomStream::Key(seed, EyeRayStreams, origin,
                             RandomStream::Bits(ray.direction.y, ray.direction.z));
}

// What a continuation must hand back to the ray it borrowed.
struct IntersectionState {
    explicit IntersectionState(const Ray& ray)
        : hitPrimitive(ray.hitPrimitive), hitST(ray.hitST), hitDistance(ray.hitDistance),
          tMin(ray.tMin), tMax(ray.tMax), nearDistance(ray.nearDistance),
          farDistance(ray.farDistance), level(ray.level) {}

    void RestoreTo(Ray& ray) const {
        ray.SetIntersection(hitPrimitive, hitDistance, hitST);
        ray.tMin = tMin;
        ray.tMax = tMax;
        ray.nearDistance = nearDistance;
        ray.farDistance = farDistance;
        ray.level = level;
    }

    const Primitive* hitPrimitive;
    Point2 hitST;
    float hitDistance;
    float tMin;
    float tMax;
    float nearDistance;
    float farDistance;
    std::uint8_t level;
};

} // namespace

Context::Context(Photons& photonStore, SampleAllocator& allocator)
    : photons(&photonStore), allocatorOverrides{&allocator} {}

Context::Context(const Context& other)
    : Importance(other), ray(other.ray), material(other.material),
      pendingMaterial(other.pendingMaterial), photons(other.photons),
      frameBufferSample(other.frameBufferSample), allocatorOverrides(other.allocatorOverrides),
      fullDetail(other.fullDetail), generateChildRays(other.generateChildRays),
      randomGenerator(other.randomGenerator) {}

void Context::Trace(Ray& traced) {
    if (ray)
        traced.level = static_cast<std::uint8_t>(ray->level + 1);
    Globals::GetScene()->Intersect(traced);
    EvaluateIntersected(traced);
}

void Context::Trace(Ray& traced, Shader::Sample* parent, WorldSpaceSample*& resultSlot) {
    traced.parentSample = parent;
    traced.resultSlot = &resultSlot;
    Trace(traced);
}

void Context::Trace(RayQuad& packet) {
    if (ray)
        for (Ray* traced : packet.rays)
            traced->level = static_cast<std::uint8_t>(ray->level + 1);
    Globals::GetScene()->Intersect(packet);
    packet.UpdateToRays();
    // A shadow ray that met nothing makes no sample and changes nothing; most of a lit point's
    // shadow rays are such, and evaluating them took 2 % of the area-lit CornellBench.
    for (int lane = 0; lane < 4; ++lane)
        if (!(packet.facingSign[lane] < 0.0f && !packet.hitPrimitives[lane]))
            EvaluateIntersected(*packet.rays[lane]);
}

void Context::Intersect(RayQuad& packet) const {
    Globals::GetScene()->Intersect(packet);
}

void Context::EvaluateTraced(Ray& traced) {
    if (ray)
        traced.level = static_cast<std::uint8_t>(ray->level + 1);
    EvaluateIntersected(traced);
}

void Context::EvaluateIntersected(Ray& traced) {
    // Every draw of the sample's tree comes from the sample's own streams, never from whichever
    // worker shades it.
    std::optional<ScopedRandomStreams> streams;
    if (traced.IsPrimaryEyeRay()) {
        frameBufferSample = static_cast<PrimaryEyeRay&>(traced).frameBufferSample;
        streams.emplace(EyeRayStreamKey(traced));
    }
    Shader::Sample* const parent = traced.parentSample;
    WorldSpaceSample** const slot = traced.resultSlot;
    if (parent)
        parentSamples.push_back(parent);
    WorldSpaceSample* const sample = traced.Evaluate(*this);
    if (parent)
        parentSamples.pop_back();
    traced.parentSample = parent;
    traced.resultSlot = slot;
    // A sample for a ray without a slot stays with its allocator, which frees it as a whole.
    if (sample && slot)
        traced.SetSample(sample, *this);
}

void Context::TraceContinuationRay(Shader::Sample* parent, WorldSpaceSample*& resultSlot) {
    assert(ray && "a continuation needs a current ray");
    Ray& current = *ray;
    const IntersectionState hit(current);
    auto* eye = dynamic_cast<EyeRay*>(&current);
    const DifferentialRays offsets = eye ? eye->differentials : DifferentialRays();
    Shader::Sample* const savedParent = current.parentSample;
    WorldSpaceSample** const savedSlot = current.resultSlot;

    current.ResetForContinuation();
    current.parentSample = parent;
    current.resultSlot = &resultSlot;
    Trace(current);

    current.parentSample = savedParent;
    current.resultSlot = savedSlot;
    hit.RestoreTo(current);
    if (eye) {
        eye->differentials = offsets;
        if (current.hitPrimitive)
            eye->differentials.UpdateDifferentials(*current.hitPrimitive);
    }
}

SampleAllocator& Context::GetSampleAllocator() const {
    if (!allocatorOverrides.empty())
        return *allocatorOverrides.back();
    if (!frameBufferSample || !frameBufferSample->GetAllocator())
        throw std::logic_error("Sample memory asked of a context with neither an allocator "
                               "override nor a frame-buffer sample");
    return *frameBufferSample->GetAllocator();
}

void* Context::AllocateSampleMemory(std::size_t size) {
    return GetSampleAllocator().New(size);
}

void Context::OverrideSampleAllocator(SampleAllocator& allocator) {
    allocatorOverrides.push_back(&allocator);
}

void Context::ClearSampleAllocatorOverride() {
    assert(!allocatorOverrides.empty());
    allocatorOverrides.pop_back();
}

void Context::AddPhoton(Photon* photon) {
    std::unique_ptr<Photon> owned(photon);
    if (!photons)
        throw std::logic_error("A photon was added through a context without a photon store");
    std::lock_guard<std::mutex> lock(g_photonsMutex);
    photons->Append(std::move(owned));
}

void SetParentLightSampleBlocked(Context& context) {
    for (auto it = context.parentSamples.rbegin(); it != context.parentSamples.rend(); ++it) {
        if ((*it)->IsLightSample()) {
            static_cast<Light::SampleBase*>(*it)->SetBlocked();
            return;
        }
    }
}

} // namespace Vorel
