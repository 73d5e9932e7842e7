// Draws per second on one thread for each generator, and a few samplers built on them. The
// per-thread generators are used as workers use them, through GetThreadRandomGen.
#include "core/RandomGeneratorHalton.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomGeneratorSobol.h"
#include "core/RandomSamplers.h"
#include "core/ThreadRandomGen.h"

#include <benchmark/benchmark.h>

namespace {

// Each benchmark sets up its generator before the timed loop, so seeding is not measured, and
// makes one draw per iteration. DoNotOptimize keeps the otherwise unused result from being
// optimised away. One item is counted per iteration, which turns items per second into draws per
// second.
void MersenneInteger(benchmark::State& state) {
    Vorel::RandomGeneratorMersenne generator(5489u);
    for (auto _ : state)
        benchmark::DoNotOptimize(generator.getInteger());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MersenneInteger);

void MersenneScalarThroughInterface(benchmark::State& state) {
    // Looked up once, outside the loop, so the rate covers the draw through the base reference and
    // not the per-thread lookup.
    Vorel::RandomNumberGenerator& generator = Vorel::GetThreadRandomGen();
    for (auto _ : state)
        benchmark::DoNotOptimize(generator.getScalar());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MersenneScalarThroughInterface);

void SobolScalar(benchmark::State& state) {
    Vorel::RandomGeneratorSobol generator(7u, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(generator.getScalar());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SobolScalar);

void HaltonScalar(benchmark::State& state) {
    Vorel::RandomGeneratorHalton generator(7u, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(generator.getScalar());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HaltonScalar);

void CosineHemisphereDirection(benchmark::State& state) {
    Vorel::RandomGeneratorMersenne generator(5489u);
    Vorel::CosineHemisphericalRandomSampler sampler(generator);
    const Vorel::Vector n(0, 0, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(sampler.getDirection(n));
    // An item here is a whole direction, however many numbers the sampler draws for it, so this
    // rate does not compare directly with the scalar ones.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CosineHemisphereDirection);

} // namespace
