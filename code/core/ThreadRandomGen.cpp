/*
 * Gives each thread its random generators from one of two places. Inside a ScopedRandomStreams
 * they are that scope's streams, found through a thread-local pointer; otherwise they come from a
 * shared table with one slot per worker, built on first use. A reset reseeds the table and the
 * stream seed, but not the streams of scopes already open.
 */
#include "core/ThreadRandomGen.h"

#include "core/Parallel.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomGeneratorSobol.h"

#include <atomic>
#include <ctime>
#include <vector>

namespace Vorel {

namespace {

constexpr std::uint32_t SeedOffset = 89726349u;

// Adding i keeps workers seeded within the same clock tick apart. The unsigned sum may wrap
// harmlessly.
std::uint32_t ClockPlus(std::uint32_t i) {
    return static_cast<std::uint32_t>(std::clock()) + i + SeedOffset;
}

// Padded so that workers drawing side by side never write to one cache line.
struct alignas(64) MersenneSlot {
    RandomGeneratorMersenne generator;
};
struct alignas(64) SobolSlot {
    RandomGeneratorSobol generator;
};

struct PerThread {
    std::vector<MersenneSlot> mersenne;
    std::vector<SobolSlot> sobol;

    PerThread() {
        const std::uint32_t count = static_cast<std::uint32_t>(GetMaxThreads());
        mersenne.reserve(count);
        sobol.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            mersenne.push_back(MersenneSlot{RandomGeneratorMersenne(ClockPlus(i))});
            sobol.push_back(SobolSlot{RandomGeneratorSobol(ClockPlus(i), 2)});
        }
    }
};

// Built on first use rather than before main, so no other static initialiser can reach it
// unbuilt; seeding from the clock makes the two equivalent.
PerThread& Generators() {
    static PerThread generators;
    return generators;
}

std::atomic<std::uint32_t> gStreamSeed{ClockPlus(0)};

// Points at the innermost live scope on this thread, which the scope itself owns; null outside
// scopes.
thread_local ScopedRandomStreams* tStreams = nullptr;

} // namespace

RandomNumberGenerator& GetThreadRandomGen() {
    if (tStreams)
        return tStreams->Random();
    // The index is not checked, so the thread number must be below the GetMaxThreads() value read
    // when the table was built.
    return Generators().mersenne[GetThreadNum()].generator;
}

RandomNumberGenerator& GetThreadSobolGen() {
    if (tStreams)
        return tStreams->Sobol();
    return Generators().sobol[GetThreadNum()].generator;
}

std::uint32_t GetRandomStreamSeed() {
    return gStreamSeed.load(std::memory_order_relaxed);
}

ScopedRandomStreams::ScopedRandomStreams(std::uint64_t key)
    : random_(key), sobol_(key), hidden_(tStreams) {
    tStreams = this;
}

// Scopes must end in reverse order on the thread that opened them, or this would restore a pointer
// to a scope already gone.
ScopedRandomStreams::~ScopedRandomStreams() {
    tStreams = hidden_;
}

void GlobalResetRandomSeeds(std::optional<std::uint32_t> seed) {
    PerThread& generators = Generators();
    // With seed 1, generator 2 gets 1 + 2 + 89726349 = 89726352, for both kinds alike.
    const auto seedFor = [&](std::uint32_t i) {
        return seed ? *seed + i + SeedOffset : ClockPlus(i);
    };
    for (std::uint32_t i = 0; i < generators.mersenne.size(); ++i)
        generators.mersenne[i].generator.seed(seedFor(i));
    for (std::uint32_t i = 0; i < generators.sobol.size(); ++i)
        generators.sobol[i].generator.seed(seedFor(i));
    gStreamSeed.store(seed ? *seed : RandomNumberGenerator::ClockSeed(), std::memory_order_relaxed);
}

} // namespace Vorel
