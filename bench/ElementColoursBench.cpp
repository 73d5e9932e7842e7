// Cost of accumulating render-element sets, as the frame buffer does once per shading sample.
// The peer adds the same 39 floats as a plain array, the least the accumulation can cost; the
// gap is the price of the per-element dispatch that keeps alphas and slots apart. Caches are
// warm: 1024 sets, about 160 KB, are summed in a loop.
#include "core/ElementColours.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace {

constexpr int SetCount = 1024;

std::vector<Vorel::ElementColours> MakeSets() {
    std::vector<Vorel::ElementColours> sets;
    for (int i = 0; i < SetCount; ++i)
        sets.emplace_back(Vorel::Colour(0.001f * i, 0.5f, 1.0f - 0.0005f * i, 1.0f));
    return sets;
}

void BM_ElementColoursAccumulate(benchmark::State& state) {
    const std::vector<Vorel::ElementColours> sets = MakeSets();
    for (auto _ : state) {
        Vorel::ElementColours sum;
        for (const Vorel::ElementColours& s : sets)
            sum += s;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * SetCount);
}
BENCHMARK(BM_ElementColoursAccumulate);

void BM_PlainFloatsAccumulate(benchmark::State& state) {
    std::vector<std::array<float, 39>> sets(SetCount);
    for (int i = 0; i < SetCount; ++i)
        sets[i].fill(0.001f * i);
    for (auto _ : state) {
        std::array<float, 39> sum{};
        for (const auto& s : sets)
            for (int k = 0; k < 39; ++k)
                sum[k] += s[k];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * SetCount);
}
BENCHMARK(BM_PlainFloatsAccumulate);

void BM_ElementColoursScaleAndMax(benchmark::State& state) {
    const std::vector<Vorel::ElementColours> sets = MakeSets();
    for (auto _ : state) {
        Vorel::ElementColours m;
        for (const Vorel::ElementColours& s : sets)
            m = Vorel::Max(m, s * 0.5f);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * SetCount);
}
BENCHMARK(BM_ElementColoursScaleAndMax);

} // namespace
