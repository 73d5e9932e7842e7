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
#include "interface/Materials.h"
#include "maps/ExponentialMap.h"
#include "render/ApplySceneChange.h"
#include "render/RenderSession.h"
#include "render/RendererInterface.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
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

// Materials link through the ids of their sub-materials as they arrive, so the links go through
// the scene applier as the renderer's do. From the bottom each link is a new composite whose one
// layer is the chain built so far, or (sent again) an empty composite taking it; from the top the
// chain's last composite, sent before timing with no layer, is sent again with a new one as its
// layer. The peer sends as many new composites, each holding a material of its own. Every link
// checks for a cycle and counts the samples of the hits above against the limit of 4,096, so
// longer runs are cut into chains of that length by the refusals. A link sent again changes the
// counts above it: the containers between are left stale and the top alone takes its new count.
// Before that, each such link counted every material of the scene, twice: from the top 1,000
// links took 1.5 s (ratio 696 to the peer), 2,000 took 5.4 s; after, 100,000 take 0.4 s
// (ratio 1.9).
class NoRenderer final : public RendererInterface {
public:
    boost::signals2::connection RegisterErrorHandler(const ErrorHandler&) override { return {}; }
    boost::signals2::connection RegisterStatusChangeHandler(const StatusHandler&) override {
        return {};
    }
    boost::signals2::connection RegisterRenderCompleteHandler(const Handler&) override {
        return {};
    }
    boost::signals2::connection RegisterTerminateApplicationHandler(const Handler&) override {
        return {};
    }
    void SetFilter(std::shared_ptr<const Filter>) override {}
    void StopRendering() override {}
};

Interface::Materials::Composite CompositeItem(std::uint32_t id, std::optional<std::uint32_t> layer) {
    Interface::Materials::Composite item;
    item.id = id;
    if (layer) {
        item.layerMaterialIds = {*layer};
        item.layerModes = {Interface::Materials::BlendMode::Mix};
        item.layerAmounts = {100.0f};
    }
    return item;
}

enum class Order { FromTheBottom, FromTheBottomSentAgain, FromTheTop };

void LinkMaterials(benchmark::State& state, Order order) {
    const bool fromTheTop = order == Order::FromTheTop;
    const bool sentAgain = order != Order::FromTheBottom;
    const auto links = std::uint32_t(state.range(0));
    const std::uint32_t chainId = 100, holderId = chainId + links + 1, leafId = holderId + links;
    NoRenderer renderer;
    RenderSession session;
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SceneNodeMap nodes;
        RegisterRoots(nodes);
        ApplySceneChange apply(nodes, renderer, session);
        auto send = [&](std::uint32_t id, std::optional<std::uint32_t> layer) {
            auto item = CompositeItem(id, layer);
            apply(item);
        };
        for (std::uint32_t i = 0; i <= (sentAgain ? links : 0); ++i)
            send(chainId + i, std::nullopt);
        for (std::uint32_t i = 0; i < links; ++i)
            send(leafId + i, std::nullopt);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        for (std::uint32_t i = 0; i < links; ++i) {
            if (fromTheTop)
                send(chainId + i, chainId + i + 1);
            else
                send(chainId + i + 1, chainId + i);
        }
        const Clock::time_point middle = Clock::now();
        for (std::uint32_t i = 0; i < links; ++i)
            send(holderId + i, leafId + i);
        const Clock::time_point end = Clock::now();
        benchmark::DoNotOptimize(nodes.size());
        oursSeconds += std::chrono::duration<double>(middle - start).count();
        peerSeconds += std::chrono::duration<double>(end - middle).count();
        state.PauseTiming();
        Globals::GetScene()->Reset();
        nodes.clear();
        state.ResumeTiming();
    }
    state.counters["chain_s"] = oursSeconds / double(state.iterations());
    state.counters["peer_s"] = peerSeconds / double(state.iterations());
    state.counters["ratio"] = oursSeconds / peerSeconds;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(links));
}

void MaterialChainFromTheBottom(benchmark::State& state) {
    LinkMaterials(state, Order::FromTheBottom);
}
void MaterialChainFromTheBottomSentAgain(benchmark::State& state) {
    LinkMaterials(state, Order::FromTheBottomSentAgain);
}
void MaterialChainFromTheTop(benchmark::State& state) {
    LinkMaterials(state, Order::FromTheTop);
}

BENCHMARK(ChainFromTheBottom)->Arg(4000)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainFromTheTop)->Arg(4000)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(MaterialChainFromTheBottom)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MaterialChainFromTheBottomSentAgain)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MaterialChainFromTheTop)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

} // namespace
