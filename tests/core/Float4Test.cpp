#include "core/Float4.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

using namespace Vorel;

// The extreme may sit in any lane; infinities count like any other value.
TEST(Float4Lanes, LowestAndHighestOfFourLanes) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Float4 lanes;
        float lowest;
        float highest;
    };
    const Case cases[] = {
        {"rising", Float4(1, 2, 3, 4), 1, 4},
        {"falling", Float4(4, 3, 2, 1), 1, 4},
        {"extremes in the middle", Float4(0, -7, 9, 0), -7, 9},
        {"all equal", Float4(2.5f, 2.5f, 2.5f, 2.5f), 2.5f, 2.5f},
        {"infinities", Float4(-inf, 0, inf, 1), -inf, inf},
        {"untouched accumulators", Float4(FLT_MAX, FLT_MAX, -3, FLT_MAX), -3, FLT_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LowestLane(c.lanes), c.lowest) << c.name;
        EXPECT_EQ(HighestLane(c.lanes), c.highest) << c.name;
    }
}

// Lane by lane the bits std::sqrt gives, so that packed code may stand in for scalar code: exact
// squares, a value that rounds, the signed zeros, the smallest subnormal, infinity and the NaN of
// a negative.
TEST(Float4Lanes, SquareRootRoundsAsTheScalarOne) {
    const float inf = std::numeric_limits<float>::infinity();
    const float in[8] = {4,   2,  0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                         inf, -1, 1e30f};
    for (int k = 0; k < 8; k += 4) {
        const Float4 root = Sqrt(Float4(in[k], in[k + 1], in[k + 2], in[k + 3]));
        for (int lane = 0; lane < 4; ++lane) {
            SCOPED_TRACE(in[k + lane]);
            const float expected = std::sqrt(in[k + lane]), got = root[lane];
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(got));
            else
                EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << got;
        }
    }
}
