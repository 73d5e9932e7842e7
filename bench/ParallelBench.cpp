// Overhead of the parallel loops per index against a plain loop, and the parallel efficiency of a
// compute-bound loop on teams of 1, 2, 4 and all workers (goal: at least 90% of linear on all).
// Caches are warm: every loop runs on teams that have already started.
#include "core/Parallel.h"
#include "core/Team.h"

#include <benchmark/benchmark.h>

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

void ParallelForPerIndex(benchmark::State& state) {
    const unsigned long n = state.range(0);
    std::vector<float> out(n);
    for (auto _ : state) {
        Vorel::ParallelFor(0, n, [&](unsigned long i) { out[i] = float(i) * 0.5f; });
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["workers"] = double(Vorel::GetMaxThreads());
}
BENCHMARK(ParallelForPerIndex)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->UseRealTime();

void ParallelForDynamicPerIndex(benchmark::State& state) {
    const unsigned long n = state.range(0);
    std::vector<float> out(n);
    for (auto _ : state) {
        Vorel::ParallelForDynamic(0, n, 1, [&](unsigned long i) { out[i] = float(i) * 0.5f; });
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["workers"] = double(Vorel::GetMaxThreads());
}
BENCHMARK(ParallelForDynamicPerIndex)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->UseRealTime();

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
