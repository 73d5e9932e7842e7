// The direct-light Cornell box (five diffuse walls, two boxes) at 512 x 512 and 16 samples per
// pixel, lit either by a point light or by a one-sided 130 x 105 area light of 16 positions under
// the ceiling, sent to the render thread as protocol objects and rendered headless.
// - render_ms: the renderer's own time for the whole render (scene load to render end)
// - shade_ms: tracing and shading alone over a fixed set of 512 x 512 x 16 jittered positions,
//   four to a packet on the worker team, without sampler or frame buffer
// Both are compared against an earlier build by scripts/compare-cornell.sh, which builds this
// file against that build's sources, runs the two programs in turn and prints the ratios. The
// scene is sent again before every iteration; the acceleration structures and the caches are
// warm after the first.
//
// With KORVANE_CORNELL_COLOURS set to a file name, each benchmark also writes the colours of a
// fixed subset of positions, shaded one after the other on this thread from a fixed seed, so that
// two builds' colours can be compared sample by sample.

#include "core/Globals.h"
#include "core/Parallel.h"
#include "core/ThreadRandomGen.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"
#include "render/RenderThread.h"
#include "scene/Camera.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/RayQuad.h"
#include "scene/SampleAllocator.h"
#include "scene/SceneGlobals.h"

#include "CornellBoxScene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;
using Object = SceneChangeQueue::Object;
using Clock = std::chrono::steady_clock;

constexpr unsigned Size = 512;
constexpr unsigned SamplesPerPixel = 16;

enum class Lamp { Point, Area };

std::vector<Object> CornellBox(Lamp lamp) {
    I::TraceOptions trace;
    trace.minSamples = SamplesPerPixel;
    trace.maxSamples = SamplesPerPixel;
    trace.rendererMode = false;
    I::PointLight light = CornellBoxScene::WhiteLight();
    Matrix lightToWorld = CornellBoxScene::UnderTheCeiling();
    // The area light's rectangle lies just below the ceiling, its light-space z turned to the
    // world's up so that only the room below is lit.
    if (lamp == Lamp::Area) {
        light.lowerHalfOnly = true;
        light.area.width = 130;
        light.area.height = 105;
        light.area.maxSamples = 16;
        lightToWorld = Matrix(1, 0, 0, 0, 0, -1, 0, 1, 0, 278, 548, 280);
    }
    return CornellBoxScene::Objects(Size, trace, light, lightToWorld);
}

// Every pixel's samples, jittered within the pixel from a fixed seed, pixel after pixel.
std::vector<Vector2> JitteredPositions() {
    std::vector<Vector2> positions;
    positions.reserve(std::size_t(Size) * Size * SamplesPerPixel);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> inPixel(0.0f, 1.0f);
    for (unsigned y = 0; y < Size; ++y)
        for (unsigned x = 0; x < Size; ++x)
            for (unsigned k = 0; k < SamplesPerPixel; ++k)
                positions.emplace_back((float(x) + inPixel(random)) / Size,
                                       (float(y) + inPixel(random)) / Size);
    return positions;
}

// The colours of four consecutive positions, traced as one packet, each tree freed at once.
template <class Allocator>
void ShadePacket(const Camera& camera, const Vector2* at, std::size_t count,
                 Allocator& allocator, Colour* colours) {
    Context context;
    context.OverrideSampleAllocator(allocator);
    WorldSpaceSample* results[4] = {};
    PrimaryEyeRay rays[4] = {camera.GenerateRay(0, 0), camera.GenerateRay(0, 0),
                             camera.GenerateRay(0, 0), camera.GenerateRay(0, 0)};
    for (std::size_t k = 0; k < 4; ++k) {
        const Vector2& p = at[std::min(k, count - 1)];
        rays[k] = camera.GenerateRay(p.x, p.y);
        rays[k].resultSlot = &results[k];
    }
    RayQuad packet(&rays[0], &rays[1], &rays[2], &rays[3], camera.HasCommonOrigin());
    context.Trace(packet);
    for (std::size_t k = 0; k < 4; ++k) {
        colours[k] = Colour(0, 0, 0, 1);
        if (results[k]) {
            colours[k] = results[k]->EvaluateColours(nullptr).CreateColour(Element(0));
            results[k]->DeleteTree(allocator);
        }
    }
}

float TraceAndShade(const Camera& camera, const std::vector<Vector2>& positions) {
    std::vector<float> sums(GetMaxThreads(), 0.0f);
    ParallelForDynamic(0, (positions.size() + 3) / 4, 1, [&](unsigned long p) {
        thread_local PassThroughAllocator allocator;
        Colour colours[4];
        ShadePacket(camera, &positions[p * 4], std::min<std::size_t>(4, positions.size() - p * 4),
                    allocator, colours);
        sums[GetThreadNum()] += colours[0].r + colours[1].g + colours[2].b + colours[3].r;
    });
    float total = 0;
    for (float sum : sums)
        total += sum;
    return total;
}

// One packet in every 61, in order on this thread from one seed: the same random draws in the
// same order in any build that draws as many.
void WriteColours(const char* fileName, const Camera& camera,
                  const std::vector<Vector2>& positions) {
    GlobalResetRandomSeeds(1);
    PassThroughAllocator allocator;
    std::ofstream out(fileName, std::ios::app);
    out.precision(9);
    for (std::size_t p = 0; p + 4 <= positions.size(); p += 4 * 61) {
        Colour colours[4];
        ShadePacket(camera, &positions[p], 4, allocator, colours);
        for (const Colour& c : colours)
            out << c.r << ' ' << c.g << ' ' << c.b << '\n';
    }
}

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    int completes = 0;
    bool idle = false;

    template <class Condition> void WaitFor(Condition condition) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, condition);
    }
};

void Render(benchmark::State& state, Lamp lamp) {
    // Writing colours is a check, not a measurement: the shading loop is left out then, and the
    // sized light's position table, made at its first use, takes a fixed seed.
    const char* colourFile = std::getenv("KORVANE_CORNELL_COLOURS");
    if (colourFile)
        Globals::randomSeed = 1;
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
    const std::vector<Object> scene = CornellBox(lamp);
    const std::vector<Vector2> positions = JitteredPositions();

    double renderSeconds = 0, shadeSeconds = 0;
    for (auto _ : state) {
        int completes = 0;
        {
            std::lock_guard<std::mutex> lock(watch.mutex);
            watch.idle = false;
            completes = watch.completes;
        }
        SceneChangeQueue batch;
        for (const Object& object : scene)
            batch.Push(object);
        worker->NewChanges(batch);
        watch.WaitFor([&] { return watch.completes > completes && watch.idle; });
        renderSeconds += worker->GetLastRenderTime();
        if (colourFile)
            continue;
        // Shading shares the worker team, so it runs once the render thread rests.
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(TraceAndShade(*Globals::GetActiveCamera(), positions));
        shadeSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (colourFile)
        WriteColours(colourFile, *Globals::GetActiveCamera(), positions);
    worker->StopThread();
    worker->Join();
    const double n = double(state.iterations());
    state.counters["render_ms"] = renderSeconds * 1e3 / n;
    state.counters["shade_ms"] = shadeSeconds * 1e3 / n;
}

void PointLight(benchmark::State& state) {
    Render(state, Lamp::Point);
}
void AreaLight(benchmark::State& state) {
    Render(state, Lamp::Area);
}
BENCHMARK(PointLight)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(AreaLight)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
