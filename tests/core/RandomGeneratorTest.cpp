/*
 * Pins the random generators to known values, to independently computed sequences and to
 * statistical bounds a few standard errors wide. Seeds are fixed, so the statistical tests give
 * the same result on each run. The Mersenne, Sobol and Halton generators are built directly by
 * their tests, while the thread tests reach theirs through global functions and compare them with
 * directly built ones of the same seed. The thread seeds and Globals::randomSeed are shared by the
 * whole process, so a test sets them immediately before the draws or the table that depend on
 * them.
 */
#include "core/Globals.h"
#include "core/OmpThreadCache.h"
#include "core/Parallel.h"
#include "core/RandomGeneratorHalton.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomGeneratorSobol.h"
#include "core/SobolTable.h"
#include "core/ThreadRandomGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

using Vorel::RandomGeneratorHalton;
using Vorel::RandomGeneratorMersenne;
using Vorel::RandomGeneratorSobol;

TEST(RandomGeneratorMersenne, MatchesTheMT19937Reference) {
    RandomGeneratorMersenne generator(5489u);
    EXPECT_EQ(generator.getInteger(), 3499211612u);
    EXPECT_EQ(generator.getInteger(), 581869302u);
    EXPECT_EQ(generator.getInteger(), 3890346734u);
    // The C++ standard's check: the 10000th value from seed 5489, well past a regeneration.
    for (int i = 4; i < 10000; ++i)
        generator.getInteger();
    // Three values were checked and the loop dropped 9996 (i from 4 to 9999), so this read is
    // number 10000.
    EXPECT_EQ(generator.getInteger(), 4123659995u);

    // Reseeding has to discard the whole state, including the position within it, so that the
    // sequence starts over at its first value.
    generator.seed(5489u);
    EXPECT_EQ(generator.getInteger(), 3499211612u);
    // A scalar uses up one 32-bit integer and divides it by 2^32 - 1, not 2^32, so both 0 and 1
    // can come out.
    EXPECT_DOUBLE_EQ(generator.getScalar(), 581869302u / 4294967295.0);
}

TEST(RandomGeneratorMersenne, BoundedIntegersStayInRangeAndReachBothEnds) {
    RandomGeneratorMersenne generator(12345u);
    // The bound is inclusive. 0 leaves a single outcome, 0x80000000 lies just above half the
    // 32-bit range, and with 4294967295 the number of outcomes, max + 1, no longer fits in 32
    // bits.
    for (std::uint32_t max : {0u, 1u, 2u, 5u, 6u, 1000u, 0x80000000u, 4294967295u}) {
        SCOPED_TRACE(max);
        std::uint32_t lowest = 4294967295u, highest = 0;
        for (int i = 0; i < 20000; ++i) {
            const std::uint32_t value = generator.getInteger(max);
            ASSERT_LE(value, max);
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
        // With at most 1001 outcomes, 20000 draws miss a given end with a probability of about
        // 2e-9, so both ends must appear. In the large ranges a hit on the exact end is unlikely,
        // so reaching the top quarter is enough. Dividing before multiplying keeps max / 4 * 3
        // within 32 bits.
        if (max <= 1000) {
            EXPECT_EQ(lowest, 0u);
            EXPECT_EQ(highest, max);
        } else {
            EXPECT_GT(highest, max / 4 * 3);
        }
    }
}

// Chi-square of 7 equally likely outcomes over 70000 draws; 6 degrees of freedom, so 22.46 is
// exceeded with probability 0.001 by a fair generator.
TEST(RandomGeneratorMersenne, BoundedIntegersAreUniform) {
    RandomGeneratorMersenne generator(2024u);
    const std::uint32_t max = 6;
    // The bound is inclusive, so max = 6 needs seven counters, each expecting 10000 of the 70000
    // draws.
    std::vector<int> counts(max + 1);
    const int draws = 70000;
    for (int i = 0; i < draws; ++i)
        ++counts[generator.getInteger(max)];
    double chiSquare = 0;
    const double expected = draws / 7.0;
    for (int count : counts)
        chiSquare += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chiSquare, 22.46);
}

TEST(RandomGeneratorMersenne, BoolsAtTheExtremes) {
    RandomGeneratorMersenne generator(99u);
    // Scalars can be exactly 0 or 1, so probabilities 0 and 1 are where a comparison of the wrong
    // strictness would show. Every draw at those two settings has to be right, while the fair coin
    // is judged only by its count.
    int trueAtZero = 0, halves = 0;
    for (int i = 0; i < 10000; ++i) {
        EXPECT_TRUE(generator.getBool(1.0));
        trueAtZero += generator.getBool(0.0);
        halves += generator.getBool();
    }
    EXPECT_EQ(trueAtZero, 0);
    // Binomial(10000, 0.5): sigma 50, five sigma either side.
    EXPECT_NEAR(halves, 5000, 250);
}

