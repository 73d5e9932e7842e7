// Photon paths inside the kd-tree benchmark's bumpy sphere of a million triangles, lit by a point
// light at its centre; the walls are a diffuse ORN material of albedo 0.6, so a path bounces 2.5
// times on average. "paths": LightRayBuffer::GenerateRays into a photon store (emission, tracing,
// photon samples, stores, freeing each path). "bare": the same segments, recorded from an equal
// run with the same seed, through Scene::Intersect alone. One thread, warm caches (each pass runs
// once before timing). Goal: segments per second of the paths >= 0.5 x bare
// ("paths_over_bare").
// BM_PhotonWorkers: the same 100,000 paths on one worker and on eight (or as many as the machine
// has), each run after a warm-up run; goal: "speedup" >= 6 on eight workers of a quiet machine.
// "same_photons" is 1 when both runs stored the same photons in the same order.

#include "core/Matrix.h"
#include "core/Parallel.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/Team.h"
#include "core/ThreadRandomGen.h"
#include "interface/Lights.h"
#include "interface/Materials.h"
#include "interface/PolygonMesh.h"
#include "lights/LightRayBuffer.h"
#include "lights/PointLight.h"
#include "materials/MaterialPhotonSample.h"
#include "materials/ORNShaderMaterial.h"
#include "scene/Context.h"
#include "scene/LightPhotonSample.h"
#include "scene/Photon.h"
#include "scene/PhotonRay.h"
#include "scene/Photons.h"
#include "scene/PolygonMesh.h"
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

constexpr std::uint64_t Paths = 100000;
constexpr std::uint32_t Seed = 4711;

struct Segment {
    Point origin;
    Vector direction;
    const Primitive* from;
};

struct Setup {
    SceneNodeMap nodes;
    PointLight* light = nullptr;
    std::vector<Segment> segments;

