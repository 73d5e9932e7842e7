// A whole render, end to end: the Cornell box (five diffuse walls, two boxes, a point light under
// the ceiling) at 512 x 512, sent to the render thread as protocol objects, rendered progressively
// over the whole image (the host's default update mode) with the sampler's random phase at 1, 4
// and 16 samples per pixel, and adaptively from 1 to 4 and from 1 to 16, headless and with the
// window's software canvas taking every update. The peer traces and shades the very positions
// the render traced, in the order of its passes, four to a packet on the same worker team, and
// evaluates each result's colour: a plain loop without sampler or frame-buffer bookkeeping.
// - trace_share = peer time / render time (goal: 0.75 or more at 16)
// - ratio = render time / peer time, the time to equal error since both trace the same positions
//   (goal: 1.3 or less)
// Busy renders beside a busy process on every core, once on a team whose workers spin briefly
// between loops and once on one whose workers and caller sleep at once:
// - ratio = spinning team's render time / sleeping team's (goal: 1.05 or less)
// The render time is the renderer's own (from the end of the scene load to the render's end);
// first_ms is the first iteration's, which pays the first render of a frame buffer (its new
// image size, its first samples).
// The scene is sent again before every iteration; the acceleration structures and the caches are
// warm after the first.

#include "app/SoftCanvas.h"
#include "core/Globals.h"
#include "core/Parallel.h"
#include "core/Team.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"
#include "render/FrameBuffer.h"
#include "render/RenderThread.h"
#include "scene/Camera.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/RayQuad.h"
#include "scene/RenderSettings.h"
#include "scene/SampleAllocator.h"
#include "scene/SceneGlobals.h"

#include "CornellBoxScene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;
using Object = SceneChangeQueue::Object;
using Clock = std::chrono::steady_clock;

constexpr unsigned Size = 512;

// Adaptive when minSamples is below samplesPerPixel, the most any pixel gets.
std::vector<Object> CornellBox(float samplesPerPixel, unsigned size = Size, bool tiled = false,
                               float minSamples = 0) {
    I::TraceOptions trace;
    trace.minSamples = minSamples > 0 ? minSamples : samplesPerPixel;
    trace.maxSamples = samplesPerPixel;
    trace.rendererMode = tiled;
    return CornellBoxScene::Objects(size, trace, CornellBoxScene::WhiteLight(),
                                    CornellBoxScene::UnderTheCeiling());
}

// What the bench sees of the render thread, under one lock.
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    int completes = 0;
    bool idle = false;
    std::uint64_t tracedSoFar = 0;
    std::vector<Vector2> traced;
    std::vector<Clock::time_point> tileEnds;

    template <class Condition> void WaitFor(Condition condition) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, condition);
    }
};

// The positions again, four consecutive ones to a packet, each result's colour evaluated and the
// tree freed at once: tracing and shading with nothing else.
float TraceAndShade(const Camera& camera, const std::vector<Vector2>& positions) {
    std::vector<float> sums(GetMaxThreads(), 0.0f);
    ParallelForDynamic(0, (positions.size() + 3) / 4, 1, [&](unsigned long p) {
        thread_local PassThroughAllocator allocator;
        Context context;
        context.OverrideSampleAllocator(allocator);
        WorldSpaceSample* results[4] = {};
        PrimaryEyeRay rays[4] = {camera.GenerateRay(0, 0), camera.GenerateRay(0, 0),
                                 camera.GenerateRay(0, 0), camera.GenerateRay(0, 0)};
        for (int k = 0; k < 4; ++k) {
            const Vector2& at = positions[std::min(p * 4 + k, positions.size() - 1)];
            rays[k] = camera.GenerateRay(at.x, at.y);
            rays[k].resultSlot = &results[k];
        }
        RayQuad packet(&rays[0], &rays[1], &rays[2], &rays[3], camera.HasCommonOrigin());
        context.Trace(packet);
        float sum = 0;
        for (WorldSpaceSample* result : results)
            if (result) {
                sum += result->EvaluateColours(nullptr).CreateColour(Element(0)).r;
                result->DeleteTree(allocator);
            }
        sums[GetThreadNum()] += sum;
    });
    float total = 0;
    for (float sum : sums)
        total += sum;
    return total;
}