TEST(RandomGeneratorMersenne, NormalValuesHaveTheirMeanAndDeviation) {
    RandomGeneratorMersenne generator(7u);
    const int n = 100000;
    double sum = 0, sumSquares = 0;
    for (int i = 0; i < n; ++i) {
        const double value = generator.getScalarNormal(3.0, 2.0);
        sum += value;
        sumSquares += value * value;
    }
    const double mean = sum / n;
    // The variance is the mean of the squares minus the square of the mean. With n = 100000 the
    // tolerances below come to about 0.032 for the mean and 0.089 for the variance.
    const double variance = sumSquares / n - mean * mean;
    // Standard errors: 2/sqrt(n) for the mean, 4*sqrt(2/n) for the variance; five of each.
    EXPECT_NEAR(mean, 3.0, 5 * 2.0 / std::sqrt(n));
    EXPECT_NEAR(variance, 4.0, 5 * 4.0 * std::sqrt(2.0 / n));
}

// The calls must stay in this order, because the result includes a counter that goes up by one per
// call. Each argument is hashed byte by byte, multiplying by 257 before adding the next byte, so a
// 1 in the lowest of eight bytes is multiplied seven more times and one in the second byte six
// times.
TEST(RandomNumberGenerator, ClockHashMixesBytesAndDiffersPerCall) {
    const std::uint32_t h1OfOne = 588580609u; // 257^7 mod 2^32
    // Two zero arguments hash to zero, so this call returns the counter itself. Reading it here
    // keeps the test independent of how many calls came earlier in the process.
    const std::uint32_t first = Vorel::RandomNumberGenerator::hash(0, 0);
    const std::uint32_t second = Vorel::RandomNumberGenerator::hash(1, 0);
    const std::uint32_t third = Vorel::RandomNumberGenerator::hash(0, 2);
    const std::uint32_t differ = first;
    EXPECT_EQ(second, h1OfOne + differ + 1);
    // The first argument's hash is added to the counter and the second's is XORed in afterwards,
    // so the order of the arguments matters.
    EXPECT_EQ(third, (differ + 2) ^ (2 * h1OfOne));
    const std::uint32_t h1OfSecondByte = 336528897u; // 257^6 mod 2^32
    EXPECT_EQ(Vorel::RandomNumberGenerator::hash(0x0100, 0), h1OfSecondByte + differ + 3);
}

TEST(RandomGeneratorSobol, MatchesTheCheckSequence) {
    // With two dimensions the values come in pairs, one point after another: (0.3984375,
    // 0.4453125) is the first point delivered.
    const double expected[] = {0.3984375, 0.4453125, 0.8984375, 0.9453125, 0.1484375, 0.6953125};
    RandomGeneratorSobol zero(0u, 2);
    RandomGeneratorSobol four(4u, 2);
    for (double value : expected) {
        EXPECT_EQ(zero.getScalar(), value);
        // Seed 4 shifts both coordinates by 2^-30. All these values are exact binary fractions, so
        // equality needs no tolerance.
        EXPECT_EQ(four.getScalar(), value + std::ldexp(1.0, -30));
    }
}

// Gray-code Sobol points with indices in an aligned block of 2^m put exactly one coordinate in
// each interval of width 2^-m, in every dimension; the first delivered point has index 64.
TEST(RandomGeneratorSobol, EveryDimensionIsStratified) {
    for (int dimensions = 1; dimensions <= 6; ++dimensions) {
        // A non-zero seed shows that the seed's shift keeps the stratification, which the
        // unshifted sequence alone would not prove.
        RandomGeneratorSobol generator(0x5A5A5A5Au, dimensions);
        std::vector<std::set<int>> bins(dimensions);
        for (int point = 0; point < 64; ++point)
            for (int k = 0; k < dimensions; ++k) {
                const double value = generator.getScalar();
                ASSERT_GE(value, 0.0);
                ASSERT_LT(value, 1.0);
                // The top six bits of a value select one of 64 bins, 0.3984375 falling into bin
                // 25. A set keeps distinct bins only, so 64 entries after 64 points mean that no
                // bin was hit twice or missed.
                bins[k].insert(int(value * 64));
            }
        for (int k = 0; k < dimensions; ++k)
            EXPECT_EQ(bins[k].size(), 64u) << dimensions << " dimensions, dimension " << k + 1;
    }
}