    Setup() {
        Interface::Materials::Orn walls;
        walls.id = 2;
        walls.diffuseColour = Colour(0.6f, 0.6f, 0.6f, 1);
        walls.specularColour = Colour(0, 0, 0, 1);
        walls.reflectivity = 0;
        walls.lobeValue2 = 0;
        auto* material = new ORNShaderMaterial(walls, nodes);
        nodes[2] = SceneNodeRef<SceneNode>(material);

        // The kd-tree benchmark's sphere: 500 rings of 1,000 segments, radius 1, a few waves.
        constexpr int Rings = 500, Segments = 1000;
        constexpr float Bumps = 0.05f;
        Interface::PolygonMesh item;
        item.id = 3;
        for (int r = 0; r <= Rings; ++r)
            for (int s = 0; s < Segments; ++s) {
                const double theta = M_PI * r / Rings, phi = 2.0 * M_PI * s / Segments;
                const double h = 1.0 + Bumps * std::sin(9 * theta) * std::sin(7 * phi) +
                                 0.3 * Bumps * std::sin(41 * theta + 3 * phi);
                item.points.emplace_back(float(h * std::sin(theta) * std::cos(phi)),
                                         float(h * std::sin(theta) * std::sin(phi)),
                                         float(h * std::cos(theta)));
            }
        const auto at = [&](int r, int s) { return r * Segments + s % Segments; };
        for (int r = 0; r < Rings; ++r)
            for (int s = 0; s < Segments; ++s) {
                item.faces.emplace_back(at(r, s), at(r + 1, s), at(r + 1, s + 1));
                item.normalFaces.push_back(item.faces.back());
                item.faces.emplace_back(at(r, s), at(r + 1, s + 1), at(r, s + 1));
                item.normalFaces.push_back(item.faces.back());
            }
        auto* mesh = new PolygonMesh(item, nodes);
        nodes[3] = SceneNodeRef<SceneNode>(mesh);
        mesh->SetTwoSided(true);
        mesh->SetMaterial(material);
        Scene& scene = *Globals::GetScene();
        scene.AddToSceneGraph(&scene, mesh);

        Interface::PointLight lamp;
        lamp.id = 4;
        lamp.attenuation.decayExponent = 2;
        lamp.attenuation.decayStart = 1;
        lamp.attenuation.decayInsideStart = true;
        light = new PointLight(lamp, nodes);
        nodes[4] = SceneNodeRef<SceneNode>(light);
        scene.AddToSceneGraph(&scene, light);
        light->SetTransform(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1f, -0.2f, 0.05f));
        scene.Commit();
        scene.BuildAccelerationStructures();
        Record();
    }

    // The segments of the timed run: the same seed draws the same paths; each hit's sample
    // gives where its segment ended.
    void Record() {
        PassThroughAllocator allocator;
        Photons store;
        GlobalResetRandomSeeds(Seed);
        light->SetNumPhotonSamples(Paths);
        for (std::uint64_t i = 0; i < Paths; ++i) {
            const ScopedRandomStreams streams(LightRayBuffer::PathStreamKey(i));
            std::optional<PhotonRay> ray = light->GetRandomPhotonRayInWorldSpace(allocator);
            if (!ray)
                continue;
            Point from;
            const Primitive* fromPrimitive = nullptr;
            segments.push_back({ray->origin, ray->direction, nullptr});
            WorldSpaceSample* root = nullptr;
            {
                Context context(store, allocator);
                context.Trace(*ray, nullptr, root);
            }
            for (auto* hit = dynamic_cast<MaterialPhotonSample*>(root); hit;) {
                auto* next = dynamic_cast<MaterialPhotonSample*>(hit->GetChildSlot());
                if (next) {
                    from = hit->GetWorldPosition();
                    fromPrimitive = hit->GetPrimitive();
                    segments.push_back({from, next->GetWorldPosition() - from, fromPrimitive});
                }
                hit = next;
            }
            if (root)
                root->DeleteTree(allocator);
            ray->source->Delete(allocator);
        }
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct PathFigures {
    double seconds = 0;
    std::size_t photons = 0;
    // The first photons' positions, to compare two runs.
    std::vector<Point> positions;
};

PathFigures RunPaths(Setup& setup) {
    const std::vector<LightNode*> lights{setup.light};
    LightRayBuffer buffer(lights);
    PassThroughAllocator allocator;
    Photons store;
    GlobalResetRandomSeeds(Seed);
    const auto start = std::chrono::steady_clock::now();
    buffer.GenerateRays(store, Paths, allocator);
    PathFigures f;
    f.seconds = Seconds(start);
    f.photons = store.size();
    for (const Photon* photon : store.GetPhotons())
        f.positions.push_back(photon->position);
    return f;
}

// One warm-up run, then the timed one, on a team of workers.
PathFigures RunPathsOn(Setup& setup, unsigned long workers) {
    Team team(workers);
    const ScopedLoopTeam scope(team);
    RunPaths(setup);
    return RunPaths(setup);
}

double RunBare(const Setup& setup) {
    std::size_t hits = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const Segment& s : setup.segments) {
        PhotonRay ray(s.origin, s.direction, s.from);
        hits += Globals::GetScene()->Intersect(ray) ? 1 : 0;
    }
    const double seconds = Seconds(start);
    benchmark::DoNotOptimize(hits);
    return double(setup.segments.size()) / seconds;
}

void BM_PhotonPaths(benchmark::State& state) {
    Setup& setup = TheSetup();
    for (auto _ : state) {
        PathFigures paths;
        double bare = 0;
        for (int pass = 0; pass < 2; ++pass) { // the first warms the caches
            paths = RunPaths(setup);
            bare = RunBare(setup);
        }
        const double segments = double(setup.segments.size());
        state.counters["paths_per_s"] = Paths / paths.seconds;
        state.counters["segments_per_s"] = segments / paths.seconds;
        state.counters["bare_per_s"] = bare;
        state.counters["paths_over_bare"] = segments / paths.seconds / bare;
        state.counters["segments_per_path"] = segments / Paths;
        state.counters["photons_per_path"] = double(paths.photons) / Paths;
    }
}

BENCHMARK(BM_PhotonPaths)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PhotonWorkers(benchmark::State& state) {
    Setup& setup = TheSetup();
    const unsigned long many = std::min(8ul, GetMaxThreads());
    for (auto _ : state) {
        const PathFigures one = RunPathsOn(setup, 1);
        const PathFigures all = RunPathsOn(setup, many);
        state.counters["workers"] = double(many);
        state.counters["one_worker_s"] = one.seconds;
        state.counters["workers_s"] = all.seconds;
        state.counters["speedup"] = one.seconds / all.seconds;
        state.counters["same_photons"] = one.positions == all.positions ? 1 : 0;
    }
}

BENCHMARK(BM_PhotonWorkers)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
