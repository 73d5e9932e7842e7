#include "core/Float4.h"

#include <gtest/gtest.h>

#include <cfloat>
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
