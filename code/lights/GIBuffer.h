#pragma once

#include "core/Colour.h"
#include "core/OmpThreadCache.h"
#include "core/Pixel.h"
#include "core/PointBox.h"
#include "core/Vector.h"
#include "lights/GIKDTree.h"
#include "lights/LightCone.h"
#include "lights/LightCut.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vorel {

class Camera;
class Context;
class PassThroughAllocator;
class Ray;
class VirtualLightsTree;

class LightCutForKDTree;

namespace LightCutForKDTreeNS {

struct DistanceData {
    Point point;
    Normal normal;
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
    bool IsCandidate(const DistanceData&, const LightCutForKDTree&) const { return true; }
    float Distance(const DistanceData& query, const LightCutForKDTree& cut) const;
    float LowerBound(const DistanceData& query, const SetData& set) const;

private:
    float k_;
};

} // namespace LightCutForKDTreeNS

// A light cut that the per-thread cache kd-tree can hold.
class LightCutForKDTree : public LightCut {
public:
    using LightCut::LightCut;
    Point GetPosition() const { return point; }
    LightCutForKDTreeNS::SetData GetSetData() const;
};

// One light of a cached cut, for display.
struct VirtualLightData {
    Point position;
    Normal normal;
    Colour colour;
    std::uint32_t photonCount;
};

// The cache of light cuts. Before the passes of a region, PlaceCuts traces an eye ray through a
// place drawn in each of 2 x 2 cells of every subsampling x subsampling block of pixels and
// caches the cut made at its first hit; during the passes the cache is only read. A shading point
// reuses the nearest cached cut whose point and normal are close enough (the allowed distance
// covers the area of subsampling^2 pixel footprints, divided by the path's importance), else it
// makes a cut of its own, which serves that point only and goes between passes. What a point gets
// thus depends on the seed, the scene and the point alone: caches that grew per worker as it shaded
// made a sample's indirect light change with the size of the team and the machine's load. Every cut
// draws from streams keyed by its point and normal. The buffer owns every cut.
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

    // Drops every cut, then caches the cuts placed for the pixels of region (and for the cells
    // around it), traced on the worker team with camera. While no pass runs.
    void PlaceCuts(const Camera& camera, const Pixel::Region& region);
    // Makes a cut at the point and caches it; while no pass runs.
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
    // Every cut held, for inspection while no pass runs.
    std::vector<const LightCut*> GetCuts() const;

private:
    using CutTree = GIKDTree<LightCutForKDTree, LightCutForKDTreeNS::DistanceData,
                             LightCutForKDTreeNS::SetData, LightCutForKDTreeNS::DistanceFunctor>;
    using CutList = std::vector<std::shared_ptr<LightCutForKDTree>>;

    std::shared_ptr<LightCutForKDTree> MakeCut(const Point& point, const Normal& normal,
                                               float directIntensity,
                                               LitMaterial::Sample& litSample, Context& context);
    void Cache(std::shared_ptr<LightCutForKDTree> cut);

    const VirtualLightsTree& tree_;
    std::uint64_t maxVirtualLights_ = 0;
    std::uint32_t width_, height_;
    std::int32_t subsampling_;
    LightCutForKDTreeNS::DistanceFunctor functor_;
    // Written only while no pass runs.
    CutTree cache_;
    CutList cached_;
    // Cuts made for single points: kept only until the samples that read them are collapsed.
    OmpThreadCache<CutList> ownCuts_;
    std::vector<PassThroughAllocator>& allocators_;
};

// Describes the lights of the calling thread's nearest cached cut.
void GetVirtualLightsData(std::vector<VirtualLightData>& out, const GIBuffer& buffer,
                          const Point& point, const Normal& normal);

} // namespace Vorel
