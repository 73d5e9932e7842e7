// Building the scene's acceleration structures: every mesh's tree and the scene's own, on the
// worker team (many meshes one per worker, one big mesh on every worker), against the same
// builds one after another on one worker. Inputs are
// generated from fixed seeds; each iteration starts from dropped trees.

#include "core/Parallel.h"
#include "core/Team.h"
#include "scene/Camera.h"
#include "scene/PolygonMesh.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace Vorel;

// A jittered grid of about triangleCount triangles around centre.
PolygonMesh* GridMesh(std::uint32_t id, int triangleCount, const Point& centre,
                      std::mt19937& random) {
    // Points per side, one more than quads per side. For 1000 triangles, sqrt(500) is 22.4, so 23
    // points and 22 x 22 quads make 968 triangles. The floor of 2 keeps at least one quad for tiny
    // counts.
    const int side = std::max(2, static_cast<int>(std::sqrt(triangleCount / 2.0)) + 1);
    // Neighbours stand 1 apart, so a jitter of at most 0.2 either way cannot make them change
    // places.
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
    std::vector<Point> points;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            points.emplace_back(centre.x + i + jitter(random), centre.y + j + jitter(random),
                                centre.z + jitter(random));
    auto* mesh = new PolygonMesh(points);
    mesh->SetID(id);
    int made = 0;
    for (int j = 0; j + 1 < side && made < triangleCount; ++j)
        for (int i = 0; i + 1 < side && made < triangleCount; ++i) {
            // a and b lie on row j, c and d above them on the next. Both triangles share the
            // diagonal a-d and wind the same way.
            const int a = j * side + i, b = a + 1, c = a + side, d = c + 1;
            mesh->AddTriangle(FaceIndices(a, b, d), FaceIndices(), {}, {});
            if (++made < triangleCount)
                mesh->AddTriangle(FaceIndices(a, d, c), FaceIndices(), {}, {});
            ++made;
        }
    return mesh;
}

// Fills the global scene for one run and empties it afterwards, so two fixtures must not be alive
// at once.
class SceneFixture {
public:
    SceneFixture(int meshCount, int trianglesPerMesh) {
        // A fixed seed gives the serial and the parallel row the same geometry, while one
        // generator shared by the meshes makes their jitters differ.
        std::mt19937 random(1234);
        Scene& scene = *Globals::GetScene();
        // 1000 meshes stand 32 to a row, 33.6 apart. Each is about 22 wide, so they do not overlap
        // in x and y.
        const int across = static_cast<int>(std::ceil(std::sqrt(meshCount)));
        const float spacing = std::sqrt(static_cast<float>(trianglesPerMesh)) + 2.0f;
        for (int m = 0; m < meshCount; ++m) {
            const Point centre((m % across) * spacing, (m / across) * spacing, 0.1f * (m % 7));
            PolygonMesh* mesh = GridMesh(100 + m, trianglesPerMesh, centre, random);
            held_.emplace_back(mesh);
            scene.AddToSceneGraph(&scene, mesh);
        }
        scene.Commit();
        Interface::Camera item;
        item.id = 50;
        SceneNodeMap unusedMap;
        camera_ = SceneNodeRef<SceneNode>(new Camera(item, unusedMap));
        // The global gets a bare pointer, so camera_ has to hold the camera until the destructor
        // has cleared it.
        Globals::SetActiveCamera(static_cast<Camera*>(camera_.get()));
        Globals::EnableRendering();
    }
    // This body runs before the members are destroyed, so the globals let go of the scene and the
    // camera while held_ and camera_ still hold their nodes.
    ~SceneFixture() {
        Globals::GetScene()->Reset();
        Globals::ClearActiveCamera();
        Globals::renderingEnabled = false;
        Globals::isAborted = false;
    }

    // Both levels are dropped, or an iteration would find part of its work already done.
    void DropTrees() {
        for (const SceneNodeRef<PolygonMesh>& mesh : held_)
            mesh->InvalidateAccelerationStructure();
        Globals::GetScene()->InvalidateAccelerationStructure();
    }

    // Inside a loop body every tree is built on the calling thread alone.
    void BuildSerially() {
        Team one(1);
        ParallelFor(one, 0, 1, [](unsigned long) {
            Scene& scene = *Globals::GetScene();
            // Meshes come first, so that the scene's own tree is built over finished ones.
            for (Intersectable* hittable : scene.GetIntersectables())
                hittable->BuildAccelerationStructure();
            scene.BuildAccelerationStructure();
        });
    }

private:
    std::vector<SceneNodeRef<PolygonMesh>> held_;
    SceneNodeRef<SceneNode> camera_;
};

void Run(benchmark::State& state, int meshCount, int trianglesPerMesh, bool parallel) {
    SceneFixture fixture(meshCount, trianglesPerMesh);
    for (auto _ : state) {
        // Dropping the trees is left out of the measured time.
        state.PauseTiming();
        fixture.DropTrees();
        state.ResumeTiming();
        if (parallel)
            Globals::GetScene()->BuildAccelerationStructures();
        else
            fixture.BuildSerially();
        benchmark::DoNotOptimize(Globals::GetScene()->HasAccelerationStructure());
    }
    // Both shapes come to 1,000,000 nominal triangles an iteration, so their rates can be compared
    // directly.
    state.SetItemsProcessed(state.iterations() * std::int64_t(meshCount) * trianglesPerMesh);
    state.counters["workers"] = parallel ? double(GetMaxThreads()) : 1.0;
}

void ManyMeshesOneWorker(benchmark::State& state) {
    Run(state, 1000, 1000, false);
}
void ManyMeshesAllWorkers(benchmark::State& state) {
    Run(state, 1000, 1000, true);
}
void OneBigMeshOneWorker(benchmark::State& state) {
    Run(state, 1, 1000000, false);
}
void OneBigMeshAllWorkers(benchmark::State& state) {
    Run(state, 1, 1000000, true);
}

// Real time is needed because the calling thread's CPU time would miss what the other workers do.
BENCHMARK(ManyMeshesOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyMeshesAllWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OneBigMeshOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OneBigMeshAllWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
