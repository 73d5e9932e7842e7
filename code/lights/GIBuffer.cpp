#include "lights/GIBuffer.h"

#include "core/Globals.h"
#include "core/Parallel.h"
#include "core/Pi.h"
#include "core/RandomStream.h"
#include "core/ThreadRandomGen.h"
#include "lights/GILight.h"
#include "lights/VirtualLightsTree.h"
#include "scene/Camera.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/FrameBufferSampleBase.h"
#include "scene/Photon.h"
#include "scene/SampleAllocator.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace Vorel {

namespace {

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

// Cuts placed along each side of a subsampling block, one in each cell. A point may reuse a cut
// within a disc of the block's area, which leaves the corners of a square block out, and more on
// surfaces seen at a grazing angle: with one cut per block, 40 % of the sample scene's eye-ray
// hits found none to reuse and made a cut of their own; with 2 x 2, 8 %.
constexpr std::uint64_t PlacementsPerSide = 2;

// Marks the places of cached cuts among the tasks that key random streams.
constexpr std::uint32_t PlacementStreams = 0x4c430002u;

// Marks the eye rays of placed cuts, traced to find the place and again to make its cut.
constexpr std::uint32_t PlacementRayStreams = 0x4c430003u;

// Marks light cuts among the tasks that key random streams.
constexpr std::uint32_t LightCutStreams = 0x4c430001u;

// Marks the shifted lookups of shading points among the tasks that key random streams.
constexpr std::uint32_t LookupStreams = 0x4c430004u;

// The point a shading point looks its cut up from: shifted in its surface, by a stream fixed by
// the point, up to its search radius away. The samples of a pixel then reuse the places around
// it in turn and average their noise; all on the one nearest place, a place's noise becomes its
// pixels' grain (GIDefaultsTest's per-pixel error).
Point ShiftedLookup(const Point& point, const Normal& normal, float shift) {
    RandomStream stream(RandomStream::Key(GetRandomStreamSeed(), LookupStreams,
                                          RandomStream::Bits(point.x, point.y),
                                          RandomStream::Bits(point.z, normal.x)));
    const Vector n = AsVector(normal);
    const Vector helper = std::fabs(n.x) > 0.9f ? Vector(0, 1, 0) : Vector(1, 0, 0);
    const Vector t = Normalize(Cross(n, helper));
    const Vector b = Cross(n, t);
    const float radius = shift * std::sqrt(float(stream.getScalar()));
    const float angle = 2.0f * Pi * float(stream.getScalar());
    return point + t * (radius * std::cos(angle)) + b * (radius * std::sin(angle));
}

// A cut's draws are fixed by its point and normal, whoever makes it and whenever.
std::uint64_t CutStreamKey(const Point& point, const Normal& normal) {
    const std::uint32_t seed = GetRandomStreamSeed();
    const std::uint64_t first =
        RandomStream::Key(seed, LightCutStreams, RandomStream::Bits(point.x, point.y),
                          RandomStream::Bits(point.z, normal.x));
    return RandomStream::Key(seed, LightCutStreams, first, RandomStream::Bits(normal.y, normal.z));
}

// The root of a placement ray's tree: its samples come from the worker's GI allocator.
class PlacementRoot final : public FrameBufferSampleBase {
public:
    explicit PlacementRoot(SampleAllocator& allocator) : allocator_(allocator) {}
    SampleAllocator* GetAllocator() override { return &allocator_; }
    const Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    void* PointerForDeletion() override { return this; }

private:
    SampleAllocator& allocator_;
};

using PlacementHit =
    std::function<LightCut*(const Point&, const Normal&, float, LitMaterial::Sample&, Context&)>;

// The placement ray the thread traces: its first hit's request for a cut, outside a gather, goes
// to onHit.
struct Placement {
    const PlacementHit* onHit;
    bool answered = false;
};
thread_local Placement* tPlacement = nullptr;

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

bool DistanceFunctor::IsCandidate(const DistanceData& query, const CutPlace& place) const {
    return query.reach == FLT_MAX || Distance({query.origin, query.normal}, place) <= query.reach;
}

float DistanceFunctor::Distance(const DistanceData& query, const CutPlace& place) const {
    return Length(query.point - place.point) + (1.0f - Dot(place.normal, query.normal)) * k_;
}

float DistanceFunctor::LowerBound(const DistanceData& query, const SetData& set) const {
    const float delta = LightCone(query.normal).difference(set.cone);
    const float normalPart = (1.0f - std::cos(delta)) * k_;
    if (query.reach != FLT_MAX && set.box.GetDistance(query.origin) + normalPart > query.reach)
        return FLT_MAX;
    return set.box.GetDistance(query.point) + normalPart;
}

} // namespace LightCutForKDTreeNS