// The scene lives in globals and a new render thread renders whatever it finds there at once:
// left with a row's box, the next row began rendering it before its own scene arrived and
// restarted, which that row's first iteration timed and whose positions its peer traced
// (Window/16 after Headless/16: up to 2 % more positions). Each row leaves the scene empty.
void LeaveSceneEmpty(RenderThread& worker, Watch& watch) {
    {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.idle = false;
    }
    SceneChangeQueue batch;
    batch.Push(CornellBoxScene::Make(I::ClearScene()));
    worker.NewChanges(batch);
    watch.WaitFor([&] { return watch.idle; });
}

void Render(benchmark::State& state, bool window, float minSamples = 0) {
    const auto samplesPerPixel = float(state.range(0));
    // A render leaves its region in the settings, and a new frame buffer builds the sampler's
    // grids for the region it finds there: after Headless/16, Window/1's frame buffer had grids
    // for 512 x 405 and its first render grew them, 5.9 ms that the row alone never pays (local
    // timers). Each row leaves the settings as it found them.
    RenderSettings& settings = Globals::GetRenderSettings();
    const RenderSettings before = settings;
    std::shared_ptr<Canvas::SoftCanvas> canvas;
    if (window) {
        canvas = std::make_shared<Canvas::SoftCanvas>(Colour(0, 0, 0, 1));
        Globals::SetCanvas(canvas);
    }
    auto worker = std::make_shared<RenderThread>();
    Watch watch;
    worker->renderComplete.connect([&watch] {
        std::lock_guard<std::mutex> lock(watch.mutex);
        ++watch.completes;
    });
    // Said after every pass, whether or not an update follows it.
    worker->statusChange.connect([&watch, &worker](const std::wstring& text) {
        if (text != L"Tracing rays...")
            return;
        FrameBuffer& frameBuffer = worker->GetFrameBuffer();
        std::lock_guard<std::mutex> lock(watch.mutex);
        const std::uint64_t count = frameBuffer.diagFrameBufferSampleCount;
        if (count == watch.tracedSoFar)
            return;
        watch.tracedSoFar = count;
        const std::vector<Vector2>& batch = frameBuffer.GetLastBatch();
        watch.traced.insert(watch.traced.end(), batch.begin(), batch.end());
    });
    worker->testHook = [&watch](RenderThread::WaitPoint) {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.idle = true;
        watch.changed.notify_all();
    };
    worker->Run();
    const std::vector<Object> scene = CornellBox(samplesPerPixel, Size, false, minSamples);
    // The copies run on the render thread inside the render's time: growing the list there
    // had cost the first render tens of milliseconds that are the benchmark's, not ours, and so
    // had its pages' first writes (8,192 page faults at 16 spp), so they are written once here.
    watch.traced.resize(std::size_t(Size) * Size * std::size_t(samplesPerPixel));
    watch.traced.clear();

    double oursSeconds = 0, peerSeconds = 0, positions = 0, firstSeconds = 0;
    for (auto _ : state) {
        int completes = 0;
        {
            std::lock_guard<std::mutex> lock(watch.mutex);
            watch.idle = false;
            completes = watch.completes;
            watch.traced.clear();
            watch.tracedSoFar = worker->GetFrameBuffer().diagFrameBufferSampleCount;
        }
        SceneChangeQueue batch;
        for (const Object& object : scene)
            batch.Push(object);
        worker->NewChanges(batch);
        watch.WaitFor([&] { return watch.completes > completes && watch.idle; });
        if (firstSeconds == 0)
            firstSeconds = worker->GetLastRenderTime();
        oursSeconds += worker->GetLastRenderTime();
        // The peer shares the worker team, so it runs once the render thread rests.
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(TraceAndShade(*Globals::GetActiveCamera(), watch.traced));
        peerSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        positions += double(watch.traced.size());
    }
    LeaveSceneEmpty(*worker, watch);
    worker->StopThread();
    worker->Join();
    Globals::SetCanvas({});
    settings = before;
    const double n = double(state.iterations());
    state.counters["ours_ms"] = oursSeconds * 1e3 / n;
    state.counters["first_ms"] = firstSeconds * 1e3;
    state.counters["peer_ms"] = peerSeconds * 1e3 / n;
    state.counters["trace_share"] = peerSeconds / oursSeconds;
    state.counters["ratio"] = oursSeconds / peerSeconds;
    state.counters["positions"] = positions / n;
}

