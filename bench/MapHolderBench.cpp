// Linking maps through their slots: a chain of single-slot maps, each SetMap giving one map the
// next (from the bottom: the new holder takes the chain built so far; from the top: the chain's
// last map takes a new one), against the peer, as many SetMaps into holders of their own (no
// chain, nothing above or below). Each SetMap checks for a cycle and counts the lookups above;
// the ratio chain / peer shows what that costs per link. A chain can hold at most 4,096 maps, so
// longer runs are cut into chains of that length by the refusals. Maps are built before timing.
// From the top every link changes each map above it: the counts above are left stale and the
// top alone takes its new count, and each map remembers its users' answer to a change, so that
// a link costs the same at either end. Before that, linking from the top climbed the chain
// twice a link (the count, then the holders' change signals): 4,000 links took 0.84 s (ratio
// 443 to the peer) against 2.2 ms after (ratio 1.0).

#include "interface/Maps.h"
#include "maps/ExponentialMap.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using namespace Vorel;
using Clock = std::chrono::steady_clock;

std::vector<SceneNodeRef<ExponentialMap>> NewMaps(std::size_t count) {
    std::vector<SceneNodeRef<ExponentialMap>> maps;
    maps.reserve(count);
    Interface::Maps::Exponential protocol;
    for (std::size_t i = 0; i < count; ++i) {
        protocol.id = std::uint32_t(100 + i);
        maps.emplace_back(new ExponentialMap(protocol, SceneNodeMap()));
    }
    return maps;
}

void LinkChain(benchmark::State& state, bool fromTheTop) {
    const auto links = std::size_t(state.range(0));
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto chain = NewMaps(links + 1);
        auto holders = NewMaps(links);
        auto leaves = NewMaps(links);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        for (std::size_t i = 0; i < links; ++i) {
            if (fromTheTop)
                chain[i]->SetMap(0, {chain[i + 1].get(), 1});
            else
                chain[i + 1]->SetMap(0, {chain[i].get(), 1});
        }
        const Clock::time_point middle = Clock::now();
        for (std::size_t i = 0; i < links; ++i)
            holders[i]->SetMap(0, {leaves[i].get(), 1});
        const Clock::time_point end = Clock::now();
        benchmark::DoNotOptimize(chain.back()->GetLookupEvaluations());
        oursSeconds += std::chrono::duration<double>(middle - start).count();
        peerSeconds += std::chrono::duration<double>(end - middle).count();
        state.PauseTiming();
        // Emptied untimed, from the top, so that no emptying counts a long chain above it.
        if (fromTheTop)
            for (auto& map : chain)
                map->SetMap(0, {nullptr, 0});
        else
            for (auto map = chain.rbegin(); map != chain.rend(); ++map)
                (*map)->SetMap(0, {nullptr, 0});
        chain.clear();
        state.ResumeTiming();
    }
    const double items = double(state.iterations()) * double(links);
    state.counters["chain_s"] = oursSeconds / double(state.iterations());
    state.counters["peer_s"] = peerSeconds / double(state.iterations());
    state.counters["ratio"] = oursSeconds / peerSeconds;
    state.SetItemsProcessed(std::int64_t(items));
}

void ChainFromTheBottom(benchmark::State& state) {
    LinkChain(state, false);
}
void ChainFromTheTop(benchmark::State& state) {
    LinkChain(state, true);
}

BENCHMARK(ChainFromTheBottom)->Arg(4000)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainFromTheTop)->Arg(4000)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
