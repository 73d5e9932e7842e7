// Light cuts against brute force in a closed room: six diffuse ORN walls (albedo 0.6) around a
// table, lit by one point light; photons from GIData::GenerateGI at path counts that give
// roughly 10k, 40k and 160k virtual lights. Shading points: a grid of 10k points on the floor.
// "cuts": a LightCut per point (at most 1,000 lights, no cache). "brute": every virtual light
// of the tree with its own sample and shadow ray, on an evenly spread subset of the points
// (points per second compare directly). One worker, warm caches (the tree and scene are built
// before timing). The geometry term is not clamped, so the cut estimates the brute-force sum:
// the relative error per point is printed as mean and 95th percentile. Goal: cuts >= 10x brute
// force at >= 10k lights ("cuts_over_brute").
// BM_GenerateGI times GenerateGI (photons, tree, buffer) at 10k to 640k paths and reports
// seconds and bytes per photon; goal: per-photon time at 640k <= 2x that at 10k (compare
// "us_per_photon" across the rows).

#include "core/Globals.h"
#include "core/Matrix.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/ThreadRandomGen.h"
#include "interface/Lights.h"
#include "interface/Materials.h"
#include "interface/commands/RenderOptions.h"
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
#include "scene/ProbeRays.h"
#include "scene/RenderSettings.h"
#include "scene/SampleAllocator.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace Vorel;

constexpr std::uint32_t MaxLights = 1000;
constexpr int GridSide = 100; // 10k shading points
constexpr int BruteEvery = 100; // brute force on every 100th point

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
        AddPlane(Normal(0, 0, 1), 0, Point(-s, -s, 0), Point(s, s, 0));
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

void BM_LightCuts(benchmark::State& state) {
    Room& room = TheRoom();
    GIData gi(Globals::GetScene()->GetLights(), true);
    GetThreadRandomGen().seed(4711);
    if (!gi.GenerateGI(std::uint64_t(state.range(0)), MaxLights)) {
        state.SkipWithError(gi.GetFailureReason().c_str());
        return;
    }
    const VirtualLightsTree& tree = gi.GetTree();
    const std::vector<Point> points = room.Points();
    for (auto _ : state) {
        std::vector<double> cutTotals(points.size());
        const auto cutStart = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < points.size(); ++i) {
            LightCut cut(points[i], Normal(0, 0, 1), 0.0f, *room.floorSample, tree, MaxLights,
                         room.context);
            cutTotals[i] = CutTotal(cut);
        }
        const double cutSeconds = Seconds(cutStart);

        std::vector<double> errors;
        const auto bruteStart = std::chrono::steady_clock::now();
        std::size_t bruteCount = 0;
        for (std::size_t i = 0; i < points.size(); i += BruteEvery) {
            BruteReceiver receiver(*room.floorSample, points[i], room.context);
            for (const VirtualLightsTreeNode& node : tree.GetNodes())
                if (node.IsLeaf())
                    node.light.GenerateSample(receiver);
            ++bruteCount;
            if (receiver.total > 0)
                errors.push_back(std::fabs(cutTotals[i] - receiver.total) / receiver.total);
        }
        const double bruteSeconds = Seconds(bruteStart);
        std::sort(errors.begin(), errors.end());
        double mean = 0;
        for (double e : errors)
            mean += e / double(errors.size());
        const double cutsPerSecond = double(points.size()) / cutSeconds;
        const double brutePerSecond = double(bruteCount) / bruteSeconds;
        state.counters["lights"] = double(tree.GetLeafCount());
        state.counters["cut_points_per_s"] = cutsPerSecond;
        state.counters["brute_points_per_s"] = brutePerSecond;
        state.counters["cuts_over_brute"] = cutsPerSecond / brutePerSecond;
        state.counters["mean_rel_error"] = mean;
        state.counters["p95_rel_error"] =
            errors.empty() ? 0.0 : errors[std::min(errors.size() - 1, errors.size() * 95 / 100)];
    }
}

void BM_GenerateGI(benchmark::State& state) {
    TheRoom();
    for (auto _ : state) {
        GIData gi(Globals::GetScene()->GetLights(), true);
        GetThreadRandomGen().seed(4711);
        const auto start = std::chrono::steady_clock::now();
        const bool generated = gi.GenerateGI(std::uint64_t(state.range(0)), MaxLights);
        const double seconds = Seconds(start);
        if (!generated) {
            state.SkipWithError(gi.GetFailureReason().c_str());
            return;
        }
        const double photons = double(gi.GetPhotons().size());
        // A photon, its pointer in the store, and its share of the tree: the nodes and their
        // representative sets.
        double bytes = photons * double(sizeof(Photon) + sizeof(Photon*));
        for (const VirtualLightsTreeNode& node : gi.GetTree().GetNodes())
            bytes += double(sizeof(node) + node.representatives.entries().capacity() *
                                               sizeof(node.representatives.entries()[0]));
        bytes /= photons;
        state.counters["photons"] = photons;
        state.counters["seconds"] = seconds;
        state.counters["us_per_photon"] = seconds * 1e6 / photons;
        state.counters["bytes_per_photon"] = bytes;
    }
}

} // namespace

BENCHMARK(BM_LightCuts)->Arg(7000)->Arg(28000)->Arg(112000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GenerateGI)->Arg(10000)->Arg(40000)->Arg(160000)->Arg(640000)->Unit(benchmark::kMillisecond)->Iterations(1);
