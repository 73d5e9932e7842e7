// Overhead of the parallel loops per index against a plain loop (ratio: loop time over the plain
// loop's, both timed in the same run), the cost of a loop whose workers went idle during the one
// before, and the parallel efficiency of a compute-bound loop on teams of 1, 2, 4 and all workers
// (goal: at least 90% of linear on all). Caches are warm: every loop runs on teams that have
// already started.
#include "core/Parallel.h"
#include "core/Team.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

void PlainLoop(benchmark::State& state) {
    const unsigned long n = state.range(0);
    std::vector<float> out(n);
    for (auto _ : state) {
        for (unsigned long i = 0; i < n; ++i)
            out[i] = float(i) * 0.5f;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(PlainLoop)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The plain loop's best time over out's indices, the peer of every loop row.
double PlainSeconds(std::vector<float>& out) {
    double best = 1e30;
    for (int run = 0; run < 100; ++run) {
        const Clock::time_point start = Clock::now();
        for (unsigned long i = 0; i < out.size(); ++i)
            out[i] = float(i) * 0.5f;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        best = std::min(best, Seconds(Clock::now() - start));
    }
    return best;
}

void ParallelForPerIndex(benchmark::State& state) {
    const unsigned long n = state.range(0);
    std::vector<float> out(n);
    const double plain = PlainSeconds(out);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        Vorel::ParallelFor(0, n, [&](unsigned long i) { out[i] = float(i) * 0.5f; });
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double seconds = Seconds(Clock::now() - start);
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["workers"] = double(Vorel::GetMaxThreads());
    state.counters["ratio"] = seconds / double(state.iterations()) / plain;
}
BENCHMARK(ParallelForPerIndex)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->UseRealTime();

void ParallelForDynamicPerIndex(benchmark::State& state) {
    const unsigned long n = state.range(0);
    std::vector<float> out(n);
    const double plain = PlainSeconds(out);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        Vorel::ParallelForDynamic(0, n, 1, [&](unsigned long i) { out[i] = float(i) * 0.5f; });
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double seconds = Seconds(Clock::now() - start);
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["workers"] = double(Vorel::GetMaxThreads());
    state.counters["ratio"] = seconds / double(state.iterations()) / plain;
}
BENCHMARK(ParallelForDynamicPerIndex)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->UseRealTime();

// The 1024-index loop right after a loop whose work fell on one worker for the argument's
// microseconds, so that the others idled that long (as beside an uneven static loop of a render
// pass) and, past the team's spin budget, went to sleep. Only the second loop is timed.
void LoopAfterIdleWorkers(benchmark::State& state) {
    const auto idle = std::chrono::microseconds(state.range(0));
    std::vector<float> out(1 << 10);
    const double plain = PlainSeconds(out);
    double total = 0;
    for (auto _ : state) {
        Vorel::ParallelFor(0, Vorel::GetMaxThreads(), [&](unsigned long i) {
            const Clock::time_point start = Clock::now();
            while (i == 0 && Clock::now() - start < idle) {
            }
        });
        const Clock::time_point start = Clock::now();
        Vorel::ParallelFor(0, out.size(), [&](unsigned long i) { out[i] = float(i) * 0.5f; });
        const double seconds = Seconds(Clock::now() - start);
        benchmark::DoNotOptimize(out.data());
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["workers"] = double(Vorel::GetMaxThreads());
    state.counters["ratio"] = total / double(state.iterations()) / plain;
}
BENCHMARK(LoopAfterIdleWorkers)
    ->Arg(0)->Arg(30)->Arg(100)->Arg(300)->Arg(1000)->Arg(3000)
    ->ArgName("idle_us")
    ->UseManualTime();

// About a microsecond of arithmetic per index, with no shared writes.
float Work(unsigned long i) {
    float x = float(i & 1023) * 1e-3f + 1.0f;
    for (int k = 0; k < 300; ++k)
        x = std::sqrt(x * 1.0001f + 0.5f);
    return x;
}

constexpr unsigned long WorkItems = 1 << 14;

double SecondsFor(Vorel::Team& team, bool dynamic, std::vector<float>& out) {
    const auto start = std::chrono::steady_clock::now();
    auto body = [&](unsigned long i) { out[i] = Work(i); };
    if (dynamic)
        Vorel::ParallelForDynamic(team, 0, WorkItems, body);
    else
        Vorel::ParallelFor(team, 0, WorkItems, body);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Vorel::Team& TeamOf(unsigned long workers) {
    static std::map<unsigned long, std::unique_ptr<Vorel::Team>> teams;
    auto& team = teams[workers];
    if (!team)
        team = std::make_unique<Vorel::Team>(workers);
    return *team;
}

// The best of a few single-worker runs, measured once, is the baseline of every efficiency.
double SerialSeconds(bool dynamic) {
    static std::map<bool, double> seconds;
    auto found = seconds.find(dynamic);
    if (found != seconds.end())
        return found->second;
    std::vector<float> out(WorkItems);
    double best = 1e30;
    for (int run = 0; run < 5; ++run)
        best = std::min(best, SecondsFor(TeamOf(1), dynamic, out));
    return seconds[dynamic] = best;
}

void ParallelEfficiency(benchmark::State& state) {
    const unsigned long workers =
        state.range(0) == 0 ? Vorel::GetMaxThreads() : static_cast<unsigned long>(state.range(0));
    const bool dynamic = state.range(1) != 0;
    const double serial = SerialSeconds(dynamic);
    Vorel::Team& team = TeamOf(workers);
    std::vector<float> out(WorkItems);
    double best = 1e30;
    for (auto _ : state) {
        const double seconds = SecondsFor(team, dynamic, out);
        best = std::min(best, seconds);
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * WorkItems);
    state.counters["workers"] = double(workers);
    state.counters["efficiency"] = serial / best / double(workers);
}
BENCHMARK(ParallelEfficiency)
    ->ArgsProduct({{1, 2, 4, 0}, {0, 1}})
    ->ArgNames({"workers", "dynamic"})
    ->UseManualTime();

} // namespace