void Headless(benchmark::State& state) {
    Render(state, false);
}
void Window(benchmark::State& state) {
    Render(state, true);
}
// The sampler's guided passes: one sample per pixel first, then up to the argument where the
// contrast asks for more. The peer traces the same positions.
void AdaptiveHeadless(benchmark::State& state) {
    Render(state, false, 1);
}
void AdaptiveWindow(benchmark::State& state) {
    Render(state, true, 1);
}
// A tiled render (the host's renderer mode) at one sample per pixel: the time per tile, from the
// end of one tile to the end of the next, over a render region of eight 128 x 128 tiles (the same
// pixels at both sizes) of a 1024 x 1024 and a 4096 x 4096 image. A tile's work is the same in
// both; what grows with the image is what a tile does outside itself.
// - ratio = time per tile at 4096 / at 1024 (goal: 1.2 or less)
double SecondsPerTile(RenderThread& worker, Watch& watch, unsigned size) {
    const std::vector<Object> scene = CornellBox(1, size, true);
    int completes = 0;
    {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.idle = false;
        completes = watch.completes;
        watch.tileEnds.clear();
    }
    SceneChangeQueue batch;
    for (const Object& object : scene)
        batch.Push(object);
    worker.NewChanges(batch);
    watch.WaitFor([&] { return watch.completes > completes && watch.idle; });
    std::lock_guard<std::mutex> lock(watch.mutex);
    const std::vector<Clock::time_point>& ends = watch.tileEnds;
    if (ends.size() < 2)
        return 0;
    return std::chrono::duration<double>(ends.back() - ends.front()).count() /
           double(ends.size() - 1);
}

void Tiles(benchmark::State& state) {
    constexpr std::uint64_t Tile = 128;
    constexpr unsigned Small = 1024, Large = 4096;
    // Both sizes get the same region of the image's middle; the render thread reads these
    // settings only once it runs.
    RenderSettings& settings = Globals::GetRenderSettings();
    const RenderSettings before = settings;
    settings.SetBucketSize(Pixel::Position(Tile, Tile));
    settings.SetRegion(Pixel::Region(Small / 2 - 2 * Tile, Small / 2 - Tile, Small / 2 + 2 * Tile,
                                     Small / 2 + Tile));
    auto worker = std::make_shared<RenderThread>();
    Watch watch;
    worker->renderComplete.connect([&watch] {
        std::lock_guard<std::mutex> lock(watch.mutex);
        ++watch.completes;
    });
    worker->renderBlock.connect([&watch] {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.tileEnds.push_back(Clock::now());
    });
    worker->testHook = [&watch](RenderThread::WaitPoint) {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.idle = true;
        watch.changed.notify_all();
    };
    worker->Run();
    double small = 0, large = 0;
    for (auto _ : state) {
        small += SecondsPerTile(*worker, watch, Small);
        large += SecondsPerTile(*worker, watch, Large);
    }
    LeaveSceneEmpty(*worker, watch);
    worker->StopThread();
    worker->Join();
    settings = before;
    const double n = double(state.iterations());
    state.counters["ms_per_tile_1024"] = small * 1e3 / n;
    state.counters["ms_per_tile_4096"] = large * 1e3 / n;
    state.counters["ratio"] = small > 0 ? large / small : 0;
}

