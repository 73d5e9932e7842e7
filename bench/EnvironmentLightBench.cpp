// Environment lighting.
// "build": a LatLongMapSampler of 16,384 regions beside one parallel evaluation of the same map
// over the same grid, read as the sampler reads it, row by row (the least any sampler must do).
// Goal: build <= 4 x evaluation ("build_over_eval"). The maps: a 1024 x 512 OpenEXR image with
// a 2 x 2 sun, decoded into the texture cache as a user's image is, and the analytic sky map
// (read on 1024 x 1024); and the same image and a smooth sky given by a function of the pixel
// ("Stored", "Computed"), whose evaluation costs next to nothing, so that their ratio is the
// build's own work. Both run on the process's worker team, all workers; each figure is the best
// of five passes, the two interleaved, so that the stalls of a loaded machine fall out of the
// ratio. The team is as large as the process's CPU affinity allows: "taskset -c 0
// EnvironmentLightBench" gives the one-worker figures ("workers" prints the count).
// "room": shading points on the floor of a closed room lit through a 1 x 1 ceiling hole by a
// sky with a sampler (16 directions) and a portal in the hole (16 samples): sky and portal
// samples made, their shadow rays traced and their channels evaluated, beside the same number of
// rays from the same points along the same directions as bare occlusion queries. Rates are
// shadow rays per second on one thread, caches warm (each pass runs once before timing), the
// best of five passes each. Goal: full >= 0.5 x bare ("full_over_bare"). "allocs_per_point":
// heap allocations per shading point on the full path (sample memory from its pools is not).

#include "core/Parallel.h"
#include "interface/Lights.h"
#include "interface/Maps.h"
#include "lights/LatLongMapSampler.h"
#include "lights/PortalLight.h"
#include "lights/SkyLight.h"
#include "lights/SummedAreaTable.h"
#include "maps/ColourMap2D.h"
#include "maps/ShadingContext.h"
#include "maps/SimpleShadingContext.h"
#include "maps/SkyMap.h"
#include "maps/TextureMap2D.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/Plane.h"
#include "scene/ProbeRays.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include "BenchLighting.h"
#include "HeapCount.h"
#include "../tests/core/TemporaryFolder.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
using namespace BenchLighting;

Interface::Maps::Constant SphericalItem() {
    Interface::Maps::Constant item;
    item.coordinates.environmentMapping = 1;
    return item;
}

// A map given by a function of the pixel, read at the nearest pixel.
class FunctionMap final : public ColourMap2D {
public:
    FunctionMap(int width, int height, std::function<Colour(int, int)> pixel)
        : ColourMap2D(SphericalItem()), width_(width), height_(height), pixel_(std::move(pixel)) {}
    Colour operator()(const ShadingContext& context) const override {
        const Coord uvw = context.GetUVWParameter(0).uvw;
        const int x = std::clamp(int(uvw.u * float(width_)), 0, width_ - 1);
        const int y = std::clamp(int((1.0f - uvw.v) * float(height_)), 0, height_ - 1);
        return pixel_(x, y);
    }
    int GetWidth() const override { return width_; }
    int GetHeight() const override { return height_; }
    bool CanBeImportanceSampled() const override { return true; }

private:
    int width_, height_;
    std::function<Colour(int, int)> pixel_;
};

Colour SunPixel(int x, int y) {
    const bool sun = (x == 300 || x == 301) && (y == 100 || y == 101);
    const float sky = 0.3f + 0.2f * float(y) / 512;
    return sun ? Colour(2e4f, 2e4f, 2e4f, 1) : Colour(sky, sky, sky * 1.5f, 1);
}

// The image held in memory and read at the nearest pixel.
SceneNodeRef<ColourMap2D> StoredSunImage() {
    auto pixels = std::make_shared<std::vector<Colour>>();
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            pixels->push_back(SunPixel(x, y));
    return SceneNodeRef<ColourMap2D>(
        new FunctionMap(1024, 512, [pixels](int x, int y) { return (*pixels)[y * 1024 + x]; }));
}

// A smooth sky computed per pixel: brighter towards the horizon and round a sun.
FunctionMap AnalyticSky() {
    return FunctionMap(1024, 1024, [](int x, int y) {
        const double lat = (y + 0.5 - 512) * 3.14159265 / 1024, lon = (x + 0.5 - 512) * 6.2831853 / 1024;
        const double d[3] = {std::cos(lat) * std::sin(lon), -std::cos(lat) * std::cos(lon), -std::sin(lat)};
        const double sunCos = d[0] * 0.3 + d[1] * 0.3 + d[2] * 0.905;
        const double v = 0.2 + 0.5 * std::exp(-4 * std::max(d[2], 0.0)) + 50 * std::pow(std::max(sunCos, 0.0), 400);
        return Colour(float(v), float(v), float(v * 1.2), 1);
    });
}

SceneNodeRef<ColourMap2D> ComputedSky() {
    return SceneNodeRef<ColourMap2D>(new FunctionMap(AnalyticSky()));
}

// A folder of the run's own for the image and the texture cache.
struct DataHome {
    KorvaneTest::TemporaryFolder folder{"korvane-envbench"};
    DataHome() { setenv("XDG_DATA_HOME", folder.String().c_str(), 1); }
};

const std::filesystem::path& Folder() {
    static const DataHome dataHome;
    return dataHome.folder.Path();
}

// The sun image written as a float OpenEXR and loaded as a latitude-longitude bitmap map.
SceneNodeRef<ColourMap2D> DecodedSunEXR() {
    const std::filesystem::path path = Folder() / "sun.exr";
    FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGBAF, 1024, 512);
    for (int y = 0; y < 512; ++y) {
        auto* line = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(bitmap, 511 - y));
        for (int x = 0; x < 1024; ++x) {
            const Colour c = SunPixel(x, y);
            line[x] = FIRGBAF{c.r, c.g, c.b, c.a};
        }
    }
    const bool saved = FreeImage_Save(FIF_EXR, bitmap, path.c_str(), EXR_FLOAT);
    FreeImage_Unload(bitmap);
    Interface::Maps::Texture2D item;
    item.filePath = path.wstring();
    item.coordinates.environmentMapping = 1;
    SceneNodeRef<ColourMap2D> map(new TextureMap2D(item, SceneNodeMap()));
    if (!saved || !map->CanBeImportanceSampled() || map->GetWidth() != 1024 ||
        map->GetHeight() != 512)
        std::abort();
    return map;
}

// The analytic sky, its sun 40 degrees from the zenith.
SceneNodeRef<ColourMap2D> SkyMapItself() {
    Interface::Maps::Sky item;
    item.useSunAngles = true;
    item.sunZenith = 0.7f;
    item.sunAzimuth = 0.5f;
    item.sunRadius = 0.02f;
    item.turbidity = 3;
    item.coordinates.environmentMapping = 1;
    return SceneNodeRef<ColourMap2D>(new SkyMap(item, SceneNodeMap()));
}

void BM_SamplerBuild(benchmark::State& state, SceneNodeRef<ColourMap2D> (*make)()) {
    const SceneNodeRef<ColourMap2D> map = make();
    const TextureMap2DSATHelper grid(*map);
    for (auto _ : state) {
        double build = 1e30, evaluation = 1e30;
        for (int pass = 0; pass < 5; ++pass) {
            auto start = std::chrono::steady_clock::now();
            std::vector<float> sums(grid.height);
            ParallelFor(0, grid.height, [&](unsigned long y) {
                float sum = 0;
                for (int x = 0; x < grid.width; ++x)
                    sum += grid.Evaluate(x, int(y)).g;
                sums[y] = sum;
            });
            benchmark::DoNotOptimize(sums.data());
            evaluation = std::min(evaluation, Seconds(start));
            start = std::chrono::steady_clock::now();
            auto sampler = LatLongMapSampler::Create(*map, 16384);
            benchmark::DoNotOptimize(sampler.get());
            build = std::min(build, Seconds(start));
        }
        state.counters["build_ms"] = build * 1e3;
        state.counters["eval_ms"] = evaluation * 1e3;
        state.counters["build_over_eval"] = build / evaluation;
        state.counters["workers"] = double(GetMaxThreads());
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_SamplerBuild, SunEXR1024x512, &DecodedSunEXR)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SamplerBuild, SkyMap1024x1024, &SkyMapItself)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SamplerBuild, StoredSunImage1024x512, &StoredSunImage)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SamplerBuild, ComputedSky1024x1024, &ComputedSky)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace {

struct BareRay {
    Point origin;
    Vector direction;
    float distance;
    const Primitive* primitive;
};

struct Room {
    SceneNodeMap nodes;
    BenchLitMaterial* material;
    // On the heap: the sky light's slot holds a counted reference to it, which the scene drops
    // at exit.
    FunctionMap* sky = new FunctionMap(AnalyticSky());
    std::vector<EyeRay> hits;
    std::vector<BareRay> bare;
    std::uint32_t nextId = 10;

    void Add(SceneNode* node) {
        node->SetID(nextId);
        nodes[nextId++] = SceneNodeRef<SceneNode>(node);
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), node);
    }
    void Bounded(const Normal& n, float d, const Point& a, const Point& b) {
        auto* plane = new Plane(nextId, n, d, a, b);
        plane->SetMaterial(material);
        Add(plane);
    }

    Room() {
        material = new BenchLitMaterial(2);
        nodes[2] = SceneNodeRef<SceneNode>(material);
        const float h = 2, big = 5;
        Bounded(Normal(0, 0, 1), 0, Point(-big, -big, 0), Point(big, big, 0));
        Bounded(Normal(0, 0, 1), h, Point(-big, -big, h), Point(-0.5f, big, h));
        Bounded(Normal(0, 0, 1), h, Point(0.5f, -big, h), Point(big, big, h));
        Bounded(Normal(0, 0, 1), h, Point(-0.5f, -big, h), Point(0.5f, -0.5f, h));
        Bounded(Normal(0, 0, 1), h, Point(-0.5f, 0.5f, h), Point(0.5f, big, h));
        Bounded(Normal(1, 0, 0), -big, Point(-big, -big, 0), Point(-big, big, h));
        Bounded(Normal(1, 0, 0), big, Point(big, -big, 0), Point(big, big, h));
        Bounded(Normal(0, 1, 0), -big, Point(-big, -big, 0), Point(big, -big, h));
        Bounded(Normal(0, 1, 0), big, Point(-big, big, 0), Point(big, big, h));
        Interface::SkyLight skyItem;
        skyItem.sky.raysPerSample = 16;
        auto* skyLight = new SkyLight(skyItem, nodes);
        Add(skyLight);
        skyLight->SetMap(0, {sky, 1});
        Interface::PortalLight portalItem;
        portalItem.area.width = 1;
        portalItem.area.height = 1;
        portalItem.area.maxSamples = 4; // 4 x 4 at importance 1: 16 samples
        auto* portal = new PortalLight(portalItem, nodes);
        Add(portal);
        portal->SetTransform(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2.05f));
        Globals::GetScene()->Commit();
        Globals::GetScene()->BuildAccelerationStructures();
        std::mt19937 random(4711);
        std::uniform_real_distribution<float> where(-4.5f, 4.5f);
        while (hits.size() < 4096) {
            EyeRay ray(Point(where(random), where(random), 1), Vector(0, 0, -1), nullptr);
            if (Globals::GetScene()->Intersect(ray) && ray.hitPrimitive)
                hits.push_back(ray);
        }
    }
};

