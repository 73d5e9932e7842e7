#pragma once

#include "core/Colour.h"
#include "core/OmpThreadCache.h"
#include "core/Pixel.h"
#include "core/PointBox.h"
#include "core/Vector.h"
#include "lights/GIKDTree.h"
#include "lights/LightCone.h"
#include "lights/LightCut.h"

#include <cfloat>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Vorel {

class Camera;
class Context;
class PassThroughAllocator;
class Ray;
class VirtualLightsTree;

class LightCutForKDTree;
struct CutPlace;

namespace LightCutForKDTreeNS {

struct DistanceData {
    DistanceData(const Point& pointOfQuery, const Normal& normalOfQuery)
        : point(pointOfQuery), normal(normalOfQuery), origin(pointOfQuery) {}
    DistanceData(const Point& pointOfQuery, const Normal& normalOfQuery, const Point& originOfTest,
                 float reachOfTest)
        : point(pointOfQuery), normal(normalOfQuery), origin(originOfTest), reach(reachOfTest) {}

    Point point;
    Normal normal;
    // A place is a candidate only within reach of origin (with normal), so that one search
    // finds the place nearest point among those that pass the reuse test taken at origin.
    Point origin;
    float reach = FLT_MAX;
};

// The points and normals of a subtree's cached cuts.
struct SetData {
    SetData();
    SetData(const PointBox& boxOfSet, const LightCone& coneOfSet)
        : box(boxOfSet), cone(coneOfSet) {}
    SetData operator+(const SetData& other) const;

    PointBox box;
    LightCone cone;
};

// Distance between cached cut and query: the distance of the points plus (1 - cos) x k of the
// normals, k the scene's diagonal.
class DistanceFunctor {
public:
    explicit DistanceFunctor(float k) : k_(k) {}
    bool IsCandidate(const DistanceData& query, const CutPlace& place) const;
    float Distance(const DistanceData& query, const CutPlace& place) const;
    // Infinite for a set with no candidate, which the search then never opens.
    float LowerBound(const DistanceData& query, const SetData& set) const;

private:
    float k_;
};

} // namespace LightCutForKDTreeNS

// A light cut that the per-thread cache kd-tree can hold.
class LightCutForKDTree : public LightCut {
public:
    using LightCut::LightCut;
};

// Where a cached cut is, and the cut, made the first time a lookup picks the place: the eye ray
// through the place in its cell is traced before the passes to find the point, and again to make
// the cut when a pass first needs it. The cut is fixed by the cell, whoever makes it and when.
struct CutPlace {
    CutPlace(const Point& pointOfPlace, const Normal& normalOfPlace, float uOfRay, float vOfRay)
        : point(pointOfPlace), normal(normalOfPlace), u(uOfRay), v(vOfRay) {}
    Point GetPosition() const { return point; }
    LightCutForKDTreeNS::SetData GetSetData() const;

    Point point;
    Normal normal;
    // The eye ray's place on the camera's image plane, as Camera::GenerateRay takes it.
    float u, v;
    std::once_flag made;
    // Written once, under made.
    std::shared_ptr<LightCutForKDTree> cut;
};

// One light of a cached cut, for display.
struct VirtualLightData {
    Point position;
    Normal normal;
    Colour colour;
    std::uint32_t photonCount;
};

// The cache of light cuts. Before the passes of a region, PlaceCuts traces an eye ray through a
// place drawn in each of 2 x 2 cells of every subsampling x subsampling block of pixels and keeps
// the point and normal of its first hit; during the passes the places are only read. A shading
// point reuses the cut of a place whose point and normal are close enough (the allowed distance
// covers the area of subsampling^2 pixel footprints, divided by the path's importance): of the
// places close enough, the one nearest a point shifted from it within that distance, so that a
// pixel's samples average several places' cuts. The cut is made if no point has picked that
// place before; with no place close enough, the point makes a cut of its own, which
// serves that point only and goes between passes. What a point gets thus depends on the seed,
// the scene and the point alone, never on the size of the team or the machine's load. Every cut
// draws from streams keyed by its point and normal. The buffer owns every cut.
//
// Cuts are made when a pass first needs them, not all before the first pass: a first pass of a
// few thousand samples needs a few thousand cuts, while every place of a 512 x 512 image at
// subsampling 4 is some sixty thousand (GIBench, PlaceCuts).
class GIBuffer {
public:
    // allocators: one per team thread; every cut a thread makes takes its samples there.
    GIBuffer(const VirtualLightsTree& tree, std::uint32_t width, std::uint32_t height,
             std::int32_t subsampling, std::vector<PassThroughAllocator>& allocators);
    GIBuffer(const GIBuffer&) = delete;
    GIBuffer& operator=(const GIBuffer&) = delete;
    ~GIBuffer();