LightCutForKDTreeNS::SetData CutPlace::GetSetData() const {
    return {PointBox(point), LightCone(normal)};
}

GIBuffer::GIBuffer(const VirtualLightsTree& tree, std::uint32_t width, std::uint32_t height,
                   std::int32_t subsampling, std::vector<PassThroughAllocator>& allocators)
    : tree_(tree), width_(width), height_(height), subsampling_(subsampling),
      functor_(Globals::GetSceneDiagonalLength()), cache_(functor_), allocators_(allocators) {}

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

std::shared_ptr<LightCutForKDTree> GIBuffer::MakeCut(const Point& point, const Normal& normal,
                                                     float directIntensity,
                                                     LitMaterial::Sample& litSample,
                                                     Context& context) {
    const auto maxLights = std::uint32_t(
        std::min<std::uint64_t>(maxVirtualLights_, std::numeric_limits<std::uint32_t>::max()));
    std::shared_ptr<LightCutForKDTree> cut;
    {
        ScopedRandomStreams streams(CutStreamKey(point, normal));
        CutScope scope(context, allocators_[GetThreadNum()]);
        cut = std::make_shared<LightCutForKDTree>(point, normal, directIntensity, litSample, tree_,
                                                  maxLights, context);
    }
    if (!context.fullDetail)
        cut->Collapse();
    return cut;
}

LightCut* GIBuffer::PlaceCut(const Point& point, const Normal& normal, float directIntensity,
                             LitMaterial::Sample& litSample, Context& context) {
    CutPlace& place = places_.emplace_back(point, normal, 0.0f, 0.0f);
    std::call_once(place.made, [&] {
        place.cut = MakeCut(point, normal, directIntensity, litSample, context);
    });
    cache_.Insert(place);
    return place.cut.get();
}

void GIBuffer::TracePlacement(float u, float v, const PlacementHit& onHit) {
    ScopedRandomStreams streams(RandomStream::Key(GetRandomStreamSeed(), PlacementRayStreams,
                                                  RandomStream::Bits(u, v)));
    PlacementRoot root(allocators_[GetThreadNum()]);
    PrimaryEyeRay ray = camera_->GenerateRay(u, v);
    ray.frameBufferSample = &root;
    Context context(&root);
    // As in a pass: the cut is collapsed at once.
    context.fullDetail = false;
    Placement placement{&onHit};
    Placement* const outer = tPlacement;
    tPlacement = &placement;
    WorldSpaceSample* seen = nullptr;
    try {
        context.Trace(ray, &root, seen);
    } catch (...) {
        tPlacement = outer;
        if (seen)
            seen->DeleteTree(*root.GetAllocator());
        throw;
    }
    tPlacement = outer;
    if (seen)
        seen->DeleteTree(*root.GetAllocator());
}

LightCutForKDTree* GIBuffer::CutAt(CutPlace& place) {
    std::call_once(place.made, [&] {
        TracePlacement(place.u, place.v,
                       [&](const Point& point, const Normal& normal, float directIntensity,
                           LitMaterial::Sample& litSample, Context& context) -> LightCut* {
                           place.cut = MakeCut(point, normal, directIntensity, litSample, context);
                           return place.cut.get();
                       });
    });
    return place.cut.get();
}

