#include "lights/GIBuffer.h"

#include "core/Parallel.h"
#include "lights/GILight.h"
#include "lights/VirtualLightsTree.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/Photon.h"
#include "scene/SampleAllocator.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace Vorel {

namespace {

constexpr float Pi = 3.1415927f;

PointBox EmptyBox() {
    PointBox box(Point(0, 0, 0));
    box.min = Point(FLT_MAX, FLT_MAX, FLT_MAX);
    box.max = Point(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    return box;
}

// Puts back what a cut's construction changes in the context, also when it throws.
class CutScope {
public:
    CutScope(Context& context, SampleAllocator& allocator)
        : context_(context), frameBufferSample_(context.frameBufferSample) {
        context.OverrideSampleAllocator(allocator);
    }
    ~CutScope() {
        context_.ClearSampleAllocatorOverride();
        context_.frameBufferSample = frameBufferSample_;
    }
    CutScope(const CutScope&) = delete;
    CutScope& operator=(const CutScope&) = delete;

private:
    Context& context_;
    FrameBufferSampleBase* frameBufferSample_;
};

} // namespace

namespace LightCutForKDTreeNS {

SetData::SetData() : box(EmptyBox()), cone(LightCone::emptyCone) {}

SetData SetData::operator+(const SetData& other) const {
    SetData sum;
    sum.box.min = Min(box.min, other.box.min);
    sum.box.max = Max(box.max, other.box.max);
    sum.cone = cone.unite(other.cone);
    return sum;
}

float DistanceFunctor::Distance(const DistanceData& query, const LightCutForKDTree& cut) const {
    return Length(query.point - cut.point) + (1.0f - Dot(cut.normal, query.normal)) * k_;
}

float DistanceFunctor::LowerBound(const DistanceData& query, const SetData& set) const {
    const float delta = LightCone(query.normal).difference(set.cone);
    return set.box.GetDistance(query.point) + (1.0f - std::cos(delta)) * k_;
}

} // namespace LightCutForKDTreeNS

LightCutForKDTreeNS::SetData LightCutForKDTree::GetSetData() const {
    return {PointBox(point), LightCone(normal)};
}

GIBuffer::GIBuffer(const VirtualLightsTree& tree, std::uint32_t width, std::uint32_t height,
                   std::int32_t subsampling, std::vector<PassThroughAllocator>& allocators)
    : tree_(tree), width_(width), height_(height), subsampling_(subsampling),
      functor_(Globals::GetSceneDiagonalLength()), trees_(CutTree(functor_)),
      allocators_(allocators) {}

GIBuffer::~GIBuffer() {
    HardCleanLightCuts();
}

void GIBuffer::SetResolution(std::uint32_t width, std::uint32_t height) {
    width_ = width;
    height_ = height;
}

void GIBuffer::SetSubsampling(std::int32_t subsampling) {
    subsampling_ = subsampling;
}

void GIBuffer::SetMaxVirtualLights(std::uint64_t count) {
    if (count == maxVirtualLights_)
        return;
    maxVirtualLights_ = count;
    HardCleanLightCuts();
}

float GIBuffer::ComputeMaxSearchDistance(const Ray& eyeRay, float importance) const {
    float area = 0.0f;
    // The footprint is measured on the hit primitive: a ray without a hit has none.
    const auto* eye = dynamic_cast<const EyeRay*>(&eyeRay);
    if (eye && eye->hitPrimitive)
        area = Length(Cross(eye->GetdPdX(), eye->GetdPdY()));
    const float s = float(subsampling_);
    const float r = std::sqrt(area * s * s / importance / Pi);
    // No footprint and no importance: 0 / 0, so only a cut at the very point is reused.
    return std::isnan(r) ? 0.0f : r;
}

LightCut* GIBuffer::GetOrCreateLightCut(const Ray& eyeRay, const Point& point,
                                        const Normal& normal, float directIntensity,
                                        LitMaterial::Sample& litSample, Context& context) {
    const std::uint32_t thread = GetThreadNum();
    CutTree& cache = trees_[thread];
    const LightCutForKDTreeNS::DistanceData query{point, normal};
    if (!cache.IsEmpty()) {
        float best = ComputeMaxSearchDistance(eyeRay, context.importance * context.contribution);
        if (const LightCutForKDTree* found = cache.FindClosest(query, best))
            return const_cast<LightCutForKDTree*>(found);
    }
    const auto maxLights = std::uint32_t(
        std::min<std::uint64_t>(maxVirtualLights_, std::numeric_limits<std::uint32_t>::max()));
    std::shared_ptr<LightCutForKDTree> cut;
    {
        CutScope scope(context, allocators_[thread]);
        cut = std::make_shared<LightCutForKDTree>(point, normal, directIntensity, litSample, tree_,
                                                  maxLights, context);
    }
    if (!context.fullDetail)
        cut->Collapse();
    // Cuts made for gather hits serve that one gather only.
    if (context.inFinalGather) {
        gatherCuts_[thread].push_back(cut);
    } else {
        cache.Insert(*cut);
        cuts_[thread].push_back(cut);
    }
    return cut.get();
}

void GIBuffer::HardCleanLightCuts() {
    for (std::size_t thread = 0; thread < trees_.size(); ++thread) {
        trees_[thread] = CutTree(functor_);
        cuts_[thread].clear();
        gatherCuts_[thread].clear();
    }
}

void GIBuffer::DropGatherCuts() {
    // Held until the region ended, the gather cuts of a long render grew without bound.
    for (std::size_t thread = 0; thread < gatherCuts_.size(); ++thread)
        CutList().swap(gatherCuts_[thread]);
}

bool GIBuffer::Collapse() {
    DropGatherCuts();
    for (std::size_t thread = 0; thread < cuts_.size(); ++thread) {
        CutList& list = cuts_[thread];
        ParallelFor(0, list.size(), [&list](std::uint64_t i) {
            if (!list[i]->collapsed)
                list[i]->Collapse();
        });
    }
    return true;
}

std::uint64_t GIBuffer::GetNumLightSamples() const {
    std::uint64_t count = 0;
    const auto add = [&count](const CutList& list) {
        for (const auto& cut : list)
            if (!cut->collapsed)
                count += cut->samples.size();
    };
    cuts_.ForEach(add);
    gatherCuts_.ForEach(add);
    return count;
}

std::uint64_t GIBuffer::GetHeldBytes() const {
    // The shared pointer's block and list entry, and a cache node with its index entry.
    constexpr std::uint64_t PerCut = sizeof(LightCutForKDTree) + 2 * sizeof(CutList::value_type) +
                                     sizeof(CutTree::Node) + 4 * sizeof(void*);
    std::uint64_t bytes = 0;
    const auto add = [&bytes](const CutList& list) {
        for (const auto& cut : list)
            bytes += PerCut + cut->samples.capacity() * sizeof(Light::SampleBase*) +
                     cut->samples.size() * sizeof(GILight::Sample);
    };
    cuts_.ForEach(add);
    gatherCuts_.ForEach(add);
    return bytes;
}

std::size_t GIBuffer::GetNumCuts() const {
    std::size_t count = 0;
    const auto add = [&count](const CutList& list) { count += list.size(); };
    cuts_.ForEach(add);
    gatherCuts_.ForEach(add);
    return count;
}

std::vector<const LightCut*> GIBuffer::GetCuts() const {
    std::vector<const LightCut*> all;
    const auto add = [&all](const CutList& list) {
        for (const auto& cut : list)
            all.push_back(cut.get());
    };
    cuts_.ForEach(add);
    gatherCuts_.ForEach(add);
    return all;
}

const LightCut* GIBuffer::GetLightCut(const Point& point, const Normal& normal) const {
    const CutTree& cache = trees_[GetThreadNum()];
    float best = FLT_MAX;
    return cache.FindClosest({point, normal}, best);
}

void GetVirtualLightsData(std::vector<VirtualLightData>& out, const GIBuffer& buffer,
                          const Point& point, const Normal& normal) {
    const LightCut* cut = buffer.GetLightCut(point, normal);
    if (!cut)
        return;
    if (cut->collapsed) {
        out.push_back({cut->point, cut->normal, cut->collapsedColour, 1});
        return;
    }
    for (const Light::SampleBase* base : cut->samples) {
        const auto* sample = static_cast<const GILight::Sample*>(base);
        const GILight& light = sample->GetGILight();
        out.push_back({light.photon->position, light.photon->normal, light.colour,
                       sample->GetNumPhotons()});
    }
}

} // namespace Vorel