    void SetResolution(std::uint32_t width, std::uint32_t height);
    void SetSubsampling(std::int32_t subsampling);
    // A changed value drops every cut.
    void SetMaxVirtualLights(std::uint64_t count);
    std::uint64_t GetMaxVirtualLights() const { return maxVirtualLights_; }

    // Drops every cut, then finds the places of the cuts for the pixels of region (and for the
    // cells around it), traced on the worker team with camera, which must live while the passes
    // use the places. While no pass runs.
    void PlaceCuts(const Camera& camera, const Pixel::Region& region);
    // Makes a cut at the point and caches it at once; while no pass runs.
    LightCut* PlaceCut(const Point& point, const Normal& normal, float directIntensity,
                       LitMaterial::Sample& litSample, Context& context);
    // The cached cut nearest the point within the search radius, else a new one of the point's
    // own.
    LightCut* GetOrCreateLightCut(const Ray& eyeRay, const Point& point, const Normal& normal,
                                  float directIntensity, LitMaterial::Sample& litSample,
                                  Context& context);
    void HardCleanLightCuts();
    // Collapses the cached cuts and drops the cuts made for single points. Only while no
    // sample tree points at a cut: between passes, whose samples are collapsed as they are
    // added.
    bool Collapse();
    // Drops the cuts made for single points, which no later lookup finds; under the same
    // condition as Collapse.
    void DropOwnCuts();
    // About what the cuts take: each cut, its place in the lists and the cache, its room for
    // samples and its open samples.
    std::uint64_t GetHeldBytes() const;
    std::uint64_t GetNumLightSamples() const;
    float ComputeMaxSearchDistance(const Ray& eyeRay, float importance) const;
    // The nearest cached cut, however far, or null.
    const LightCut* GetLightCut(const Point& point, const Normal& normal) const;
    // Cuts held, cached or not, collapsed or not.
    std::size_t GetNumCuts() const;
    // Places of cached cuts, made or not; for inspection while no pass runs.
    std::size_t GetNumPlaces() const { return places_.size(); }
    const std::deque<CutPlace>& GetPlaces() const { return places_; }
    // Every cut held, for inspection while no pass runs.
    std::vector<const LightCut*> GetCuts() const;

private:
    using CutTree = GIKDTree<CutPlace, LightCutForKDTreeNS::DistanceData,
                             LightCutForKDTreeNS::SetData, LightCutForKDTreeNS::DistanceFunctor>;
    using CutList = std::vector<std::shared_ptr<LightCutForKDTree>>;

    std::shared_ptr<LightCutForKDTree> MakeCut(const Point& point, const Normal& normal,
                                               float directIntensity,
                                               LitMaterial::Sample& litSample, Context& context);
    // The place's cut, made by tracing its eye ray again when no point has picked it before.
    LightCutForKDTree* CutAt(CutPlace& place);
    // Traces the eye ray through (u, v) of the placement camera; the first hit's request for a
    // cut is answered by onHit (point, normal, and what a cut needs of the hit).
    void TracePlacement(float u, float v,
                        const std::function<LightCut*(const Point&, const Normal&, float,
                                                      LitMaterial::Sample&, Context&)>& onHit);
    template <class Fn> void ForEachCut(const Fn& fn) const;

    const VirtualLightsTree& tree_;
    std::uint64_t maxVirtualLights_ = 0;
    std::uint32_t width_, height_;
    std::int32_t subsampling_;
    LightCutForKDTreeNS::DistanceFunctor functor_;
    // Written only while no pass runs, but for each place's cut.
    CutTree cache_;
    std::deque<CutPlace> places_;
    const Camera* camera_ = nullptr;
    // Cuts made for single points: kept only until the samples that read them are collapsed.
    OmpThreadCache<CutList> ownCuts_;
    std::vector<PassThroughAllocator>& allocators_;
};

// Describes the lights of the calling thread's nearest cached cut.
void GetVirtualLightsData(std::vector<VirtualLightData>& out, const GIBuffer& buffer,
                          const Point& point, const Normal& normal);

} // namespace Vorel
