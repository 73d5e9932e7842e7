// Global illumination at the sample host's defaults (100,000 photon paths, 500 lights per cut,
// automatic clamping, subsampling 4) in the benchmarks' Cornell box under its point light, at
// 512 x 512 and 4 samples per pixel, sent to the render thread as protocol objects:
// - FirstPass: first_pass_ms, from the scene's commit to the first frame-buffer update (photons,
//   the virtual-lights tree, the placed cuts and one pass), on all workers;
// - BuildHierarchy/workers: VirtualLightsTree::BuildHierarchy over that render's photons on a
//   team of one worker and of eight; ms is the wall clock, cpu_ms the process's processor time;
//   the row on eight prints speedup, ms on one over ms on eight (goal: >= 5);
// - PlaceCuts/workers: the same for GIBuffer::PlaceCuts over the whole image.
// The peer is this file built against an earlier commit: scripts/compare-bench.sh GIBench runs
// the two in turn and prints each figure's ratio. Caches are warm: the render has traced the
// scene before the tree and the cuts are timed again.

#include "core/Globals.h"
#include "core/Parallel.h"
#include "core/Team.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"
#include "lights/GIBuffer.h"
#include "lights/GIData.h"
#include "lights/VirtualLightsTree.h"
#include "render/RenderThread.h"
#include "scene/Camera.h"
#include "scene/SceneGlobals.h"

#include "CornellBoxScene.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;
using Object = SceneChangeQueue::Object;
using Clock = std::chrono::steady_clock;

constexpr unsigned Size = 512;
constexpr unsigned long ManyWorkers = 8;

std::vector<Object> GICornellBox() {
    I::TraceOptions trace;
    trace.minSamples = 4;
    trace.maxSamples = 4;
    trace.rendererMode = false;
    std::vector<Object> objects = CornellBoxScene::Objects(
        Size, trace, CornellBoxScene::WhiteLight(), CornellBoxScene::UnderTheCeiling());
    I::GIOptions gi;
    gi.useGI = true;
    gi.photonPaths = 100000;
    gi.photonsToUse = 500;
    gi.giSubsampling = 4;
    gi.geometryTermClamping = -1.0f;
    objects.insert(objects.end() - 1, CornellBoxScene::Make(gi));
    return objects;
}

double ProcessSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Timing {
    double wallSeconds;
    double processorSeconds;
};

Timing TimeOnTeam(unsigned long workers, const std::function<void()>& work) {
    Team team(std::min(workers, GetMaxThreads()));
    const ScopedLoopTeam scope(team);
    const double processor = ProcessSeconds();
    const Clock::time_point start = Clock::now();
    work();
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            ProcessSeconds() - processor};
}

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    int completes = 0;
    int updates = 0;
    bool idle = false;
    Clock::time_point firstUpdate;

    template <class Condition> void WaitFor(Condition condition) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, condition);
    }
};

// The render thread, once it has rendered the box: its published GI data is what the tree and
// the placements are timed on, while it rests.
class Renderer {
public:
    static Renderer& Get() {
        static Renderer renderer;
        return renderer;
    }

    // Seconds from the commit to the first frame-buffer update.
    double Render() {
        {
            std::lock_guard<std::mutex> lock(watch_.mutex);
            watch_.idle = false;
            watch_.updates = 0;
        }
        const int completes = watch_.completes;
        SceneChangeQueue batch;
        for (const Object& object : scene_)
            batch.Push(object);
        const Clock::time_point commit = Clock::now();
        worker_->NewChanges(batch);
        watch_.WaitFor([&] { return watch_.completes > completes && watch_.idle; });
        if (!rendered_)
            // Stopped at exit after the last benchmark, and before the worker team, which the
            // render made after this object, is joined.
            std::atexit([] {
                Renderer& renderer = Get();
                renderer.worker_->StopThread();
                renderer.worker_->Join();
            });
        rendered_ = true;
        return std::chrono::duration<double>(watch_.firstUpdate - commit).count();
    }

    GIData* Rendered() {
        if (!rendered_)
            Render();
        return GIData::Published();
    }

private:
    Renderer() : worker_(std::make_shared<RenderThread>()), scene_(GICornellBox()) {
        worker_->renderComplete.connect([this] {
            std::lock_guard<std::mutex> lock(watch_.mutex);
            ++watch_.completes;
            watch_.changed.notify_all();
        });
        worker_->frameBufferUpdated.connect([this] {
            std::lock_guard<std::mutex> lock(watch_.mutex);
            if (watch_.updates++ == 0)
                watch_.firstUpdate = Clock::now();
        });
        worker_->testHook = [this](RenderThread::WaitPoint) {
            std::lock_guard<std::mutex> lock(watch_.mutex);
            watch_.idle = true;
            watch_.changed.notify_all();
        };
        worker_->Run();
    }

    std::shared_ptr<RenderThread> worker_;
    const std::vector<Object> scene_;
    Watch watch_;
    bool rendered_ = false;
};

void Load(benchmark::State& state) {
    double load[1] = {0};
    state.counters["load"] = getloadavg(load, 1) == 1 ? load[0] : 0.0;
}

void FirstPass(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state)
        seconds += Renderer::Get().Render();
    state.counters["first_pass_ms"] = seconds * 1e3 / double(state.iterations());
    state.counters["photons"] = double(GIData::Published()->GetPhotons().size());
    Load(state);
}
BENCHMARK(FirstPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Arg: the workers. ms is the wall clock; cpu_ms the process's processor time.
template <class Work>
void OnTeam(benchmark::State& state, const std::string& row, const Work& work) {
    GIData* gi = Renderer::Get().Rendered();
    if (!gi || !gi->GetBuffer()) {
        state.SkipWithError("no GI was generated");
        return;
    }
    Timing sum{};
    for (auto _ : state) {
        const Timing one = TimeOnTeam(std::uint64_t(state.range(0)), [&] { work(*gi); });
        sum.wallSeconds += one.wallSeconds;
        sum.processorSeconds += one.processorSeconds;
    }
    const double n = double(state.iterations());
    const double ms = sum.wallSeconds * 1e3 / n;
    state.counters["ms"] = ms;
    state.counters["cpu_ms"] = sum.processorSeconds * 1e3 / n;
    // The rows run in order of their workers, one worker first.
    static std::map<std::string, double> oneWorkerMs;
    if (state.range(0) == 1)
        oneWorkerMs[row] = ms;
    else if (const auto one = oneWorkerMs.find(row); one != oneWorkerMs.end() && ms > 0)
        state.counters["speedup"] = one->second / ms;
    Load(state);
}

void BuildHierarchy(benchmark::State& state) {
    OnTeam(state, "BuildHierarchy", [](GIData& gi) {
        VirtualLightsTree tree;
        tree.SetPhotons(gi.GetPhotons());
        tree.BuildHierarchy(Globals::GetSceneDiagonalLength());
        benchmark::DoNotOptimize(tree.GetRoot());
    });
}
BENCHMARK(BuildHierarchy)->Arg(1)->Arg(ManyWorkers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void PlaceCuts(benchmark::State& state) {
    OnTeam(state, "PlaceCuts", [&state](GIData& gi) {
        gi.GetBuffer()->PlaceCuts(*Globals::GetActiveCamera(), Pixel::Region(0, 0, Size, Size));
        state.counters["places"] = double(gi.GetBuffer()->GetNumPlaces());
    });
}
BENCHMARK(PlaceCuts)->Arg(1)->Arg(ManyWorkers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
