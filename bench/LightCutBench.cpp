// Light cuts against brute force in a closed room: six diffuse ORN walls (albedo 0.6) around a
// table, lit by one point light; photons from GIData::GenerateGI at path counts that give
// roughly 17k, 70k and 280k virtual lights. Shading points: a grid of 10k points on the floor,
// in scanline order. Three ways to light them, each on one worker and on all workers:
//   "cut":   a LightCut per point (at most 1,000 lights, no cache);
//   "cache": the GI buffer (subsampling 4) with an eye ray straight down through each point, one
//            grid step wide, so neighbouring points share cuts;
//   "brute": the peer, every virtual light of the tree with its own sample and shadow ray, on an
//            evenly spread subset of the points (points per second compare directly).
// One worker is timed by its thread's CPU time, all workers by the wall clock. Warm caches: tree
// and scene are built before timing. The geometry term is not clamped, so a cut estimates the
// brute-force sum; the relative error per point against brute force is printed as mean and
// 95th percentile. Goal: cuts >= 10x brute force at >= 10k lights
// ("cut_over_brute", "cache_over_brute", "_all" on all workers).
// BM_GenerateGI times GenerateGI (photons, tree, buffer) at 10k to 640k paths and reports
// seconds and bytes per photon, and the CPU time of the tree build alone; goal: per-photon time
// at 640k <= 2x that at 10k (compare "us_per_photon" across the rows).

#include "core/Globals.h"
#include "core/Matrix.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/ThreadRandomGen.h"
#include "interface/Lights.h"
#include "interface/Materials.h"
#include "interface/commands/RenderOptions.h"
#include "core/Parallel.h"
#include "lights/GIBuffer.h"
#include "lights/GIData.h"
#include "lights/GILight.h"
#include "lights/LightCut.h"
#include "lights/PointLight.h"
#include "lights/VirtualLightsTree.h"
#include "materials/LightSampleReceiver.h"
#include "materials/ORNSample.h"
#include "materials/ORNShaderMaterial.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/Plane.h"
#include "scene/PolygonMesh.h"
#include "scene/ProbeRays.h"
#include "scene/RenderSettings.h"
#include "scene/SampleAllocator.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace Vorel;

constexpr std::uint32_t MaxLights = 1000;
constexpr int GridSide = 100; // 10k shading points
constexpr int BruteEvery = 100; // brute force on every 100th point
constexpr std::size_t Slices = 10;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's CPU time: one worker's runs are timed by it, so that the load of other
// processes on a shared machine does not tilt the ratio between runs made one after another.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct Room {
    SceneNodeMap nodes;
    std::uint32_t nextId = 10;
    ORNShaderMaterial* walls = nullptr;
    Context context;
    SampleAllocator allocator;
    LitMaterial::Sample* floorSample = nullptr;
    WorldSpaceSample* seen = nullptr;

    void AddPlane(const Normal& n, float offset, const Point& min, const Point& max) {
        auto* plane = new Plane(nextId, n, offset, min, max);
        nodes[nextId++] = SceneNodeRef<SceneNode>(plane);
        plane->SetMaterial(walls);
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), plane);
    }

    Room() {
        Interface::Materials::Orn orn;
        orn.id = nextId;
        orn.diffuseColour = Colour(0.6f, 0.6f, 0.6f, 1);
        orn.specularColour = Colour(0, 0, 0, 1);
        orn.reflectivity = 0;
        orn.lobeValue2 = 0;
        orn.roughness = 0;
        walls = new ORNShaderMaterial(orn, nodes);
        nodes[nextId++] = SceneNodeRef<SceneNode>(walls);
        const float s = 2.0f, h = 3.0f;
        // The floor is a mesh: the GI buffer's search radius needs a footprint, and a plane
        // has none.
        auto* floor = new PolygonMesh({Point(-s, -s, 0), Point(s, -s, 0), Point(s, s, 0),
                                       Point(-s, s, 0)});
        floor->SetID(nextId);
        floor->AddTriangleFan(4, 0, 1, 2, 3);
        floor->SetMaterial(walls);
        nodes[nextId++] = SceneNodeRef<SceneNode>(floor);
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), floor);
        AddPlane(Normal(0, 0, -1), -h, Point(-s, -s, h), Point(s, s, h));
        AddPlane(Normal(1, 0, 0), -s, Point(-s, -s, 0), Point(-s, s, h));
        AddPlane(Normal(-1, 0, 0), -s, Point(s, -s, 0), Point(s, s, h));
        AddPlane(Normal(0, 1, 0), -s, Point(-s, -s, 0), Point(s, -s, h));
        AddPlane(Normal(0, -1, 0), -s, Point(-s, s, 0), Point(s, s, h));
        // A table and a shelf: objects that cast shadows and hold photons.
        AddPlane(Normal(0, 0, 1), 0.8f, Point(-0.6f, -0.6f, 0.8f), Point(0.6f, 0.6f, 0.8f));
        AddPlane(Normal(-1, 0, 0), -1.2f, Point(1.2f, -1.0f, 0.2f), Point(1.2f, 1.0f, 1.5f));

        Interface::PointLight lamp;
        lamp.id = nextId;
        lamp.attenuation.decayExponent = 2;
        lamp.attenuation.decayStart = 1.5f;
        lamp.attenuation.decayInsideStart = true;
        auto* light = new PointLight(lamp, nodes);
        nodes[nextId++] = SceneNodeRef<SceneNode>(light);
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), light);
        light->SetTransform(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0.3f, 2.5f));
        Globals::GetScene()->Commit();
        Globals::GetScene()->BuildAccelerationStructures();

        Interface::GIOptions gi;
        gi.geometryTermClamping = 1e30f;
        Globals::GetRenderSettings().SetGIOptions(gi);

        context.OverrideSampleAllocator(allocator);
        EyeRay ray(Point(-1.5f, -1.5f, 1), Vector(0, 0, -1), nullptr);
        ray.differentials = DifferentialRays(BasicRay(ray.origin, ray.direction),
                                             BasicRay(ray.origin, ray.direction));
        context.Trace(ray, nullptr, seen);
        floorSample = dynamic_cast<ORNShaderMaterial::Sample*>(seen);
    }

    std::vector<Point> Points() const {
        std::vector<Point> points;
        for (int j = 0; j < GridSide; ++j)
            for (int i = 0; i < GridSide; ++i)
                points.emplace_back(-1.9f + 3.8f * (i + 0.5f) / GridSide,
                                    -1.9f + 3.8f * (j + 0.5f) / GridSide, 0.0f);
        return points;
    }
};

Room& TheRoom() {
    static Room room;
    return room;
}

// Traces every virtual light's shadow ray and sums what arrives.
class BruteReceiver final : public LightSampleReceiver {
public:
    BruteReceiver(LitMaterial::Sample& lit, const Point& p, Context& context)
        : LightSampleReceiver(lit, p, Normal(0, 0, 1), Normal(0, 0, 1), context, nullptr) {}
    void ReceiveSampleAux(Light::SampleBase* sample, ShadowRay* ray) override {
        if (!sample || !ray)
            return;
        GetContext().Trace(*ray, sample, *sample->GetShadowSampleRef());
        total += Intensity(sample->GetColour(static_cast<const SampleContext*>(nullptr)));
        sample->DeleteTree(GetContext());
    }
    double total = 0;
};

double CutTotal(const LightCut& cut) {
    double total = 0;
    for (const Light::SampleBase* s : cut.samples)
        total += Intensity(s->GetColour(static_cast<const SampleContext*>(nullptr)));
    return total;
}

constexpr float GridStep = 3.8f / GridSide;

// Eye rays straight down through the points (under the table), one grid step wide: the GI
// buffer's search radius comes from their footprint on the floor.
struct EyeRays {
    std::vector<std::unique_ptr<EyeRay>> rays;
    std::vector<WorldSpaceSample*> hits;
    SampleAllocator& allocator;

    EyeRays(const std::vector<Point>& points, Context& context, SampleAllocator& from)
        : allocator(from) {
        for (const Point& p : points) {
            const Point origin(p.x, p.y, 0.5f);
            auto ray = std::make_unique<EyeRay>(origin, Vector(0, 0, -1), nullptr);
            ray->differentials =
                DifferentialRays(BasicRay(origin + Vector(GridStep, 0, 0), Vector(0, 0, -1)),
                                 BasicRay(origin + Vector(0, GridStep, 0), Vector(0, 0, -1)));
            WorldSpaceSample* hit = nullptr;
            context.Trace(*ray, nullptr, hit);
            hits.push_back(hit);
            rays.push_back(std::move(ray));
        }
    }
    ~EyeRays() {
        for (WorldSpaceSample* hit : hits)
            if (hit)
                hit->DeleteTree(allocator);
    }
};

// What the cuts of one worker took.
struct CutStats {
    double samples = 0;
    double refinements = 0;
};

struct Timed {
    std::vector<double> totals;
    double seconds = 0;
    CutStats stats;
};

