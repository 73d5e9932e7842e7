/*
 * Reads curves at positions from 0 to 1, both interpolated and stepped, and checks that odd inputs
 * still land on a valid entry. The last test looks at the split into index and fraction.
 */
#include "core/CurveTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Vorel::CurveTable;

const float Inf = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(CurveTable, LerpAndStep) {
    const CurveTable ramp({0.0f, 1.0f});
    const CurveTable steps({0.0f, 0.5f, 2.0f});
    struct Case {
        const char* what;
        // A reference, so the curves must outlive the cases; both are locals declared before the
        // array.
        const CurveTable& table;
        float x;
        float lerp;
        float step;
    };
    // Positions scale by the entry count less one. With three entries 0.75 becomes 1.5, halfway
    // between 0.5 and 2, so interpolation gives 1.25 while stepping keeps the lower entry, 0.5.
    const Case cases[] = {
        {"quarter of a ramp", ramp, 0.25f, 0.25f, 0.0f},
        {"above 1 gives the last entry", ramp, 2.0f, 1.0f, 1.0f},
        {"below 0 gives the first entry", ramp, -1.0f, 0.0f, 0.0f},
        {"exactly 1", ramp, 1.0f, 1.0f, 1.0f},
        {"between the second and third entry", steps, 0.75f, 1.25f, 0.5f},
        {"on the middle entry", steps, 0.5f, 0.5f, 0.5f},
        {"NaN reads the first entry", steps, NaN, 0.0f, 0.0f},
        {"infinity reads the last entry", steps, Inf, 2.0f, 2.0f},
        {"minus infinity reads the first entry", steps, -Inf, 0.0f, 0.0f},
        {"huge input reads the last entry", steps, 1e30f, 2.0f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(c.table.GetValueLerp(c.x), c.lerp);
        EXPECT_FLOAT_EQ(c.table.GetValueStep(c.x), c.step);
    }
}

TEST(CurveTable, EmptyAndSingleEntry) {
    // With no entries there is nothing to clamp to, so the result is 0.
    const CurveTable empty;
    EXPECT_EQ(empty.GetValueLerp(0.5f), 0.0f);
    EXPECT_EQ(empty.GetValueStep(0.5f), 0.0f);
    const CurveTable one({0.7f});
    for (const float x : {-1.0f, 0.0f, 0.3f, 1.0f, 5.0f, NaN}) {
        EXPECT_FLOAT_EQ(one.GetValueLerp(x), 0.7f) << x;
        EXPECT_FLOAT_EQ(one.GetValueStep(x), 0.7f) << x;
    }
}

TEST(CurveTable, IndexSplitsThePosition) {
    const CurveTable table({0.0f, 1.0f, 2.0f, 3.0f, 4.0f});
    // 0.6 * 4 = 2.4, split into index 2 and fraction 0.4.
    const CurveTable::Position at = table.Index(0.6f);
    EXPECT_EQ(at.index, 2u);
    EXPECT_NEAR(at.fraction, 0.4f, 1e-6f);
    EXPECT_EQ(table.Index(-3.0f).index, 0u);
    // Clamping has to precede the conversion to an integer, which is undefined for a float this
    // large. The limit is the last index, 4.
    EXPECT_EQ(table.Index(1e20f).index, 4u);
}

} // namespace
