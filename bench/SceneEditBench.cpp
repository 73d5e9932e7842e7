// A million-triangle scene from received protocol objects: one mesh (a jittered grid, as a host
// sends it) over a ground plane, a point light and a camera, rendered headless at 64 x 64 pixels
// and one sample, so that the render is the short end of the road. Rows:
// - Load: a cleared scene to its first finished render (every object applied, the scene
//   committed, the acceleration structures built on the worker team);
// - LightMoved, MaterialColour, ObjectMoved: one edit to the first finished render after it.
//   An object move rebuilds nothing below the scene's top level.
// scripts/compare-bench.sh runs this file built against an earlier commit beside this build and
// prints each row's ratio.

#include "core/Parallel.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"
#include "render/RenderThread.h"

#include "CornellBoxScene.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <vector>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;
using Object = SceneChangeQueue::Object;
using CornellBoxScene::Make;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t CameraId = 0x10000, LightId = 0x10001, MaterialId = 0x20000;
constexpr std::uint32_t MeshId = 0x30000, PlaneId = 0x30001;

// side x side quads, two triangles each, jittered in height, one unit apart in x and z.
I::PolygonMesh Grid(int side) {
    I::PolygonMesh mesh;
    mesh.id = MeshId;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> jitter(0.0f, 0.3f);
    for (int j = 0; j <= side; ++j)
        for (int i = 0; i <= side; ++i)
            mesh.points.push_back(Point(i - side / 2.0f, 1.0f + jitter(random), j - side / 2.0f));
    mesh.normals.push_back(Normal(0, 1, 0));
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
            mesh.faces.push_back({a, c, d});
            mesh.faces.push_back({a, d, b});
            mesh.normalFaces.push_back({0, 0, 0});
            mesh.normalFaces.push_back({0, 0, 0});
        }
    return mesh;
}

std::vector<Object> Load() {
    I::TraceOptions trace;
    trace.minSamples = 1;
    trace.maxSamples = 1;
    trace.rendererMode = false;
    I::Camera camera;
    camera.id = CameraId;
    camera.position = Point(0, 400, -900);
    camera.direction = Normalize(Vector(0, -0.4f, 1));
    camera.up = Vector(0, 1, 0);
    camera.focalLength = 1;
    camera.planeWidth = 1;
    camera.planeHeight = 1;
    camera.planeDistance = 1;
    I::PointLight light = CornellBoxScene::WhiteLight();
    return {Make(I::ClearScene()),
            Make(I::ImageOptions(64, 64, L"")),
            Make(trace),
            Make(camera),
            Make(I::SetParent(0, CameraId)),
            Make(I::SetActiveCamera(CameraId)),
            Make(CornellBoxScene::Diffuse(MaterialId, Colour(0.7f, 0.7f, 0.7f, 1))),
            Make(light),
            Make(I::SetTransform(LightId, Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 600, 0))),
            Make(I::SetParent(0, LightId)),
            Make(Grid(707)),
            Make(I::SetParent(0, MeshId)),
            Make(I::SetAttributes(MeshId, false, false, MaterialId)),
            Make(I::Plane(Vector(0, 1, 0), 0, Point(-1000, -1, -1000), Point(1000, 1, 1000))),
            Make(I::SetParent(0, PlaneId)),
            Make(I::SetAttributes(PlaneId, false, false, MaterialId)),
            Make(I::Commit())};
}

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    int completes = 0;
    bool idle = false;
};

class Renderer {
public:
    Renderer() {
        worker_->renderComplete.connect([this] {
            std::lock_guard<std::mutex> lock(watch_.mutex);
            ++watch_.completes;
        });
        worker_->testHook = [this](RenderThread::WaitPoint) {
            std::lock_guard<std::mutex> lock(watch_.mutex);
            watch_.idle = true;
            watch_.changed.notify_all();
        };
        worker_->Run();
    }
    ~Renderer() {
        worker_->StopThread();
        worker_->Join();
    }

    // Seconds from handing the batch over to the render that follows it finishing.
    double Apply(const std::vector<Object>& objects) {
        int completes = 0;
        {
            std::lock_guard<std::mutex> lock(watch_.mutex);
            watch_.idle = false;
            completes = watch_.completes;
        }
        SceneChangeQueue batch;
        for (const Object& object : objects)
            batch.Push(object);
        const Clock::time_point start = Clock::now();
        worker_->NewChanges(batch);
        std::unique_lock<std::mutex> lock(watch_.mutex);
        watch_.changed.wait(lock, [&] { return watch_.completes > completes && watch_.idle; });
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    std::shared_ptr<RenderThread> worker_ = std::make_shared<RenderThread>();
    Watch watch_;
};

// An edit that changed nothing would start no render: iterations alternate between two.
void Run(benchmark::State& state, const std::vector<Object>& edit,
         const std::vector<Object>& back) {
    static const std::vector<Object> load = Load();
    Renderer renderer;
    // The first load also pays for the process's first touch of its pages and Embree's start.
    const double first = renderer.Apply(load);
    double seconds = 0;
    bool forth = true;
    for (auto _ : state) {
        const double taken = renderer.Apply(edit.empty() ? load : forth ? edit : back);
        forth = !forth;
        state.SetIterationTime(taken);
        seconds += taken;
    }
    state.counters["workers"] = double(GetMaxThreads());
    state.counters["ms"] = seconds * 1e3 / double(state.iterations());
    state.counters["first_load_ms"] = first * 1e3;
}

std::vector<Object> Moved(std::uint32_t id, float x, float y, float z) {
    return {Make(I::SetTransform(id, Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z))),
            Make(I::Commit())};
}
std::vector<Object> Coloured(float r, float g, float b) {
    return {Make(CornellBoxScene::Diffuse(MaterialId, Colour(r, g, b, 1))), Make(I::Commit())};
}

void Load(benchmark::State& state) {
    Run(state, {}, {});
}
void LightMoved(benchmark::State& state) {
    Run(state, Moved(LightId, 50, 600, 20), Moved(LightId, 0, 600, 0));
}
void MaterialColour(benchmark::State& state) {
    Run(state, Coloured(0.3f, 0.6f, 0.7f), Coloured(0.7f, 0.7f, 0.7f));
}
void ObjectMoved(benchmark::State& state) {
    Run(state, Moved(MeshId, 20, 5, -10), Moved(MeshId, 0, 0, 0));
}

BENCHMARK(Load)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(LightMoved)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(MaterialColour)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(ObjectMoved)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