// Lights points [begin, end) through `light(i, context, stats)` on one worker or on all, each
// worker with its own context and allocator, and adds the time taken to timed.
template <class Light>
void LightPoints(std::size_t begin, std::size_t end, bool allWorkers, Context& prototype,
                 Light light, Timed& timed) {
    std::vector<PassThroughAllocator> allocators(GetMaxThreads());
    std::vector<CutStats> stats(GetMaxThreads());
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadSeconds();
    if (allWorkers) {
        ParallelFor(begin, end, [&](unsigned long i) {
            Context local(prototype);
            local.OverrideSampleAllocator(allocators[GetThreadNum()]);
            timed.totals[i] = light(i, local, stats[GetThreadNum()]);
        });
    } else {
        Context local(prototype);
        local.OverrideSampleAllocator(allocators[0]);
        for (std::size_t i = begin; i < end; ++i)
            timed.totals[i] = light(i, local, stats[0]);
    }
    timed.seconds += allWorkers ? Seconds(start) : ThreadSeconds() - cpuStart;
    for (const CutStats& s : stats) {
        timed.stats.samples += s.samples;
        timed.stats.refinements += s.refinements;
    }
}

struct Errors {
    double mean = 0;
    double p95 = 0;
};

Errors RelativeErrors(const std::vector<double>& estimates, const std::vector<double>& exact) {
    std::vector<double> errors;
    for (std::size_t k = 0; k < exact.size(); ++k)
        if (exact[k] > 0)
            errors.push_back(std::fabs(estimates[k * BruteEvery] - exact[k]) / exact[k]);
    Errors result;
    if (errors.empty())
        return result;
    std::sort(errors.begin(), errors.end());
    for (double e : errors)
        result.mean += e / double(errors.size());
    result.p95 = errors[std::min(errors.size() - 1, errors.size() * 95 / 100)];
    return result;
}

void BM_LightCuts(benchmark::State& state) {
    Room& room = TheRoom();
    GIData gi(Globals::GetScene()->GetLights(), true);
    GlobalResetRandomSeeds(4711);
    GetThreadRandomGen().seed(4711);
    if (!gi.GenerateGI(std::uint64_t(state.range(0)), MaxLights)) {
        state.SkipWithError(gi.GetFailureReason().c_str());
        return;
    }
    const VirtualLightsTree& tree = gi.GetTree();
    const std::vector<Point> points = room.Points();
    const EyeRays eye(points, room.context, room.allocator);
    const Normal up(0, 0, 1);
    LitMaterial::Sample& lit = *room.floorSample;
    std::vector<PassThroughAllocator> cacheAllocators(GetMaxThreads());

    const auto cut = [&](std::size_t i, Context& context, CutStats& stats) {
        LightCut made(points[i], up, 0.0f, lit, tree, MaxLights, context);
        stats.samples += double(made.samples.size());
        // The budget is 7 refinements per light.
        stats.refinements += double(made.GetBudgetUsed()) * 7 * MaxLights;
        return CutTotal(made);
    };
    const auto brute = [&](std::size_t k, Context& context, CutStats&) {
        BruteReceiver receiver(lit, points[k * BruteEvery], context);
        for (const VirtualLightsTreeNode& node : tree.GetNodes())
            if (node.IsLeaf())
                node.light.GenerateSample(receiver);
        return receiver.total;
    };
    const std::size_t bruteCount = (points.size() + BruteEvery - 1) / BruteEvery;

    for (auto _ : state) {
        for (const bool all : {false, true}) {
            const std::string suffix = all ? "_all" : "";
            Timed cuts, cache, bruteForce;
            cuts.totals.assign(points.size(), 0.0);
            cache.totals.assign(points.size(), 0.0);
            bruteForce.totals.assign(bruteCount, 0.0);
            // A fresh buffer per run: every run starts with empty caches.
            GIBuffer buffer(tree, GridSide, GridSide, 4, cacheAllocators);
            buffer.SetMaxVirtualLights(MaxLights);
            const auto cached = [&](std::size_t i, Context& context, CutStats&) {
                const LightCut* found = buffer.GetOrCreateLightCut(*eye.rays[i], points[i], up,
                                                                   0.0f, lit, context);
                return CutTotal(*found);
            };
            // The three take turns, a slice of the rows each, so that the machine's load
            // changing over the run weighs on all of them alike.
            for (std::size_t slice = 0; slice < Slices; ++slice) {
                const std::size_t from = points.size() * slice / Slices;
                const std::size_t to = points.size() * (slice + 1) / Slices;
                LightPoints(from, to, all, room.context, cut, cuts);
                LightPoints(from, to, all, room.context, cached, cache);
                LightPoints(bruteCount * slice / Slices, bruteCount * (slice + 1) / Slices, all,
                            room.context, brute, bruteForce);
            }
            state.counters["cache_cuts" + suffix] = double(buffer.GetNumCuts());
            const double cutRate = double(points.size()) / cuts.seconds;
            const double cacheRate = double(points.size()) / cache.seconds;
            const double bruteRate = double(bruteCount) / bruteForce.seconds;
            state.counters["cut_points_per_s" + suffix] = cutRate;
            state.counters["cache_points_per_s" + suffix] = cacheRate;
            state.counters["brute_points_per_s" + suffix] = bruteRate;
            state.counters["cut_over_brute" + suffix] = cutRate / bruteRate;
            state.counters["cache_over_brute" + suffix] = cacheRate / bruteRate;
            if (!all) {
                const Errors cutErrors = RelativeErrors(cuts.totals, bruteForce.totals);
                const Errors cacheErrors = RelativeErrors(cache.totals, bruteForce.totals);
                state.counters["cut_mean_rel_error"] = cutErrors.mean;
                state.counters["cut_p95_rel_error"] = cutErrors.p95;
                state.counters["cache_mean_rel_error"] = cacheErrors.mean;
                state.counters["cache_p95_rel_error"] = cacheErrors.p95;
                state.counters["cut_mean_samples"] = cuts.stats.samples / double(points.size());
                state.counters["cut_mean_refinements"] =
                    cuts.stats.refinements / double(points.size());
            }
        }
        state.counters["lights"] = double(tree.GetLeafCount());
    }
}

void BM_GenerateGI(benchmark::State& state) {
    TheRoom();
    for (auto _ : state) {
        GIData gi(Globals::GetScene()->GetLights(), true);
        GlobalResetRandomSeeds(4711);
        GetThreadRandomGen().seed(4711);
        const auto start = std::chrono::steady_clock::now();
        const bool generated = gi.GenerateGI(std::uint64_t(state.range(0)), MaxLights);
        const double seconds = Seconds(start);
        if (!generated) {
            state.SkipWithError(gi.GetFailureReason().c_str());
            return;
        }
        const double photons = double(gi.GetPhotons().size());
        // A photon, its pointer in the store, and its share of the tree: the nodes, their
        // representative sets and the packed copy cuts read.
        double bytes = photons * double(sizeof(Photon) + sizeof(Photon*)) +
                       double(gi.GetTree().GetCutDataBytes());
        for (const VirtualLightsTreeNode& node : gi.GetTree().GetNodes())
            bytes += double(sizeof(node) + node.representatives.size() *
                                               sizeof(node.representatives.entries()[0]));
        bytes /= photons;
        // The tree alone, built again over the same photons on this thread: its CPU time is
        // what the machine's load does not inflate, and the part that grows with the count.
        VirtualLightsTree tree;
        tree.SetPhotons(gi.GetPhotons());
        GetThreadRandomGen().seed(4711);
        const double treeStart = ThreadSeconds();
        tree.BuildHierarchy(Globals::GetSceneDiagonalLength());
        const double treeSeconds = ThreadSeconds() - treeStart;
        state.counters["photons"] = photons;
        state.counters["seconds"] = seconds;
        state.counters["us_per_photon"] = seconds * 1e6 / photons;
        state.counters["tree_cpu_us_per_photon"] = treeSeconds * 1e6 / photons;
        state.counters["bytes_per_photon"] = bytes;
    }
}

// Bytes in use on the heap, every arena and mapped block counted.
double HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

double PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0;
}

// What the GI buffer holds over one pass of a side x side image of the floor at subsampling 1,
// 1,000 lights per cut: each pixel's eye ray makes (or finds) a cached cut, and one gather hit
// per pixel makes a cut of its own, every cut collapsed at once as in a render's passes. The
// buffer then collapses as the render thread has it do between passes. Printed: the heap the
// buffer holds after the pass ("held_MB") and after its collapse ("kept_MB"), the process's
// peak resident memory, and the time per pixel on all workers beside that of the same cuts
// made without the buffer ("plain_us_per_pixel", the peer: cuts made and dropped at once).
// Goal: the process's peak resident memory under 1 GB at 512 x 512 ("peak_rss_over_goal"
// below 1); us_per_pixel not above the figure before cuts gave their room back. Memory follows
// the cuts held (two per pixel at subsampling 1) and the lights per cut.
constexpr double MemoryGoalBytes = 1024.0 * 1048576.0;
constexpr int PeerRows = 32;

