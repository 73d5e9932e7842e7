// Occlusion rays of chalk hits: 16 cosine-weighted rays from each of 1,024 points on a floor
// under a bumpy ceiling mesh of 4,096 triangles, traced as common-origin packets of four (as the
// chalk sample traces them) beside the same rays traced one at a time (goal: packets at least
// as fast, "packet_speedup" >= 1.0). One thread; the scene and the rays are built before timing.
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomSamplers.h"
#include "interface/Materials.h"
#include "materials/ChalkMaterial.h"
#include "scene/CommonOriginsRayQuadBuilder.h"
#include "scene/Context.h"
#include "scene/OcclusionCounter.h"
#include "scene/PolygonMesh.h"
#include "scene/ProbeRays.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace Vorel;

// Each iteration takes 1,024 prepared floor points and sends their 16 rays upwards twice, first
// through a CommonOriginsRayQuadBuilder and then through Context::Trace one by one. Each way
// reports its occluded rays to a Counter of its own, and the two totals must agree at the end, or
// the result is marked as an error. Setup builds the global scene and the rays before the first
// clock read and resets the scene when it is destroyed, so it has to outlive the tracing.
class Counter final : public WorldSpaceSample, public OcclusionCounter {
public:
    void CountOccludedRay() override { ++occluded; }
    const Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0; }
    std::uint64_t occluded = 0;
};

struct Hit {
    Point origin;
    Vector directions[16];
};

// The scene itself is global state; this object holds references to the material and the mesh and
// owns the rays that both loops replay.
struct Setup {
    SceneNodeRef<ChalkMaterial> chalk;
    SceneNodeRef<PolygonMesh> ceiling;
    std::vector<Hit> hits;

    Setup() {
        Interface::Materials::Chalk message;
        message.id = 2;
        chalk.reset(new ChalkMaterial(message, SceneNodeMap()));
        std::mt19937 random(4711);
        std::uniform_real_distribution<float> bump(0.0f, 0.5f);
        // 45 x 45 quads of two triangles make 4,050 triangles; the vertices span 0 to 4.5 in x and
        // y.
        const int side = 46; // 45 x 45 quads, about 4,096 triangles
        std::vector<Point> points;
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i)
                points.emplace_back(float(i) * 0.1f, float(j) * 0.1f, 1.0f + bump(random));
        auto* mesh = new PolygonMesh(points);
        mesh->SetID(3);
        for (int j = 0; j + 1 < side; ++j)
            for (int i = 0; i + 1 < side; ++i) {
                // With j = 1 and i = 2 this gives a = 48, b = 49, c = 94, d = 95. Both triangles
                // share the diagonal a-d and wind the same way.
                const int a = j * side + i, b = a + 1, c = a + side, d = c + 1;
                mesh->AddTriangle(FaceIndices(a, b, d), FaceIndices(), {}, {});
                mesh->AddTriangle(FaceIndices(a, d, c), FaceIndices(), {}, {});
            }
        mesh->SetMaterial(chalk.get());
        ceiling.reset(mesh);
        Scene& scene = *Globals::GetScene();
        scene.AddToSceneGraph(&scene, mesh);
        // The mesh needs its triangles and material and a place in the graph before this, as the
        // acceleration structures are built from the committed scene.
        scene.Commit();
        scene.BuildAccelerationStructures();

        RandomGeneratorMersenne generator(99);
        CosineHemisphericalRandomSampler directions(generator);
        // Origins stay at least 0.5 inside the ceiling's edges, at z = 0, one unit or more below
        // its lowest vertex.
        std::uniform_real_distribution<float> where(0.5f, 4.0f);
        hits.resize(1024);
        for (Hit& hit : hits) {
            hit.origin = Point(where(random), where(random), 0);
            for (Vector& d : hit.directions)
                d = directions.getDirection(Vector(0, 0, 1));
        }
    }

    // A destructor's body runs before its members are destroyed, so the scene is reset while chalk
    // and ceiling still hold their references.
    ~Setup() { Globals::GetScene()->Reset(); }
};

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

OcclusionRay RayFrom(const Hit& hit, int i) {
    return OcclusionRay(hit.origin, Normal(0, 0, 1), hit.directions[i], 2.0f, nullptr);
}

void ChalkOcclusion(benchmark::State& state) {
    const Setup setup;
    Context context;
    Counter packed, single;
    double packetTime = 0, singleTime = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const Hit& hit : setup.hits) {
            // A new builder for each hit, because the rays of a packet must share their origin; 16
            // rays fill four packets.
            CommonOriginsRayQuadBuilder<OcclusionRay> packets(context);
            for (int i = 0; i < 16; ++i) {
                OcclusionRay ray = RayFrom(hit, i);
                // The packet path finds its counter through the ray, while the single path below
                // gets it as an argument of Trace.
                ray.parentSample = &packed;
                packets.Add(ray);
            }
            // Inside the timed part, so that rays still waiting in the builder are traced before
            // the clock is read.
            packets.Flush();
        }
        const double packet = Seconds(start);
        packetTime += packet;
        state.SetIterationTime(packet);

        start = std::chrono::steady_clock::now();
        for (const Hit& hit : setup.hits)
            for (int i = 0; i < 16; ++i) {
                OcclusionRay ray = RayFrom(hit, i);
                WorldSpaceSample* none = nullptr;
                context.Trace(ray, &single, none);
            }
        singleTime += Seconds(start);
    }
    if (packed.occluded != single.occluded)
        state.SkipWithError("packets and single rays disagree");
    // 1,024 hits of 16 rays are 16,384 rays an iteration. The counters also add up over all
    // iterations, so the share below divides like by like.
    const double n = double(state.iterations()) * double(setup.hits.size()) * 16;
    state.SetItemsProcessed(int64_t(n));
    state.counters["packet_ns"] = packetTime / n * 1e9;
    state.counters["single_ns"] = singleTime / n * 1e9;
    state.counters["occluded_share"] = double(packed.occluded) / n;
    state.counters["packet_speedup"] = singleTime / packetTime;
}
BENCHMARK(ChalkOcclusion)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