void GIBuffer::PlaceCuts(const Camera& camera, const Pixel::Region& region) {
    HardCleanLightCuts();
    if (width_ == 0 || height_ == 0 || !region.HasArea())
        return;
    camera_ = &camera;
    const std::uint64_t side =
        std::max<std::uint64_t>(std::uint64_t(std::max(subsampling_, 1)) / PlacementsPerSide, 1);
    const std::uint64_t columns = (width_ + side - 1) / side;
    const std::uint64_t rows = (height_ + side - 1) / side;
    // The cells the region touches and one more all round: a point near the region's edge may
    // be nearest a cut beyond it.
    const std::uint64_t x0 = std::min(region.min.x / side, columns + 1) - (region.min.x >= side);
    const std::uint64_t y0 = std::min(region.min.y / side, rows + 1) - (region.min.y >= side);
    const std::uint64_t x1 = std::min((region.max.x + side - 1) / side + 1, columns);
    const std::uint64_t y1 = std::min((region.max.y + side - 1) / side + 1, rows);
    if (x0 >= x1 || y0 >= y1)
        return;
    const std::uint64_t across = x1 - x0;
    struct Found {
        bool hit = false;
        Point point;
        Normal normal;
        float u = 0, v = 0;
    };
    // In huge pages, as the cache's tree: the calling thread writes it whole first.
    HugePageVector<Found> found;
    ResizeInWholeHugePages(found, (y1 - y0) * across);
    ParallelForDynamic(0, found.size(), 16, [&](unsigned long i) {
        if (Globals::isAborted)
            return;
        const std::uint64_t cx = x0 + i % across;
        const std::uint64_t cy = y0 + i / across;
        // A place in the cell (clipped to the image) drawn from a stream of the cell's own, like
        // a sample's: a cut reused around its point stands for the cell's mean only when that
        // point is as random as theirs. Cuts at the cells' middles left the creases of a closed
        // box 2 to 4 % bright, where the indirect light changes fastest. Rows grow downwards,
        // y upwards.
        RandomStream place(RandomStream::Key(GetRandomStreamSeed(), PlacementStreams, cx, cy));
        const float cellX0 = float(cx * side);
        const float cellY0 = float(cy * side);
        const float px =
            cellX0 + float(place.getScalar()) *
                         (float(std::min((cx + 1) * side, std::uint64_t(width_))) - cellX0);
        const float py =
            cellY0 + float(place.getScalar()) *
                         (float(std::min((cy + 1) * side, std::uint64_t(height_))) - cellY0);
        const float u = px / float(width_);
        const float v = 1.0f - py / float(height_);
        TracePlacement(u, v,
                       [&](const Point& point, const Normal& normal, float, LitMaterial::Sample&,
                           Context&) -> LightCut* {
                           found[i] = {true, point, normal, u, v};
                           return nullptr;
                       });
    });
    // In cell order, so that the cache's shape is the same on any team. Built at once by median
    // splits: inserted one by one in cell order, the places kept unbalancing the tree, and its
    // rebuilds made this serial part most of the placement.
    std::vector<const CutPlace*> placed;
    placed.reserve(found.size());
    for (const Found& f : found)
        if (f.hit)
            placed.push_back(&places_.emplace_back(f.point, f.normal, f.u, f.v));
    cache_ = CutTree(placed, functor_);
    DropOwnCuts();
}