void BM_GIBufferMemory(benchmark::State& state) {
    Room& room = TheRoom();
    GIData gi(Globals::GetScene()->GetLights(), true);
    GlobalResetRandomSeeds(4711);
    GetThreadRandomGen().seed(4711);
    if (!gi.GenerateGI(28000, MaxLights)) {
        state.SkipWithError(gi.GetFailureReason().c_str());
        return;
    }
    const VirtualLightsTree& tree = gi.GetTree();
    const int side = int(state.range(0));
    const float step = 3.8f / float(side);
    const Normal up(0, 0, 1);
    LitMaterial::Sample& lit = *room.floorSample;
    std::vector<PassThroughAllocator> allocators(GetMaxThreads());
    const auto pixelPoint = [&](int i, int j, float shift) {
        return Point(-1.9f + step * (float(i) + 0.5f + shift),
                     -1.9f + step * (float(j) + 0.5f + shift), 0.0f);
    };
    for (auto _ : state) {
        const double heapBefore = HeapBytes();
        GIBuffer buffer(tree, std::uint32_t(side), std::uint32_t(side), 1, allocators);
        buffer.SetMaxVirtualLights(MaxLights);
        auto start = std::chrono::steady_clock::now();
        ParallelFor(0, std::uint64_t(side), [&](unsigned long row) {
            Context local(room.context);
            local.fullDetail = false;
            for (int i = 0; i < side; ++i) {
                const Point p = pixelPoint(i, int(row), 0.0f);
                const Point origin(p.x, p.y, 0.5f);
                EyeRay ray(origin, Vector(0, 0, -1), nullptr);
                ray.differentials =
                    DifferentialRays(BasicRay(origin + Vector(step, 0, 0), Vector(0, 0, -1)),
                                     BasicRay(origin + Vector(0, step, 0), Vector(0, 0, -1)));
                WorldSpaceSample* hit = nullptr;
                local.Trace(ray, nullptr, hit);
                benchmark::DoNotOptimize(buffer.GetOrCreateLightCut(ray, p, up, 0.0f, lit, local));
                local.inFinalGather = true;
                // Half a pixel across the diagonal: beyond the search radius of the pixel's cut.
                benchmark::DoNotOptimize(buffer.GetOrCreateLightCut(
                    ray, pixelPoint(i, int(row), 0.5f), up, 0.0f, lit, local));
                local.inFinalGather = false;
                if (hit)
                    hit->DeleteTree(local);
            }
        });
        const double seconds = Seconds(start);
        const double held = HeapBytes() - heapBefore;
        const double cuts = double(buffer.GetNumCuts());
        buffer.Collapse();
        const double kept = HeapBytes() - heapBefore;

        // The peer on rows spread over the image: enough for its rate, and it keeps the
        // 512 x 512 run to minutes on a loaded machine.
        const int peerRows = std::min(side, PeerRows);
        start = std::chrono::steady_clock::now();
        ParallelFor(0, std::uint64_t(peerRows), [&](unsigned long k) {
            const int row = int(k) * side / peerRows;
            Context local(room.context);
            local.OverrideSampleAllocator(allocators[GetThreadNum()]);
            for (int i = 0; i < side; ++i)
                for (const float shift : {0.0f, 0.5f}) {
                    LightCut made(pixelPoint(i, row, shift), up, 0.0f, lit, tree, MaxLights,
                                  local);
                    made.Collapse();
                    benchmark::DoNotOptimize(made.collapsedColour);
                }
        });
        const double plainSeconds = Seconds(start);
        const double pixels = double(side) * double(side);
        state.counters["cuts_held"] = cuts;
        state.counters["held_MB"] = held / 1048576.0;
        state.counters["kept_MB"] = kept / 1048576.0;
        state.counters["peak_rss_MB"] = PeakResidentBytes() / 1048576.0;
        state.counters["peak_rss_over_goal"] = PeakResidentBytes() / MemoryGoalBytes;
        state.counters["us_per_pixel"] = seconds * 1e6 / pixels;
        const double plainPerPixel = plainSeconds * 1e6 / (double(peerRows) * double(side));
        state.counters["plain_us_per_pixel"] = plainPerPixel;
        state.counters["buffer_over_plain"] = seconds * 1e6 / pixels / plainPerPixel;
    }
}

} // namespace

BENCHMARK(BM_LightCuts)->Arg(7000)->Arg(28000)->Arg(112000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GIBufferMemory)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GenerateGI)->Arg(10000)->Arg(40000)->Arg(160000)->Arg(640000)->Unit(benchmark::kMillisecond)->Iterations(1);
