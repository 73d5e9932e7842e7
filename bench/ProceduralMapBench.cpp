// Lookups per second of four map kinds on one thread and on every worker (ParallelFor over
// blocks of lookups), with the speed-up and the speed-up per worker printed. Goal: speed-up at
// least 0.7 times the worker count, so no lookup may share a write or take a lock. Wall-clock
// speed-up needs an otherwise idle machine; cpu_per_lookup_ratio (one thread's CPU time per
// lookup over the workers' summed CPU time per lookup) shows contention under load too: near 1
// means the workers pay nothing for running together. The maps and the 65,536 lookup records
// are built before timing; their data stays in cache (warm).
#include "core/Parallel.h"
#include "interface/Maps.h"
#include "maps/ColourCorrectionMap.h"
#include "maps/CompositeMap.h"
#include "maps/ConstantMap.h"
#include "maps/NoiseMap.h"
#include "maps/SimpleShadingContext.h"
#include "maps/SkyMap.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace Vorel;

constexpr std::size_t LookupCount = 1 << 16;
constexpr std::size_t BlockSize = 512;

const std::vector<UVWParameter>& Records() {
    static const std::vector<UVWParameter> lookups = [] {
        std::mt19937 random(2718);
        std::uniform_real_distribution<float> where(0, 1);
        std::vector<UVWParameter> records(LookupCount);
        for (UVWParameter& p : records) {
            p.uvw = Coord(where(random) * 50, where(random), 0);
            p.uvw.u = p.uvw.u - float(int(p.uvw.u)) + float(int(p.uvw.u) % 7);
            p.widthU = p.widthV = 0.001f;
        }
        return records;
    }();
    return lookups;
}

// The map under test with whatever it holds alive.
struct Subject {
    SceneNodeRef<ColourMap2D> map;
    std::vector<SceneNodeRef<ColourMap2D>> held;
};

Subject FractalNoise() {
    Interface::Maps::Noise protocol;
    protocol.noiseType = 1;
    protocol.levels = 3;
    protocol.size = 0.25f;
    protocol.colour2 = Colour(1, 1, 1, 1);
    return {SceneNodeRef<ColourMap2D>(new NoiseMap(protocol, SceneNodeMap())), {}};
}

Subject DaylightSky() {
    Interface::Maps::Sky protocol;
    protocol.useSunAngles = true;
    protocol.sunZenith = 0.9f;
    protocol.sunAzimuth = 0.4f;
    protocol.turbidity = 3;
    protocol.sunRadius = 0.01f;
    protocol.groundColour = Colour(0.3f, 0.3f, 0.3f, 1);
    return {SceneNodeRef<ColourMap2D>(new SkyMap(protocol, SceneNodeMap())), {}};
}

Subject SixteenLayers() {
    Interface::Maps::Composite protocol;
    for (int layer = 0; layer < 16; ++layer) {
        protocol.layerModes.push_back(layer);
        protocol.layerOpacities.push_back(40.0f + 3 * layer);
    }
    auto* composite = new CompositeMap(protocol, SceneNodeMap());
    Subject subject{SceneNodeRef<ColourMap2D>(composite), {}};
    for (unsigned layer = 0; layer < 16; ++layer) {
        const float f = float(layer) / 16;
        subject.held.emplace_back(new ConstantMap(Colour(f, 1 - f, 0.5f * f + 0.25f, 0.9f)));
        composite->SetMap(2 * layer, {subject.held.back().get(), 1});
    }
    return subject;
}

Subject ColourCorrection() {
    Interface::Maps::ColourCorrectionMap protocol;
    protocol.corrections = {0.6f, 0.3f, 0.2f, 1};
    for (int i = 0; i < 4; ++i) {
        const std::int32_t code = i;
        std::memcpy(&protocol.corrections[4 + i], &code, sizeof code);
    }
    protocol.corrections[8] = 30; // hue shift, degrees
    protocol.corrections[9] = 10; // saturation, percent
    protocol.corrections[10] = 0.2f;
    protocol.corrections[11] = 0.4f;
    protocol.corrections[12] = 0.9f;
    protocol.corrections[13] = 1;
    protocol.corrections[14] = 25; // tint amount, percent
    protocol.linearValue1 = 5;
    protocol.linearValue2 = 20;
    auto* map = new ColourCorrectionMap(protocol, SceneNodeMap());
    Subject subject{SceneNodeRef<ColourMap2D>(map), {}};
    // The input varies per lookup through a noise map.
    subject.held.push_back(FractalNoise().map);
    map->SetMap(0, {subject.held.back().get(), 1});
    return subject;
}

float LookUp(const ColourMap2D& map, std::size_t first, std::size_t end) {
    const std::vector<UVWParameter>& lookups = Records();
    float sum = 0;
    for (std::size_t i = first; i < end; ++i) {
        const Colour c = map(SimpleShadingContext(lookups[i]));
        sum += c.r + c.g + c.b;
    }
    return sum;
}

double ThreadCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Lookups(benchmark::State& state, Subject (*make)()) {
    const Subject subject = make();
    const ColourMap2D& map = *subject.map;
    const unsigned long blocks = LookupCount / BlockSize;
    // One padded slot per block: no two workers write one cache line.
    struct alignas(64) Partial {
        float sum;
        double cpuSeconds;
    };
    std::vector<Partial> partials(blocks);
    double serialTime = 0, parallelTime = 0, serialCpu = 0, parallelCpu = 0;
    benchmark::DoNotOptimize(LookUp(map, 0, LookupCount)); // warm
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        benchmark::DoNotOptimize(LookUp(map, 0, LookupCount));
        serialCpu += ThreadCpuSeconds() - cpuStart;
        serialTime += Seconds(start);

        start = std::chrono::steady_clock::now();
        ParallelFor(0, blocks, [&](unsigned long block) {
            const double blockStart = ThreadCpuSeconds();
            partials[block].sum = LookUp(map, block * BlockSize, (block + 1) * BlockSize);
            partials[block].cpuSeconds = ThreadCpuSeconds() - blockStart;
        });
        const double parallel = Seconds(start);
        benchmark::DoNotOptimize(partials.data());
        parallelTime += parallel;
        for (const Partial& partial : partials)
            parallelCpu += partial.cpuSeconds;
        state.SetIterationTime(parallel);
    }
    const double n = double(state.iterations()) * LookupCount;
    const double workers = double(GetMaxThreads());
    state.SetItemsProcessed(int64_t(n));
    state.counters["workers"] = workers;
    state.counters["one_thread_per_s"] = n / serialTime;
    state.counters["all_workers_per_s"] = n / parallelTime;
    state.counters["speedup"] = serialTime / parallelTime;
    state.counters["speedup_per_worker"] = serialTime / parallelTime / workers;
    state.counters["cpu_per_lookup_ratio"] = serialCpu / parallelCpu;
}

BENCHMARK_CAPTURE(Lookups, NoiseFractal3, FractalNoise)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lookups, Sky, DaylightSky)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lookups, Composite16, SixteenLayers)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lookups, ColourCorrection, ColourCorrection)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