Room& TheRoom() {
    static Room room;
    return room;
}

// Sky and portal samples at every point, their rays traced and channels evaluated; records the
// rays for the bare pass. Returns shadow rays asked for per second.
double RunFull(Room& room, bool record) {
    SampleAllocator allocator;
    Context context;
    context.OverrideSampleAllocator(allocator);
    context.fullDetail = false;
    double rays = 0, sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (EyeRay& hit : room.hits) {
        context.ray = &hit;
        auto* sample = static_cast<BenchLitSample*>(room.material->OnIntersection(context));
        sample->GenerateChildRays(context);
        SampleContext at(nullptr);
        at.worldPoint = sample->GetWorldPosition();
        at.materialSample = sample;
        sample->ApplyToDirectLightSamples([&](const Light::SampleBase* s, const SampleContext*) {
            ++rays;
            const LightChannels c = s->EvaluateLightChannels(&at);
            sum += c.lit.g;
            if (record)
                room.bare.push_back({*at.worldPoint, s->GetWorldDirection(&at), 1e30f,
                                     sample->GetPrimitive()});
            return true;
        });
        sample->DeleteTree(allocator);
    }
    const double seconds = Seconds(start);
    context.ray = nullptr;
    context.ClearSampleAllocatorOverride();
    benchmark::DoNotOptimize(sum);
    return rays / seconds;
}

double RunBare(Room& room) {
    Context context;
    BlockedMark mark;
    const auto start = std::chrono::steady_clock::now();
    for (const BareRay& r : room.bare) {
        ShadowRay ray(r.origin, r.direction, Normal(0, 0, 1), r.primitive);
        ray.parentSample = &mark;
        context.Trace(ray);
    }
    return room.bare.size() / Seconds(start);
}

void BM_RoomShadowRays(benchmark::State& state) {
    Room& room = TheRoom();
    for (auto _ : state) {
        double full = 0, bare = 0;
        RunFull(room, room.bare.empty());
        RunBare(room);
        double allocations = 0;
        for (int pass = 0; pass < 5; ++pass) {
            const long long before = BenchHeap::Allocations();
            full = std::max(full, RunFull(room, false));
            allocations = double(BenchHeap::Allocations() - before);
            bare = std::max(bare, RunBare(room));
        }
        state.counters["allocs_per_point"] = allocations / double(room.hits.size());
        state.counters["full_rays_per_s"] = full;
        state.counters["bare_rays_per_s"] = bare;
        state.counters["full_over_bare"] = full / bare;
    }
}

} // namespace

BENCHMARK(BM_RoomShadowRays)->Iterations(1)->Unit(benchmark::kMillisecond);
