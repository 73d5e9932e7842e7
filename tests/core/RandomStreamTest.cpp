#include "core/RandomStream.h"

#include "core/Parallel.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomGeneratorSobol.h"
#include "core/Team.h"
#include "core/ThreadRandomGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace {

using Vorel::RandomStream;
using Vorel::SobolStream;

std::vector<std::uint32_t> Integers(RandomStream stream, int count) {
    std::vector<std::uint32_t> values;
    for (int i = 0; i < count; ++i)
        values.push_back(stream.getInteger());
    return values;
}

// A stream is fixed by its key: the seed, the domain and both indices each change it.
TEST(RandomStream, TheKeyAloneFixesTheDraws) {
    const auto reference = Integers(RandomStream(RandomStream::Key(7, 1, 100, 5)), 64);
    EXPECT_EQ(Integers(RandomStream(RandomStream::Key(7, 1, 100, 5)), 64), reference);
    struct Case {
        const char* name;
        std::uint64_t key;
    };
    const Case others[] = {{"another seed", RandomStream::Key(8, 1, 100, 5)},
                           {"another domain", RandomStream::Key(7, 2, 100, 5)},
                           {"the next first index", RandomStream::Key(7, 1, 101, 5)},
                           {"the next second index", RandomStream::Key(7, 1, 100, 6)},
                           {"the indices swapped", RandomStream::Key(7, 1, 5, 100)}};
    for (const Case& c : others) {
        const auto values = Integers(RandomStream(c.key), 64);
        int equal = 0;
        for (std::size_t i = 0; i < values.size(); ++i)
            equal += values[i] == reference[i];
        EXPECT_EQ(equal, 0) << c.name;
    }
}

// Ranges as RandomGeneratorMersenne gives them, and uniform integers: chi-square over 16 bins
// of 16,000 draws has 15 degrees of freedom; 37.7 is its 0.1 % point.
TEST(RandomStream, DrawsAreUniformInTheMersenneRanges) {
    RandomStream stream(RandomStream::Key(3, 9, 1));
    int counts[16] = {};
    for (int i = 0; i < 16000; ++i) {
        const std::uint32_t value = stream.getInteger(15);
        ASSERT_LE(value, 15u);
        ++counts[value];
    }
    double chiSquare = 0;
    for (int count : counts)
        chiSquare += (count - 1000.0) * (count - 1000.0) / 1000.0;
    EXPECT_LT(chiSquare, 37.7);
    for (int i = 0; i < 1000; ++i) {
        const double value = stream.getScalar();
        ASSERT_GE(value, 0.0);
        ASSERT_LE(value, 1.0);
    }
    EXPECT_FALSE(stream.getBool(0.0));
    EXPECT_TRUE(stream.getBool(1.0));
    EXPECT_EQ(stream.Dimension(), 16000u + 1000u + 2u) << "a draw is one dimension";
}

std::uint32_t Bits30(double value) {
    return std::uint32_t(std::ldexp(value, 30));
}

// Point i of a Sobol stream, XORed with its point 0, is point i of the unshifted sequence: the
// sequential Gray-code generator delivers that point after skipping 64 from seed 0.
TEST(SobolStream, ItsPointsAreTheSobolSequenceShiftedByTheKey) {
    SobolStream stream(RandomStream::Key(11, 2, 40));
    std::vector<std::uint32_t> values;
    for (int i = 0; i < 2 * 96; ++i)
        values.push_back(Bits30(stream.getScalar()));
    EXPECT_NE(values[0] | values[1], 0u) << "the key shifts the points";
    Vorel::RandomGeneratorSobol reference(0u, 2);
    for (int i = 2 * 64; i < 2 * 96; ++i)
        EXPECT_EQ(values[i] ^ values[i % 2], Bits30(reference.getScalar())) << "value " << i;
}

// The first 16 points of any shift form a (0, 4, 2)-net: one point in each of the 16 boxes of
// every shape 1 x 1/16, 1/2 x 1/8, ... 1/16 x 1.
TEST(SobolStream, TheFirstPointsOfEveryKeyAreStratifiedInBoxes) {
    for (std::uint64_t task = 0; task < 20; ++task) {
        SCOPED_TRACE(task);
        SobolStream stream(RandomStream::Key(5, 3, task));
        std::vector<std::pair<double, double>> points;
        for (int i = 0; i < 16; ++i) {
            const double u = stream.getScalar();
            points.emplace_back(u, stream.getScalar());
        }
        for (int columns = 1; columns <= 16; columns *= 2) {
            const int rows = 16 / columns;
            std::set<int> boxes;
            for (const auto& [u, v] : points)
                boxes.insert(int(u * columns) * rows + int(v * rows));
            EXPECT_EQ(boxes.size(), 16u) << columns << " columns";
        }
    }
}

// Inside a scope the thread's generators are the key's streams; scopes nest, and leaving the
// last one gives the worker its own generator back where it was.
TEST(ThreadRandomGen, ScopedStreamsReplaceTheThreadsGeneratorsAndNest) {
    Vorel::GlobalResetRandomSeeds(7u);
    EXPECT_EQ(Vorel::GetRandomStreamSeed(), 7u);
    Vorel::RandomGeneratorMersenne own(7u + 89726349u);
    const std::uint64_t outerKey = RandomStream::Key(7, 1, 2), innerKey = RandomStream::Key(7, 1, 3);
    RandomStream outer(outerKey), inner(innerKey);
    SobolStream outerSobol(outerKey);
    EXPECT_EQ(Vorel::GetThreadRandomGen().getInteger(), own.getInteger());
    {
        const Vorel::ScopedRandomStreams first(outerKey);
        EXPECT_EQ(Vorel::GetThreadRandomGen().getInteger(), outer.getInteger());
        EXPECT_EQ(Vorel::GetThreadSobolGen().getScalar(), outerSobol.getScalar());
        {
            const Vorel::ScopedRandomStreams second(innerKey);
            EXPECT_EQ(Vorel::GetThreadRandomGen().getInteger(), inner.getInteger());
        }
        EXPECT_EQ(Vorel::GetThreadRandomGen().getInteger(), outer.getInteger());
        EXPECT_EQ(Vorel::GetThreadSobolGen().getScalar(), outerSobol.getScalar());
    }
    EXPECT_EQ(Vorel::GetThreadRandomGen().getInteger(), own.getInteger());
}

// Tasks keyed by their index draw the same numbers whichever worker runs them.
TEST(ThreadRandomGen, KeyedTasksDrawTheSameOnAnyTeam) {
    const auto run = [](unsigned long workers) {
        Vorel::Team team(workers);
        const Vorel::ScopedLoopTeam scope(team);
        std::vector<double> draws(200);
        Vorel::ParallelForDynamic(0, draws.size(), 1, [&](unsigned long task) {
            const Vorel::ScopedRandomStreams streams(RandomStream::Key(9, 4, task));
            draws[task] = Vorel::GetThreadRandomGen().getScalar() +
                          Vorel::GetThreadSobolGen().getScalar();
        });
        return draws;
    };
    const std::vector<double> one = run(1);
    EXPECT_EQ(run(Vorel::GetMaxThreads()), one);
}

} // namespace