TEST(RandomGeneratorSobol, CopiesAndRandomAccessAgreeWithSequentialReading) {
    RandomGeneratorSobol original(17u, 2);
    std::vector<double> sequential;
    for (int i = 0; i < 6000; ++i)
        sequential.push_back(original.getScalar());

    RandomGeneratorSobol fresh(17u, 2);
    // The copy is taken before any draw, so both objects stand at position 0 while sharing one
    // block of stored values. Each must keep its own position.
    RandomGeneratorSobol copy = fresh;
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(copy.getScalar(), sequential[i]) << i;
    // The copy moved the shared block to position 4096; the original still starts at 0.
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(fresh.getScalar(), sequential[i]) << i;
    // The copy goes on at 5000 although the other generator has meanwhile pulled the shared block
    // back to the start, so it has to notice that the block is no longer its own and load it
    // again.
    for (int i = 5000; i < 6000; ++i)
        ASSERT_EQ(copy.getScalar(), sequential[i]) << i;
}

TEST(RandomGeneratorSobol, DerivedDrawsAndReseeding) {
    RandomGeneratorSobol generator(0u, 2);
    // The value is scaled by the bound itself and truncated: 0.3984375 * 10 = 3.98 gives 3, where
    // scaling by 11 would give 4. Each check here uses up the next value of the sequence, so their
    // order matters.
    EXPECT_EQ(generator.getInteger(10u), 3u); // 0.3984375
    EXPECT_EQ(generator.getInteger(), std::uint32_t(0.4453125 * 4294967295.0));
    EXPECT_EQ(generator.getScalar(2.0), 2 * 0.8984375);
    EXPECT_FALSE(generator.getBool(0.9)); // 0.9453125
    EXPECT_TRUE(generator.getBool());     // 0.1484375
    // Reseeding also goes back to the first delivered point, not merely to another shift at the
    // current position.
    generator.seed(0u);
    EXPECT_EQ(generator.getScalar(), 0.3984375);
    // The number of dimensions must lie between 1 and 6. Both neighbours of that range are refused
    // at construction.
    EXPECT_THROW(RandomGeneratorSobol(0u, 7), std::invalid_argument);
    EXPECT_THROW(RandomGeneratorSobol(0u, 0), std::invalid_argument);
}

// Mirrors the base-b digits of the index at the radix point, lowest digit first. Index 64 in base
// 3 is 2101, which becomes 1/3 + 0/9 + 1/27 + 2/81 = 32/81, about 0.395. Index 0 gives 0.
double RadicalInverse(unsigned index, unsigned base) {
    double result = 0, scale = 1.0 / base;
    for (; index > 0; index /= base, scale /= base)
        result += (index % base) * scale;
    return result;
}

TEST(RandomGeneratorHalton, SeedZeroGivesTheRadicalInversesFromIndex64) {
    // Three dimensions use the bases 2, 3 and 5 in that order, one value per call, so the base
    // loop must be the inner one. Thirds and fifths have no exact binary form, hence the
    // tolerance.
    RandomGeneratorHalton generator(0u, 3);
    for (unsigned index = 64; index < 400; ++index)
        for (unsigned base : {2u, 3u, 5u})
            ASSERT_NEAR(generator.getScalar(), RadicalInverse(index, base), 1e-9)
                << "index " << index << " base " << base;
}

TEST(RandomGeneratorHalton, LargestSeedDoesNotHang) {
    // The largest 32-bit seed puts the generator at the end of its seed range. Reaching the end of
    // the loop is itself part of the check.
    RandomGeneratorHalton generator(4294967295u, 2);
    for (int i = 0; i < 100; ++i) {
        const double value = generator.getScalar();
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 1.0);
    }
    EXPECT_THROW(RandomGeneratorHalton(1u, 7), std::invalid_argument);
}

