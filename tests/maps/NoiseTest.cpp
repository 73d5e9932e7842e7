/*
 * Pins the noise functions and the tables behind them to fixed results. The table checks compare
 * entries with stored values and with a replay of rand(); the noise checks then rebuild expected
 * values from those same tables, and the FBm checks rebuild theirs from PerlinNoise, so a changed
 * table entry can show up at several levels at once. Comparison is exact where both sides should
 * run the same arithmetic and approximate where the test computes the value its own way.
 */
#include "maps/Noise.h"

#include "maps/NoiseTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace Vorel::Noise;

constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(NoiseTables, PermutationAndGradientsAreTheFixedOnes) {
    const NoiseTables& t = GetNoiseTables();
    // Literal values catch a change in the seed or in the order of the draws, which the structural
    // checks below would let through: another shuffle is still a permutation.
    const int firstPerm[] = {36, 22, 305, 148, 176, 350, 405, 30};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(t.noisePerm[i], firstPerm[i]) << i;
    const float firstGrad1[] = {-0.640625f, 0.015625f, 0.630859375f, 0.244140625f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(t.noiseGrad1[i], firstGrad1[i]) << i;

    // A permutation of 0..511, repeated; gradients on the 1/512 grid, in the unit ball.
    std::vector<int> seen(512, 0);
    for (int i = 0; i < 512; ++i) {
        // ASSERT rather than EXPECT, because the value is used as an index into seen just below.
        ASSERT_GE(t.noisePerm[i], 0);
        ASSERT_LT(t.noisePerm[i], 512);
        ++seen[t.noisePerm[i]];
        EXPECT_EQ(t.noisePerm[i + 512], t.noisePerm[i]);
        EXPECT_EQ(t.noiseGrad1[i + 512], t.noiseGrad1[i]);
        // Components are multiples of 1/512, so their squares are multiples of 2^-18 and sums this
        // small are exact in a float. The comparison with 1 needs no tolerance.
        float squared2 = 0, squared3 = 0, squared4 = 0;
        for (int k = 0; k < 4; ++k) {
            const float g = t.noiseGrad4[i][k];
            // Scaling by a power of two does not round, so equality with the floor proves that g
            // is a whole number of 512ths.
            EXPECT_EQ(g * 512, std::floor(g * 512));
            EXPECT_GE(g, -1.0f);
            EXPECT_LE(g, 511.0f / 512);
            squared4 += g * g;
            EXPECT_EQ(t.noiseGrad4[i + 512][k], g);
            if (k < 3) {
                squared3 += t.noiseGrad3[i][k] * t.noiseGrad3[i][k];
                EXPECT_EQ(t.noiseGrad3[i + 512][k], t.noiseGrad3[i][k]);
            }
            if (k < 2) {
                squared2 += t.noiseGrad2[i][k] * t.noiseGrad2[i][k];
                EXPECT_EQ(t.noiseGrad2[i + 512][k], t.noiseGrad2[i][k]);
            }
        }
        EXPECT_LE(squared2, 1.0f);
        EXPECT_LE(squared3, 1.0f);
        EXPECT_LE(squared4, 1.0f);
    }
    // 512 values, each in range and each seen exactly once, make a permutation; a duplicate would
    // leave another count at 0.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 512);
}

// The tables come from a private state; they must equal what the C library's rand() gives after
// srand(548485), the sequence they are defined by.
TEST(NoiseTables, GradientsAreTheCLibrarysRandSequence) {
    // Called before the seeding so that a first build of the tables cannot fall between srand()
    // and the draws.
    GetNoiseTables();
    std::srand(548485);
    // rand() % 1024 is 0..1023, so a draw lies between -512/512 = -1 and 511/512.
    const auto draw = [] { return static_cast<float>(std::rand() % 1024 - 512) / 512.0f; };
    const NoiseTables& t = GetNoiseTables();
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(t.noiseGrad1[i], draw()) << i;
    for (int i = 0; i < 512; ++i) {
        // Pairs outside the unit disc are thrown away whole: (0.75, 0.75) gives 1.125 and costs
        // two draws, while (-1, 0) gives exactly 1 and is kept. Testing x before drawing y would
        // shift every later value.
        float x, y;
        do {
            x = draw();
            y = draw();
        } while (x * x + y * y > 1);
        ASSERT_EQ(t.noiseGrad2[i][0], x) << i;
        ASSERT_EQ(t.noiseGrad2[i][1], y) << i;
    }
}

TEST(PerlinNoise, ZeroOnTheLattice) {
    // 510 and 511 sit at the wrap of the table index; negative values and 1e6, which a float holds
    // exactly, cover the other ways of reducing a coordinate to a cell.
    for (float a : {0.0f, 1.0f, -1.0f, 7.0f, -300.0f, 510.0f, 511.0f, 1e6f}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(PerlinNoise(a), 0.0f);
        EXPECT_EQ(PerlinNoise(a, 3), 0.0f);
        EXPECT_EQ(PerlinNoise(a, -2, 5), 0.0f);
        EXPECT_EQ(PerlinNoise(a, 4, -9, 12), 0.0f);
        EXPECT_EQ(PerlinNoise(a, 4, -9, -12), 0.0f);
    }
    // Off the lattice, something.
    EXPECT_NE(PerlinNoise(0.3f, 0.6f, 0.2f, 0.7f), 0.0f);
}

TEST(PerlinNoise, OneDimensionalFormFromTheTables) {
    const NoiseTables& t = GetNoiseTables();
    // Cell 0 uses gradients at permutation entries 0 and 1; at t = 0.5 the fade is 0.5.
    const float g0 = t.noiseGrad1[t.noisePerm[0]], g1 = t.noiseGrad1[t.noisePerm[1]];
    // Each corner contributes its gradient times the signed distance from it: 0.5 from the lower
    // corner and 0.5 - 1 = -0.5 from the upper.
    EXPECT_FLOAT_EQ(PerlinNoise(0.5f), 0.5f * (g0 * 0.5f) + 0.5f * (g1 * -0.5f));
    // Cell -1 reads index 511 and its upper corner entry 512, which repeats entry 0.
    const float gm = t.noiseGrad1[t.noisePerm[511]];
    EXPECT_FLOAT_EQ(PerlinNoise(-0.5f), 0.5f * (gm * 0.5f) + 0.5f * (g0 * -0.5f));
}

TEST(PerlinNoise, OneDimensionalPeriodAndSmoothnessAtZero) {
    // The period is 511, not the table size of 512. These fractions are short in binary, so x +
    // 511 is exact and the results can be compared for equality.
    for (float x : {0.125f, 0.25f, 0.5f, 0.75f, 0.9375f})
        EXPECT_EQ(PerlinNoise(x), PerlinNoise(x + 511)) << x;
    for (float x : {0.25f, 0.5f})
        EXPECT_EQ(PerlinNoise(x), PerlinNoise(x - 511)) << x;
    // Slopes either side of a lattice point are the corner gradients. There is no seam between
    // cell -1 and cell 0, but there is one where cell 510 meets cell 511, which reads index 0.
    const NoiseTables& t = GetNoiseTables();
    // A power of two, so that 511 - h and 511 + h are exact floats and the difference quotient is
    // not spoilt by a rounded step.
    const float h = 1.0f / 4096;
    const auto slopes = [h](float x) {
        return std::pair<float, float>((PerlinNoise(x) - PerlinNoise(x - h)) / h,
                                       (PerlinNoise(x + h) - PerlinNoise(x)) / h);
    };
    const float atIndex0 = t.noiseGrad1[t.noisePerm[0]];
    const auto [leftOf0, rightOf0] = slopes(0.0f);
    EXPECT_NEAR(leftOf0, atIndex0, 0.01f);
    EXPECT_NEAR(rightOf0, atIndex0, 0.01f);
    const auto [leftOf511, rightOf511] = slopes(511.0f);
    EXPECT_NEAR(leftOf511, t.noiseGrad1[t.noisePerm[511]], 0.01f);
    EXPECT_NEAR(rightOf511, atIndex0, 0.01f);
}

TEST(PerlinNoise, FourDimensionalNegativeWIsShiftedBy1000) {
    // Adding 1000 to these values is exact (-3.75 becomes 996.25), so both calls reach the same w
    // and must agree to the last bit.
    for (float w : {-0.5f, -0.25f, -3.75f}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(PerlinNoise(0.3f, 1.7f, -2.2f, w), PerlinNoise(0.3f, 1.7f, -2.2f, w + 1000));
    }
}

TEST(PerlinNoise, NonFiniteAndHugeCoordinatesStayFinite) {
    // The finite entries lie at or beyond the range of a 32-bit int, starting with 2^31 itself.
    // They need only give a finite result, whereas NaN and the infinities must give 0.
    const float odd[] = {NaN, Inf, -Inf, 1e30f, -1e30f, 3e9f, -3e9f, 2147483648.0f};
    for (float a : odd) {
        SCOPED_TRACE(a);
        const bool finite = std::isfinite(a);
        for (float r : {PerlinNoise(a), PerlinNoise(a, 0.5f), PerlinNoise(0.5f, a, 0.5f),
                        PerlinNoise(0.5f, 0.5f, 0.5f, a), PerlinNoise(a, 0.5f, 0.5f, 0.5f)}) {
            EXPECT_TRUE(std::isfinite(r));
            if (!finite) {
                EXPECT_EQ(r, 0.0f);
            }
        }
        EXPECT_TRUE(std::isfinite(FBm(a, 0.5f, 0.5f, 0.5f, 0.5f, 8, false)));
        EXPECT_TRUE(std::isfinite(FBm(0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 8, true)));
    }
}

TEST(FBm, OctaveCounts) {
    const float x = 0.37f, y = 1.23f, z = -0.81f, w = 2.4f;
    const float first = PerlinNoise(x, y, z, w);
    // From one octave to the next x, y and z are scaled by 1.99, while w stays as it is.
    const float second = PerlinNoise(x * 1.99f, y * 1.99f, z * 1.99f, w);
    struct Case {
        float octaves;
        float expect;
    };
    // The fraction of the count fades the last octave in between 0.3 and 0.7: 1.2 is still below
    // that band and adds nothing, 1.8 is past it and adds the whole octave.
    const Case cases[] = {
        {0, 0},
        {-1, 0},
        {NaN, 0},
        {-Inf, 0},
        {1, first},
        {1.2f, first},
        {1.8f, first + 0.5f * second},
        {2, first + 0.5f * second},
        // (0.5 - 0.3) / 0.4 = 0.5, whose fade is 0.5: half the second octave.
        {1.5f, first + 0.5f * 0.5f * second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.octaves);
        EXPECT_FLOAT_EQ(FBm(x, y, z, w, 0.5f, c.octaves, false), c.expect);
    }
    EXPECT_FLOAT_EQ(FBm(x, y, z, w, 0.5f, 1, true), std::fabs(first));
    EXPECT_FLOAT_EQ(FBm(x, 0.5f, 1, false), PerlinNoise(x));
    EXPECT_FLOAT_EQ(FBm(x, y, 0.5f, 2, false),
                    PerlinNoise(x, y) + 0.5f * PerlinNoise(x * 1.99f, y * 1.99f));
    EXPECT_FLOAT_EQ(FBm(x, y, z, 0.5f, 2, false),
                    PerlinNoise(x, y, z) + 0.5f * PerlinNoise(x * 1.99f, y * 1.99f, z * 1.99f));
}

TEST(FBm, ManyOctavesAreCappedAndStayFinite) {
    // With a gain of 0.9 the 32nd octave still weighs 0.9^31, about 0.04, so dropping it is
    // visible in the result and the cap can be told apart from 31.
    const float capped = FBm(0.37f, 1.23f, -0.81f, 2.4f, 0.9f, 32, false);
    EXPECT_EQ(FBm(0.37f, 1.23f, -0.81f, 2.4f, 0.9f, 1e9f, false), capped);
    EXPECT_NE(FBm(0.37f, 1.23f, -0.81f, 2.4f, 0.9f, 31, false), capped);
    EXPECT_TRUE(std::isfinite(capped));
    // Counts from 2^31 on give nothing, as do infinite ones.
    EXPECT_EQ(FBm(0.37f, 1.23f, -0.81f, 2.4f, 0.9f, 2147483648.0f, false), 0.0f);
    EXPECT_EQ(FBm(0.37f, 1.23f, -0.81f, 2.4f, 0.9f, Inf, false), 0.0f);
}

TEST(FBm, TurbulenceIsNeverNegative) {
    std::mt19937 random(7);
    // The fixed seed repeats the same points on each run. w is drawn from the same range, so
    // negative values of it are covered, and 5.5 octaves include a half-faded sixth.
    std::uniform_real_distribution<float> where(-50, 50);
    for (int i = 0; i < 200; ++i) {
        const float x = where(random), y = where(random), z = where(random);
        EXPECT_GE(FBm(x, y, z, 0.6f, 5.5f, true), 0.0f);
        EXPECT_GE(FBm(x, y, z, where(random), 0.6f, 5.5f, true), 0.0f);
    }
}

TEST(NoiseTables, BuiltOnceWhateverThreadAsksFirst) {
    std::vector<std::thread> threads;
    // Sized up front so that each thread writes an element of its own without a lock; the elements
    // are read after the joins.
    std::vector<const NoiseTables*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = &GetNoiseTables(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const NoiseTables* tables : seen)
        EXPECT_EQ(tables, &GetNoiseTables());
}

} // namespace
