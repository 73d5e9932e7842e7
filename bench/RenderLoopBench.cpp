// How long an edit waits: from NewChanges of a one-transform edit sent while a render traces, to
// the new render's first frame-buffer update, against what that new render cannot avoid doing,
// one first pass plus one update of the same scene on a frame buffer of its own (the peer).
// ratio = ours / peer (goal: 1.5 or less). The scene is a camera over a uniform background at
// 320 x 240, one tile; caches are warm after the first iteration.

#include "core/Translation.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"
#include "render/FrameBuffer.h"
#include "render/RenderThread.h"
#include "scene/Context.h"

#include "../tests/interface/BackgroundScene.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;
using Clock = std::chrono::steady_clock;

constexpr unsigned Width = 320;
constexpr unsigned Height = 240;
constexpr std::uint32_t CameraId = 0x10000;

template <class T> std::shared_ptr<I::Subclassable> Make(const T& value) {
    return std::make_shared<T>(value);
}

void Send(RenderThread& worker, const std::vector<std::shared_ptr<I::Subclassable>>& objects) {
    SceneChangeQueue batch;
    for (const auto& object : objects)
        batch.Push(object);
    worker.NewChanges(batch);
}

std::vector<std::shared_ptr<I::Subclassable>> Scene() {
    I::TraceOptions trace;
    trace.minSamples = 1;
    trace.maxSamples = 4;
    trace.rendererMode = false;
    return KorvaneTest::BackgroundScene(Colour(0.5f, 0.25f, 0.125f, 1), Width, Height, trace,
                                        CameraId, true);
}

// What the bench sees of the render thread, under one lock.
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    bool pauseUpdates = false;
    bool paused = false;
    bool loadingSeen = false;
    bool measuring = false;
    Clock::time_point firstUpdate;
    bool firstUpdateSeen = false;
    bool idle = false;

    template <class Condition> void WaitFor(Condition condition) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, condition);
    }
};

void EditToFirstUpdate(benchmark::State& state) {
    auto worker = std::make_shared<RenderThread>();
    Watch watch;
    worker->statusChange.connect([&watch](const std::wstring& text) {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.idle = false;
        if (watch.measuring && text == L"Loading scene...")
            watch.loadingSeen = true;
    });
    worker->frameBufferUpdated.connect([&watch] {
        const Clock::time_point now = Clock::now();
        std::unique_lock<std::mutex> lock(watch.mutex);
        watch.idle = false;
        if (watch.measuring && watch.loadingSeen && !watch.firstUpdateSeen) {
            watch.firstUpdate = now;
            watch.firstUpdateSeen = true;
            watch.changed.notify_all();
        }
        if (!watch.pauseUpdates)
            return;
        watch.paused = true;
        watch.changed.notify_all();
        watch.changed.wait(lock, [&watch] { return !watch.paused; });
    });
    worker->testHook = [&watch](RenderThread::WaitPoint) {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.idle = true;
        watch.changed.notify_all();
    };
    worker->Run();
    Send(*worker, Scene());
    watch.WaitFor([&watch] { return watch.idle; });

    FrameBuffer peer{int(Width), int(Height)};
    double oursSeconds = 0, peerSeconds = 0;
    float x = 0;
    for (auto _ : state) {
        // A render in progress: the first update of a fresh render is held.
        {
            std::lock_guard<std::mutex> lock(watch.mutex);
            watch.pauseUpdates = true;
        }
        x += 0.01f;
        Send(*worker, {Make(I::SetTransform(CameraId, Translation(x, 0, 0).GetMatrix()))});
        watch.WaitFor([&watch] { return watch.paused; });
        {
            std::lock_guard<std::mutex> lock(watch.mutex);
            watch.pauseUpdates = false;
            watch.measuring = true;
            watch.loadingSeen = false;
            watch.firstUpdateSeen = false;
        }
        x += 0.01f;
        const Clock::time_point sent = Clock::now();
        Send(*worker, {Make(I::SetTransform(CameraId, Translation(x, 0, 0).GetMatrix()))});
        {
            std::lock_guard<std::mutex> lock(watch.mutex);
            watch.paused = false;
        }
        watch.changed.notify_all();
        watch.WaitFor([&watch] { return watch.firstUpdateSeen; });
        {
            std::lock_guard<std::mutex> lock(watch.mutex);
            watch.measuring = false;
            oursSeconds += std::chrono::duration<double>(watch.firstUpdate - sent).count();
        }
        // The peer shares the worker team, so it runs once the render thread rests.
        watch.WaitFor([&watch] { return watch.idle; });
        const Clock::time_point start = Clock::now();
        peer.Clear();
        peer.SetImageSize(int(Width), int(Height));
        peer.StartRandomProgressive();
        benchmark::DoNotOptimize(peer.GenerateRandomProgressiveRays(Context(), false));
        peer.Update(RenderThread::MIN_UPDATE_TIME, RenderThread::MAX_UPDATE_TIME);
        peerSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    worker->StopThread();
    worker->Join();
    const double n = double(state.iterations());
    state.counters["ours_ms"] = oursSeconds * 1e3 / n;
    state.counters["peer_ms"] = peerSeconds * 1e3 / n;
    state.counters["ratio"] = oursSeconds / peerSeconds;
}
BENCHMARK(EditToFirstUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace
