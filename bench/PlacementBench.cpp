// Placing a pass's positions as the frame buffer does, 512 x 512 unless named, caches warm (the
// grids and the Poisson table are made before the timing): the generator decides the pass on the
// worker team (each pixel's share and the order), then the pass is claimed in runs of 64 and
// each run placed by whichever worker takes it, 16 runs at a time.
// - Random/cap/side: a random pass of cap positions per pixel over side x side pixels.
// - Guided: a guided pass over a map asking for 0 to 3 whole samples a pixel.
//   Both on the whole team and on a team of one worker: ns_per_position on each (ours_ns,
//   one_worker_ns) and speed_up = one worker / whole team (goal: 5 or more on 8 workers).
//   plain_speed_up is the same for a plain loop that writes as many placements in the same
//   runs on the same teams: what the machine's load let a loop of this size gain.
//   plan_speed_up and place_speed_up split speed_up into the pass's plan (up to its first
//   claim) and its placing, and plan_share is the plan's part of the whole team's time.
// - Positions: the positions of a random pass's placements made (ImagePlaneAux::PositionsOf),
//   against the pixel centres alone; ours_ns and peer_ns per position, ratio = ours / peer.
#include "core/NormalizedDeviceCoordinate.h"
#include "core/Parallel.h"
#include "core/RandomStream.h"
#include "core/Team.h"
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

constexpr std::uint64_t Width = 512, Height = 512; // but for Random's own side
constexpr std::uint32_t Seed = 7;
constexpr std::uint64_t Run = 64; // as the frame buffer's runs
// Runs a worker takes at a time. The frame buffer traces a run between claims; placing alone, a
// claim per run had put some 30 % of the team's time on the loop's shared counter (perf,
// Random/1/2048 and Guided/2048), where one worker spent 1 to 3 % there.
constexpr std::uint64_t RunsPerTask = 16;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(benchmark::State& state, double oursSeconds, double peerSeconds, double items) {
    state.counters["ours_ns"] = oursSeconds * 1e9 / items;
    state.counters["peer_ns"] = peerSeconds * 1e9 / items;
    state.counters["ratio"] = oursSeconds / peerSeconds;
    state.SetItemsProcessed(std::int64_t(items));
}

// A map asking for 0 to 3 whole samples, some with a part left over.
Grid<float> StartMap(std::uint64_t side) {
    Grid<float> map(side, side);
    const float values[] = {0.0f, 0.5f, 1.0f, 2.5f, 3.9f, 0.99f, 1.2f};
    for (std::uint64_t i = 0; i < map.data.size(); ++i)
        map.data[i] = values[(i * 5 + i / 7) % 7];
    return map;
}

// The seconds a pass spent deciding its plan (up to its first claim) and placing its runs.
struct PassSeconds {
    double plan = 0;
    double place = 0;
};

// One pass of the random generator (cap > 0) or the guided one, placed on the loop team.
// Answers the positions placed.
std::uint64_t PlacePass(unsigned short cap, std::uint64_t side, Grid<unsigned short>& counts,
                        Grid<float>& map, PassPlanStorage& storage,
                        std::vector<Placement>& placements, PassSeconds& seconds) {
    const Clock::time_point start = Clock::now();
    const Pixel::Region region(0, 0, side, side);
    const bool guided = cap == 0;
    auto generator = guided
                         ? CreateGuidedGenerator(counts, map, region, ~0ul >> 1, &storage)
                         : CreateRandomGenerator(counts, region, side * side * cap, cap, &storage);
    std::uint64_t first = 0;
    const std::uint64_t total = generator->ClaimRun(~std::uint64_t(0), first);
    const std::uint64_t runs = (total + Run - 1) / Run;
    const Clock::time_point planned = Clock::now();
    ParallelForDynamic(0, (runs + RunsPerTask - 1) / RunsPerTask, 1, [&](unsigned long task) {
        const std::uint64_t end = std::min(runs, (task + 1) * RunsPerTask);
        for (std::uint64_t r = task * RunsPerTask; r < end; ++r) {
            const auto n = static_cast<std::size_t>(std::min(Run, total - r * Run));
            generator->PlaceClaimed(first + r * Run, n, &placements[std::size_t(r * Run)]);
        }
    });
    seconds.plan += std::chrono::duration<double>(planned - start).count();
    seconds.place += SecondsSince(planned);
    return total;
}

// The peer: placements from a hash of their index alone, in the tasks PlacePass takes.
void PlainPass(std::uint64_t total, std::uint64_t side, std::vector<Placement>& placements) {
    constexpr std::uint64_t TaskPositions = Run * RunsPerTask;
    ParallelForDynamic(0, (total + TaskPositions - 1) / TaskPositions, 1, [&](unsigned long t) {
        const std::uint64_t end = std::min(total, (t + 1) * TaskPositions);
        for (std::uint64_t i = t * TaskPositions; i < end; ++i) {
            Placement& placement = placements[std::size_t(i)];
            const std::uint64_t key = RandomStream::Key(Seed, 0, i, side);
            placement.x = std::uint32_t(key % side);
            placement.y = std::uint32_t((key >> 32) % side);
            placement.sampleIndex = std::uint32_t(i / (side * side));
        }
    });
}

void Placing(benchmark::State& state, unsigned short cap, std::uint64_t side) {
    GlobalResetRandomSeeds(Seed);
    const Grid<float> startMap = StartMap(side);
    std::vector<Placement> placements(side * side * std::max<unsigned short>(cap, 4));
    std::vector<Placement> ones(placements.size());
    Grid<unsigned short> counts(side, side);
    Grid<float> map = startMap;
    // Kept from pass to pass, as the sampler keeps it.
    PassPlanStorage storage;
    Team oneWorker(1);
    double teamSeconds = 0, oneSeconds = 0, items = 0, plainTeamSeconds = 0, plainOneSeconds = 0;
    PassSeconds teamParts, oneParts, untimed;
    std::uint64_t placed = 0;
    // The storage's first pass maps its pages: done before the timing, as the sampler keeps it.
    PlacePass(cap, side, counts, map, storage, placements, untimed);
    for (auto _ : state) {
        counts.SetAll(0);
        map = startMap;
        Clock::time_point start = Clock::now();
        placed = PlacePass(cap, side, counts, map, storage, placements, teamParts);
        teamSeconds += SecondsSince(start);

        counts.SetAll(0);
        map = startMap;
        {
            const ScopedLoopTeam scope(oneWorker);
            start = Clock::now();
            PlacePass(cap, side, counts, map, storage, ones, oneParts);
            oneSeconds += SecondsSince(start);
        }
        items += double(placed);
        if (std::memcmp(placements.data(), ones.data(), placed * sizeof(Placement)) != 0) {
            state.SkipWithError("one worker placed other positions than the whole team");
            break;
        }
        start = Clock::now();
        PlainPass(placed, side, placements);
        plainTeamSeconds += SecondsSince(start);
        {
            const ScopedLoopTeam scope(oneWorker);
            start = Clock::now();
            PlainPass(placed, side, ones);
            plainOneSeconds += SecondsSince(start);
        }
    }
    state.counters["ours_ns"] = teamSeconds * 1e9 / items;
    state.counters["one_worker_ns"] = oneSeconds * 1e9 / items;
    state.counters["speed_up"] = oneSeconds / teamSeconds;
    state.counters["plain_speed_up"] = plainOneSeconds / plainTeamSeconds;
    state.counters["plan_speed_up"] = oneParts.plan / teamParts.plan;
    state.counters["place_speed_up"] = oneParts.place / teamParts.place;
    state.counters["plan_share"] = teamParts.plan / teamSeconds;
    state.counters["workers"] = double(GetMaxThreads());
    state.SetItemsProcessed(std::int64_t(items));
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
    Placing(state, 0, std::uint64_t(state.range(0)));
}
BENCHMARK(Guided)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void Positions(benchmark::State& state) {
    const Pixel::Region region(0, 0, Width, Height);
    GlobalResetRandomSeeds(Seed);
    Grid<unsigned short> counts(Width, Height);
    std::vector<Placement> placements(Width * Height);
    auto generator = CreateRandomGenerator(counts, region, placements.size(), 1);
    generator->NextPlacements(placements.data(), placements.size());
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
    Report(state, oursSeconds, peerSeconds, items);
}
BENCHMARK(Positions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace
