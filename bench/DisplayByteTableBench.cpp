// The display byte table's build, which the first window update of a process pays, beside what
// the table saves: packing a 512 x 512 image through the colour manager itself, four powers per
// pixel. Warm caches; the gamma is the window's usual 2.2, where red, green and blue share their
// thresholds and alpha has its own.
// - ratio = build time / time to pack the image through the manager

#include "core/Colour.h"
#include "core/GammaColourCorrection.h"
#include "core/Parallel.h"
#include "render/DisplayByteTable.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace Vorel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t Pixels = 512 * 512;

void BuildBesidePacking(benchmark::State& state) {
    const ColourCorrection::GammaColourCorrection manager(2.2f, 2.2f, 2.2f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.2f);
    std::vector<Colour> colours(Pixels);
    for (Colour& c : colours)
        c = Colour(unit(random), unit(random), unit(random), 1.0f);
    std::vector<std::uint32_t> words(Pixels);
    double buildSeconds = 0, packSeconds = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        const std::unique_ptr<const DisplayByteTable> table = DisplayByteTable::Build(manager);
        buildSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(table.get());
        start = Clock::now();
        ParallelFor(0, 512, [&](unsigned long y) {
            for (std::size_t i = y * 512; i < (y + 1) * 512; ++i)
                words[i] = DisplayByteTable::PackThrough(manager, colours[i]);
        });
        packSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(words.data());
    }
    const double n = double(state.iterations());
    state.counters["build_ms"] = buildSeconds * 1e3 / n;
    state.counters["pack_ms"] = packSeconds * 1e3 / n;
    state.counters["ratio"] = buildSeconds / packSeconds;
}

BENCHMARK(BuildBesidePacking)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

} // namespace