LightCut* GIBuffer::GetOrCreateLightCut(const Ray& eyeRay, const Point& point, const Normal& normal,
                                        float directIntensity, LitMaterial::Sample& litSample,
                                        Context& context) {
    if (tPlacement && !context.inFinalGather) {
        if (!tPlacement->answered && eyeRay.IsPrimaryEyeRay()) {
            tPlacement->answered = true;
            return (*tPlacement->onHit)(point, normal, directIntensity, litSample, context);
        }
        // The placement ray's colour is thrown away: its other hits need no indirect light.
        return nullptr;
    }
    // A gather ray has no footprint, so it would reuse only a place at its very point; and a
    // placement's gather never makes another place's cut, which could wait on this one.
    if (!tPlacement && !context.inFinalGather && !cache_.IsEmpty()) {
        const float radius =
            ComputeMaxSearchDistance(eyeRay, context.importance * context.contribution);
        // The reuse test is taken at the point itself: of the places that pass it, the one
        // nearest the shifted point.
        const bool isShifted = std::isfinite(radius) && radius > 0.0f;
        float best = isShifted ? FLT_MAX : radius;
        const CutPlace* found = cache_.FindClosest(
            isShifted ? LightCutForKDTreeNS::DistanceData{ShiftedLookup(point, normal, radius),
                                                          normal, point, radius}
                      : LightCutForKDTreeNS::DistanceData{point, normal},
            best);
        if (found)
            if (LightCut* cut = CutAt(const_cast<CutPlace&>(*found)))
                return cut;
    }
    std::shared_ptr<LightCutForKDTree> cut =
        MakeCut(point, normal, directIntensity, litSample, context);
    ownCuts_[GetThreadNum()].push_back(cut);
    return cut.get();
}

void GIBuffer::HardCleanLightCuts() {
    cache_ = CutTree(functor_);
    places_.clear();
    camera_ = nullptr;
    for (std::size_t thread = 0; thread < ownCuts_.size(); ++thread)
        ownCuts_[thread].clear();
}

void GIBuffer::DropOwnCuts() {
    // Held until the region ended, the cuts of single points grew without bound.
    for (std::size_t thread = 0; thread < ownCuts_.size(); ++thread)
        CutList().swap(ownCuts_[thread]);
}

template <class Fn> void GIBuffer::ForEachCut(const Fn& fn) const {
    for (const CutPlace& place : places_)
        if (place.cut)
            fn(*place.cut);
    ownCuts_.ForEach([&fn](const CutList& list) {
        for (const auto& cut : list)
            fn(*cut);
    });
}

bool GIBuffer::Collapse() {
    DropOwnCuts();
    std::vector<LightCutForKDTree*> open;
    for (const CutPlace& place : places_)
        if (place.cut && !place.cut->collapsed)
            open.push_back(place.cut.get());
    ParallelFor(0, open.size(), [&open](std::uint64_t i) { open[i]->Collapse(); });
    return true;
}

std::uint64_t GIBuffer::GetNumLightSamples() const {
    std::uint64_t count = 0;
    ForEachCut([&count](const LightCut& cut) {
        if (!cut.collapsed)
            count += cut.samples.size();
    });
    return count;
}

std::uint64_t GIBuffer::GetHeldBytes() const {
    // The shared pointer's block and list entry, and a place with its cache node.
    constexpr std::uint64_t PerCut = sizeof(LightCutForKDTree) + 2 * sizeof(CutList::value_type) +
                                     sizeof(CutPlace) + sizeof(CutTree::Node) + 4 * sizeof(void*);
    std::uint64_t bytes = 0;
    ForEachCut([&bytes](const LightCut& cut) {
        bytes += PerCut + cut.samples.capacity() * sizeof(Light::SampleBase*) +
                 cut.samples.size() * sizeof(GILight::Sample);
    });
    return bytes;
}

std::size_t GIBuffer::GetNumCuts() const {
    std::size_t count = 0;
    ForEachCut([&count](const LightCut&) { ++count; });
    return count;
}

std::vector<const LightCut*> GIBuffer::GetCuts() const {
    std::vector<const LightCut*> all;
    ForEachCut([&all](const LightCut& cut) { all.push_back(&cut); });
    return all;
}

const LightCut* GIBuffer::GetLightCut(const Point& point, const Normal& normal) const {
    float best = FLT_MAX;
    const CutPlace* place = cache_.FindClosest({point, normal}, best);
    return place ? place->cut.get() : nullptr;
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
        out.push_back(
            {light.photon->position, light.photon->normal, light.colour, sample->GetNumPhotons()});
    }
}

} // namespace Vorel
