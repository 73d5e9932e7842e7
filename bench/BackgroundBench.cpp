// A million background samples, each looking up a mix of two constant maps, evaluated on one
// thread and then split over every worker (goal: a speed-up of at least 0.7 times the worker
// count; a shared lock or write per sample shows here as a low "efficiency"). The samples repeat
// 4,096 directions, so the data stays in cache on every worker. A plain arithmetic loop, split the
// same way in the same run, shows what speed-up the machine allows at the moment ("vs_peer" is
// our speed-up over the peer's): on a loaded machine the worker count alone overstates it.
#include "core/Parallel.h"
#include "interface/Maps.h"
#include "maps/Background.h"
#include "maps/ConstantMap.h"
#include "maps/MixMap.h"
#include "scene/EyeRays.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace Vorel;

constexpr unsigned long SampleCount = 1'000'000;

struct Setup {
    SceneNodeRef<ConstantMap> red{new ConstantMap(Colour(1, 0, 0, 1))};
    SceneNodeRef<ConstantMap> blue{new ConstantMap(Colour(0, 0, 1, 1))};
    SceneNodeRef<MixMap> mix{new MixMap(Interface::Maps::Mix(), SceneNodeMap())};
    Background background;
    std::vector<std::unique_ptr<Background::Sample>> samples;

    Setup() {
        mix->SetMap(0, {red.get(), 1});
        mix->SetMap(1, {blue.get(), 1});
        background.SetMap(mix.get());
        background.SetHasMap(true);
        background.SetMultiplier(2);
        for (int i = 0; i < 4096; ++i) {
            const float a = float(i) * 0.0015f;
            EyeRay ray(Point(), Vector(std::cos(a), std::sin(a), 0.3f), nullptr);
            ray.differentials = DifferentialRays(BasicRay(Point(), Vector(1, 0, 0.3f)),
                                                 BasicRay(Point(), Vector(0, 1, 0.3f)));
            samples.push_back(std::make_unique<Background::Sample>(&background, ray));
        }
    }

    float Evaluate(unsigned long first, unsigned long end) const {
        float sum = 0;
        for (unsigned long i = first; i < end; ++i)
            sum += samples[i % samples.size()]->EvaluateColours(nullptr).CreateColour(Element(0)).r;
        return sum;
    }
};

// About as much arithmetic per item as a sample, touching no shared data.
float PeerLoop(unsigned long first, unsigned long end) {
    float sum = 0;
    for (unsigned long i = first; i < end; ++i) {
        float x = float(i & 4095) * 0.0015f;
        for (int k = 0; k < 8; ++k)
            x = x * 0.999f + 0.25f;
        sum += x;
    }
    return sum;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BackgroundSamples(benchmark::State& state) {
    const Setup setup;
    const unsigned long workers = GetMaxThreads();
    std::vector<float> sums(workers);
    double oneTime = 0, allTime = 0, peerOneTime = 0, peerAllTime = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(setup.Evaluate(0, SampleCount));
        oneTime += Seconds(start);

        start = std::chrono::steady_clock::now();
        ParallelFor(0, workers, [&](unsigned long job) {
            sums[job] =
                setup.Evaluate(SampleCount * job / workers, SampleCount * (job + 1) / workers);
        });
        const double all = Seconds(start);
        benchmark::DoNotOptimize(sums.data());
        allTime += all;
        state.SetIterationTime(all);

        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(PeerLoop(0, SampleCount));
        peerOneTime += Seconds(start);
        start = std::chrono::steady_clock::now();
        ParallelFor(0, workers, [&](unsigned long job) {
            sums[job] = PeerLoop(SampleCount * job / workers, SampleCount * (job + 1) / workers);
        });
        peerAllTime += Seconds(start);
        benchmark::DoNotOptimize(sums.data());
    }
    const double n = double(state.iterations()) * SampleCount;
    state.SetItemsProcessed(int64_t(n));
    state.counters["one_thread_ns"] = oneTime / n * 1e9;
    state.counters["all_workers_ns"] = allTime / n * 1e9;
    state.counters["workers"] = double(workers);
    state.counters["speedup"] = oneTime / allTime;
    state.counters["efficiency"] = oneTime / allTime / double(workers);
    state.counters["peer_speedup"] = peerOneTime / peerAllTime;
    state.counters["vs_peer"] = (oneTime / allTime) / (peerOneTime / peerAllTime);
}
BENCHMARK(BackgroundSamples)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