TEST(ThreadRandomGen, FixedSeedReseedsEachWorkerFromItsNumber) {
    Vorel::GlobalResetRandomSeeds(7u);
    const std::uint32_t offset = 89726349u;
    // A worker's seed is the global seed plus its number plus the offset. The calling thread is
    // number 0 here, so only the offset is added.
    RandomGeneratorMersenne expectedFirst(7u + offset);
    EXPECT_EQ(Vorel::GetThreadRandomGen().getInteger(), expectedFirst.getInteger());

    // The check above used up one draw of this thread, so without a second reset it would record
    // its second integer below.
    Vorel::GlobalResetRandomSeeds(7u);
    struct Draw {
        bool done = false;
        std::uint32_t mersenne = 0;
        double sobol = 0;
    };
    Vorel::OmpThreadCache<Draw> draws;
    // Dynamic scheduling promises no worker an iteration, so each one records its first draws in
    // whatever iteration it gets first, and workers that ran none are skipped afterwards. Each
    // worker writes only to its own slot, which needs no lock.
    Vorel::ParallelForDynamic(0, 10000, 1, [&](unsigned long) {
        Draw& draw = draws[Vorel::GetThreadNum()];
        if (!draw.done) {
            draw = {true, Vorel::GetThreadRandomGen().getInteger(),
                    Vorel::GetThreadSobolGen().getScalar()};
        }
    });
    for (std::size_t t = 0; t < draws.size(); ++t) {
        if (!draws[t].done)
            continue;
        SCOPED_TRACE(t);
        const std::uint32_t seed = 7u + std::uint32_t(t) + offset;
        RandomGeneratorMersenne mersenne(seed);
        RandomGeneratorSobol sobol(seed, 2);
        EXPECT_EQ(draws[t].mersenne, mersenne.getInteger());
        EXPECT_EQ(draws[t].sobol, sobol.getScalar());
    }
}

TEST(SobolTable, FixedSeedTableWrapsAtTheEnd) {
    // The table takes its seed while it is being constructed, so the setting can be cleared before
    // the first lookup and does not leak into later tests.
    Vorel::Globals::randomSeed = 0u;
    const Vorel::SobolTable table;
    Vorel::Globals::randomSeed.reset();

    const auto first = table.Get(0, 0);
    EXPECT_EQ(first.first, 0.3984375f - 0.5f);
    EXPECT_EQ(first.second, 0.4453125f - 0.5f);
    // The two arguments are added modulo 65536: 65535 + 1 returns to entry 0, and 65000 + 1000
    // gives 464. Entries are the two-dimensional Sobol points moved by -0.5 to centre them on
    // zero.
    EXPECT_EQ(table.Get(65535, 1), first);
    EXPECT_EQ(table.Get(1, 1), (std::pair<float, float>(0.1484375f - 0.5f, 0.6953125f - 0.5f)));
    EXPECT_EQ(table.Get(65000, 1000), table.Get(0, 464));
    // The counter is wider than 16 bits because a 16-bit one would wrap to 0 before reaching 65536
    // and never end the loop. The upper bound is inclusive since a value just below 1 can round up
    // to 1 as a float.
    for (std::uint32_t i = 0; i < Vorel::SobolTable::Size; ++i) {
        const auto [x, y] = table.Get(0, std::uint16_t(i));
        ASSERT_GE(x, -0.5f);
        ASSERT_LE(x, 0.5f);
        ASSERT_GE(y, -0.5f);
        ASSERT_LE(y, 0.5f);
    }
}

} // namespace

// Batches deliver what one call after another would, across the store's 1024-value blocks and
// after a copy has moved the shared block elsewhere.
TEST(RandomGeneratorSobol, BatchesReadTheValuesOneCallAfterAnotherWould) {
    // Three dimensions do not divide 1024, so block borders fall in the middle of a point, as do
    // the ends of several batches.
    RandomGeneratorSobol original(17u, 3);
    std::vector<double> sequential;
    for (int i = 0; i < 6000; ++i)
        sequential.push_back(original.getScalar());

    RandomGeneratorSobol batched(17u, 3);
    RandomGeneratorSobol copy = batched;
    std::size_t read = 0;
    // The sizes cover a single value, a batch within a block, a full block's length started off
    // its border, and one spanning several borders. They add up to 4044, which leaves reference
    // values for the final single read.
    for (const std::size_t size : {std::size_t(1), std::size_t(16), std::size_t(1000),
                                   std::size_t(1024), std::size_t(3), std::size_t(2000)}) {
        // The copy moves 700 values further before each batch, so the shared block may hold
        // another range when the batch starts.
        for (int i = 0; i < 700; ++i)
            copy.getScalar();
        // One extra element holds -1, a value the generator cannot deliver, so a write past the
        // end shows up.
        std::vector<double> values(size + 1, -1.0);
        batched.getScalars(values.data(), size);
        for (std::size_t k = 0; k < size; ++k)
            ASSERT_EQ(values[k], sequential[read + k]) << "value " << read + k;
        EXPECT_EQ(values[size], -1.0) << "nothing past the batch is written";
        read += size;
    }
    EXPECT_EQ(batched.getScalar(), sequential[read]) << "single reads go on after the batches";
}