// One process per core that computes until killed: the other work of a busy machine (a modelling
// host, a build). Processes rather than threads, so that the scheduler weighs them as it would
// another program. Each runs a program of its own: a child that kept the bench's memory had made
// every page the next render wrote a copy-on-write fault (17,000 faults, over a second of the
// first render beside them), and that render was always the spinning team's.
class BusyProcesses {
public:
    explicit BusyProcesses(unsigned long count) {
        const pid_t parent = getpid();
        for (unsigned long i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                // Killed with the bench, so that no busy loop outlives a bench that crashed.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(1);
                execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
                _exit(127);
            }
            if (child > 0)
                children_.push_back(child);
        }
    }
    ~BusyProcesses() {
        for (const pid_t child : children_)
            kill(child, SIGKILL);
        for (const pid_t child : children_)
            waitpid(child, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> children_;
};

// The render's own time for the scene, on the team given; the render thread is idle when called.
double RenderSecondsOn(Team& team, RenderThread& worker, Watch& watch,
                       const std::vector<Object>& scene) {
    const ScopedLoopTeam onTeam(team);
    int completes = 0;
    {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.idle = false;
        completes = watch.completes;
    }
    SceneChangeQueue batch;
    for (const Object& object : scene)
        batch.Push(object);
    worker.NewChanges(batch);
    watch.WaitFor([&] { return watch.completes > completes && watch.idle; });
    return worker.GetLastRenderTime();
}

void Busy(benchmark::State& state) {
    const auto samplesPerPixel = float(state.range(0));
    RenderSettings& settings = Globals::GetRenderSettings();
    const RenderSettings before = settings;
    Team spinning(GetMaxThreads());
    Team sleeping(GetMaxThreads(), {}, Team::Waiting::Sleep);
    auto worker = std::make_shared<RenderThread>();
    Watch watch;
    worker->renderComplete.connect([&watch] {
        std::lock_guard<std::mutex> lock(watch.mutex);
        ++watch.completes;
    });
    worker->testHook = [&watch](RenderThread::WaitPoint) {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.idle = true;
        watch.changed.notify_all();
    };
    worker->Run();
    const std::vector<Object> scene = CornellBox(samplesPerPixel);
    // Both teams render once on the quiet machine first, so neither pays a first render.
    RenderSecondsOn(spinning, *worker, watch, scene);
    RenderSecondsOn(sleeping, *worker, watch, scene);
    double spinSeconds = 0, sleepSeconds = 0;
    int round = 0;
    {
        const BusyProcesses busy(GetMaxThreads());
        // And once more each beside the busy processes, untimed: the first render after the fork
        // still pays a fault on every page it writes, and the scheduler has yet to weigh the
        // newcomers.
        RenderSecondsOn(spinning, *worker, watch, scene);
        RenderSecondsOn(sleeping, *worker, watch, scene);
        for (auto _ : state) {
            // Alternating which goes first, so that a drift in the load falls on both alike.
            const bool isSpinFirst = round++ % 2 == 0;
            Team& first = isSpinFirst ? spinning : sleeping;
            Team& second = isSpinFirst ? sleeping : spinning;
            const double firstSeconds = RenderSecondsOn(first, *worker, watch, scene);
            const double secondSeconds = RenderSecondsOn(second, *worker, watch, scene);
            spinSeconds += isSpinFirst ? firstSeconds : secondSeconds;
            sleepSeconds += isSpinFirst ? secondSeconds : firstSeconds;
        }
    }
    LeaveSceneEmpty(*worker, watch);
    worker->StopThread();
    worker->Join();
    settings = before;
    const double n = double(state.iterations());
    state.counters["spin_ms"] = spinSeconds * 1e3 / n;
    state.counters["sleep_ms"] = sleepSeconds * 1e3 / n;
    state.counters["ratio"] = spinSeconds / sleepSeconds;
}

// Image quality at equal samples: the Cornell box at 256 x 256, lit by the point light under the
// ceiling and by the same light in the middle of the room, rendered adaptively from 1 to 16
// samples per pixel and against a render of 256 samples per pixel by the same build, from one
// seed.
// - error_ceiling, error_middle: mean over pixels and channels of |adaptive - reference|, in
//   linear colour; spp_ceiling, spp_middle: the adaptive renders' samples per pixel;
//   at_one_ceiling, at_one_middle: the error times the square root of the samples per pixel, the
//   error at one sample per pixel by the Monte Carlo rate, to compare renders that took different
//   numbers of samples.
std::vector<Colour> RenderedColours(const std::vector<Object>& scene, unsigned size,
                                    std::uint64_t& positions) {
    auto worker = std::make_shared<RenderThread>();
    Watch watch;
    std::vector<Colour> colours;
    // Read on the render thread as the render completes, before it rests.
    worker->renderComplete.connect([&] {
        FrameBuffer& frameBuffer = worker->GetFrameBuffer();
        std::lock_guard<std::mutex> lock(watch.mutex);
        if (watch.completes++ > 0)
            return;
        positions = frameBuffer.diagFrameBufferSampleCount;
        for (unsigned y = 0; y < size; ++y)
            for (unsigned x = 0; x < size; ++x)
                colours.push_back(frameBuffer.pixelColoursHDR(x, y));
    });
    worker->testHook = [&watch](RenderThread::WaitPoint) {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.idle = true;
        watch.changed.notify_all();
    };
    worker->Run();
    SceneChangeQueue batch;
    for (const Object& object : scene)
        batch.Push(object);
    worker->NewChanges(batch);
    watch.WaitFor([&] { return watch.completes > 0 && watch.idle; });
    LeaveSceneEmpty(*worker, watch);
    worker->StopThread();
    worker->Join();
    return colours;
}

void Quality(benchmark::State& state) {
    constexpr unsigned Side = 256;
    RenderSettings& settings = Globals::GetRenderSettings();
    const RenderSettings before = settings;
    Globals::randomSeed = 11;
    const auto scene = [&](float minSamples, float maxSamples, bool isMiddle) {
        I::TraceOptions trace;
        trace.minSamples = minSamples;
        trace.maxSamples = maxSamples;
        const Matrix inTheMiddle(1, 0, 0, 0, 1, 0, 0, 0, 1, 278, 274, 280);
        return CornellBoxScene::Objects(Side, trace, CornellBoxScene::WhiteLight(),
                                        isMiddle ? inTheMiddle
                                                 : CornellBoxScene::UnderTheCeiling());
    };
    for (auto _ : state) {
        for (const bool isMiddle : {false, true}) {
            std::uint64_t positions = 0, referencePositions = 0;
            const std::vector<Colour> ours =
                RenderedColours(scene(1, 16, isMiddle), Side, positions);
            const std::vector<Colour> reference =
                RenderedColours(scene(256, 256, isMiddle), Side, referencePositions);
            double error = 0;
            for (std::size_t i = 0; i < ours.size(); ++i)
                error += std::fabs(double(ours[i].r) - reference[i].r) +
                         std::fabs(double(ours[i].g) - reference[i].g) +
                         std::fabs(double(ours[i].b) - reference[i].b);
            const std::string light = isMiddle ? "middle" : "ceiling";
            state.counters["error_" + light] = error / (3.0 * double(ours.size()));
            const double samplesPerPixel = double(positions) / (Side * Side);
            state.counters["spp_" + light] = samplesPerPixel;
            state.counters["at_one_" + light] =
                state.counters["error_" + light] * std::sqrt(samplesPerPixel);
        }
    }
    Globals::randomSeed.reset();
    settings = before;
}

BENCHMARK(Headless)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(Window)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(AdaptiveHeadless)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(AdaptiveWindow)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(Busy)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(Tiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Quality)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
