// Placing a pass's positions on one thread, 512 x 512 unless named, caches warm (the grids and
// the Poisson table are made before the timing):
// - Random/cap/side: a random pass of cap positions per pixel over side x side pixels, every
//   pixel up to its cap of cap (at 2048, the counts are beyond the core's own caches),
//   through the generator's NextPlacements in runs of 64 as the frame buffer's placer takes
//   them, against plain rejection: one pair of the shared sequence at a time, its pixel, the
//   pixel's count read and tested. The same placements.
// - Guided: a guided pass over a map asking for 0 to 3 whole samples a pixel, against the same
//   plain rejection reading the map.
// - Positions: the positions of a random pass's placements made (ImagePlaneAux::PositionsOf),
//   against the pixel centres alone.
// ours_ns and peer_ns per position; ratio = ours / peer.
#include "core/Globals.h"
#include "core/NormalizedDeviceCoordinate.h"
#include "core/RandomGeneratorSobol.h"
#include "core/ThreadRandomGen.h"
#include "render/Grid.h"
#include "render/ImagePlaneSampleGenerator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace Vorel;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t Width = 512, Height = 512;  // but for Random's own side
constexpr std::uint32_t Seed = 7;
constexpr std::uint64_t Run = 64;  // as the frame buffer's placer places

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(benchmark::State& state, double oursSeconds, double peerSeconds, double items) {
    state.counters["ours_ns"] = oursSeconds * 1e9 / items;
    state.counters["peer_ns"] = peerSeconds * 1e9 / items;
    state.counters["ratio"] = oursSeconds / peerSeconds;
    state.SetItemsProcessed(std::int64_t(items));
}

bool SamePlacements(const std::vector<Placement>& a, const std::vector<Placement>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const Placement& p, const Placement& q) {
               return p.x == q.x && p.y == q.y && p.sampleIndex == q.sampleIndex;
           });
}

// The next pair's pixel, one pair at a time.
Pixel::Position DrawPixel(const Pixel::Region& region, std::uint64_t width,
                          std::uint64_t height) {
    RandomGeneratorSobol& sobol = ImagePlaneAux::GetSobolSequence();
    double a, b;
    do {
        a = sobol.getScalar();
        b = sobol.getScalar();
    } while (a >= 1.0 || b >= 1.0);
    const Vector2 screen = ImagePlaneAux::TransformRegionToScreen(
        int(width), int(height), region, Vector2(float(a), float(b)));
    const Pixel::Position p = NormalizedDeviceCoordinatesToPixel(
        NormalizedDeviceCoordinate(screen.x, screen.y), width, height);
    return Pixel::Position(std::clamp(p.x, region.min.x, region.max.x - 1),
                           std::clamp(p.y, region.min.y, region.max.y - 1));
}

// A map asking for 0 to 3 whole samples, some with a part left over.
Grid<float> StartMap() {
    Grid<float> map(Width, Height);
    const float values[] = {0.0f, 0.5f, 1.0f, 2.5f, 3.9f, 0.99f, 1.2f};
    for (std::uint64_t i = 0; i < map.data.size(); ++i)
        map.data[i] = values[(i * 5 + i / 7) % 7];
    return map;
}

std::uint64_t WholeSamples(const Grid<float>& map) {
    std::uint64_t n = 0;
    for (const float v : map.data)
        n += std::uint64_t(v);
    return n;
}

// A pass of the random generator (cap > 0) or the guided one, and the same by plain rejection.
void Placing(benchmark::State& state, unsigned short cap, std::uint64_t side) {
    const Pixel::Region region(0, 0, side, side);
    const bool guided = cap == 0;
    Globals::randomSeed = Seed;
    GlobalResetRandomSeeds(Seed);
    const Grid<float> startMap = StartMap();
    const std::uint64_t count = guided ? WholeSamples(startMap) : side * side * cap;
    std::vector<Placement> ours(count), peer(count);
    Grid<unsigned short> counts(side, side);
    Grid<float> map = startMap;
    double oursSeconds = 0, peerSeconds = 0, items = 0;
    for (auto _ : state) {
        counts.SetAll(0);
        map = startMap;
        ImagePlaneAux::GetSobolSequence().seed(Seed);
        auto generator = guided ? CreateGuidedGenerator(counts, map, region, count)
                                : CreateRandomGenerator(counts, region, count, cap);
        Clock::time_point start = Clock::now();
        for (std::uint64_t placed = 0; placed < count;)
            placed += generator->NextPlacements(
                &ours[placed], std::size_t(std::min<std::uint64_t>(Run, count - placed)));
        oursSeconds += SecondsSince(start);

        counts.SetAll(0);
        map = startMap;
        ImagePlaneAux::GetSobolSequence().seed(Seed);
        start = Clock::now();
        for (Placement& placement : peer) {
            Pixel::Position p;
            do
                p = DrawPixel(region, side, side);
            while (guided ? !(map(p.x, p.y) >= 1.0f) : counts(p.x, p.y) >= cap);
            if (guided)
                map(p.x, p.y) -= 1.0f;
            placement = ImagePlaneAux::CountSampleInPixel(p, counts);
        }
        peerSeconds += SecondsSince(start);
        items += double(count);
        if (!SamePlacements(ours, peer)) {
            state.SkipWithError("the generator placed other positions than plain rejection");
            break;
        }
    }
    Globals::randomSeed.reset();
    Report(state, oursSeconds, peerSeconds, items);
}

void Random(benchmark::State& state) {
    Placing(state, static_cast<unsigned short>(state.range(0)), std::uint64_t(state.range(1)));
}
BENCHMARK(Random)
    ->Args({1, 512})
    ->Args({4, 512})
    ->Args({1, 2048})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void Guided(benchmark::State& state) {
    Placing(state, 0, Width);
}
BENCHMARK(Guided)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void Positions(benchmark::State& state) {
    const Pixel::Region region(0, 0, Width, Height);
    Globals::randomSeed = Seed;
    GlobalResetRandomSeeds(Seed);
    Grid<unsigned short> counts(Width, Height);
    std::vector<Placement> placements(Width * Height);
    auto generator = CreateRandomGenerator(counts, region, placements.size(), 1);
    for (Placement& placement : placements)
        generator->NextPlacement(placement);
    ImagePlaneAux::GetPoissonDisk();
    std::vector<Vector2> ours(placements.size()), peer(placements.size());
    double oursSeconds = 0, peerSeconds = 0, items = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        ImagePlaneAux::PositionsOf(placements.data(), placements.size(), Width, Height,
                                   ours.data());
        oursSeconds += SecondsSince(start);
        start = Clock::now();
        for (std::size_t i = 0; i < placements.size(); ++i) {
            const NormalizedDeviceCoordinate c = PixelToNormalizedDeviceCoordinates(
                Pixel::Position(placements[i].x, placements[i].y), Width, Height);
            peer[i] = Vector2(c.u, c.v);
        }
        peerSeconds += SecondsSince(start);
        benchmark::DoNotOptimize(ours.data());
        benchmark::DoNotOptimize(peer.data());
        items += double(placements.size());
    }
    Globals::randomSeed.reset();
    Report(state, oursSeconds, peerSeconds, items);
}
BENCHMARK(Positions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace
