/*
 * Checks the packing of a direction into one 32-bit word and its way back to a vector. The helpers
 * split a word into two 15-bit fields and the sign of z, so that tests can pin the exact layout;
 * other tests compare the unpacked vector with the normalised input. Length is dropped in packing,
 * and input without a usable direction gives the word for straight up.
 */
#include "core/NormalizedVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Vorel::NormalizedVector;
using Vorel::Vector;

std::uint32_t FieldX(std::uint32_t word) {
    return word & 0x7FFF;
}
std::uint32_t FieldY(std::uint32_t word) {
    return (word >> 15) & 0x7FFF;
}
// The top bit is set for z above 0 and clear for z of 0 or less; bit 30 between it and the y field
// is unused and expected to be 0.
bool IsZPositive(std::uint32_t word) {
    return (word >> 31) != 0;
}

TEST(NormalizedVector, PacksStraightUp) {
    const std::uint32_t word = NormalizedVector(Vector(0, 0, 2)).GetWord();
    // A component from -1 to 1 maps to 0 to 32767, so 0 falls on 16383.5 and is cut to 16383. It
    // comes back as about -0.00003, hence the tolerance of 1e-4 below.
    EXPECT_EQ(FieldX(word), 16383u);
    EXPECT_EQ(FieldY(word), 16383u);
    EXPECT_TRUE(IsZPositive(word));
    EXPECT_EQ(word & 0x40000000u, 0u);
    const Vector up = NormalizedVector(Vector(0, 0, 2)).GetVector();
    EXPECT_NEAR(up.x, 0.0f, 1e-4f);
    EXPECT_NEAR(up.y, 0.0f, 1e-4f);
    EXPECT_NEAR(up.z, 1.0f, 1e-6f);
}

TEST(NormalizedVector, FieldsAtTheExtremes) {
    struct Case {
        Vector v;
        std::uint32_t x, y;
        bool isZPositive;
    };
    // The square of 1e-30f underflows to 0 in float, yet the last case must still pack with a
    // positive z.
    const Case cases[] = {{{1, 0, 0}, 32767, 16383, false},
                          {{-1, 0, 0}, 0, 16383, false},
                          {{0, 3, 0}, 16383, 32767, false},
                          {{0, 0, -5}, 16383, 16383, false},
                          {{0, 0, 1e-30f}, 16383, 16383, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.v);
        const std::uint32_t word = NormalizedVector(c.v).GetWord();
        EXPECT_EQ(FieldX(word), c.x);
        EXPECT_EQ(FieldY(word), c.y);
        EXPECT_EQ(IsZPositive(word), c.isZPositive);
        EXPECT_EQ(word & 0x40000000u, 0u);
    }
}

TEST(NormalizedVector, DegenerateInputPacksAsUp) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::uint32_t up = NormalizedVector(Vector(0, 0, 1)).GetWord();
    for (const Vector& v :
         {Vector(nan, 0, 0), Vector(0, 0, nan), Vector(0, 0, 0), Vector(inf, 1, 1)}) {
        SCOPED_TRACE(::testing::Message() << v);
        EXPECT_EQ(NormalizedVector(v).GetWord(), up);
    }
}

TEST(NormalizedVector, RoundTripKeepsDirectionAndZSign) {
    // x and y come back within one quantisation step (2/32767); z is rebuilt from them, so its
    // error grows near the horizon and the directions here stay away from it.
    const Vector directions[] = {{0.3f, -0.4f, 0.866f},    {-0.7f, 0.1f, -0.707f},
                                 {0.577f, 0.577f, 0.577f}, {0.1f, 0.2f, -0.97f},
                                 {-0.5f, -0.5f, 0.5f},     {0.9f, 0, -0.4f}};
    const float step = 2.0f / 32767;
    for (const Vector& d : directions) {
        SCOPED_TRACE(::testing::Message() << d);
        const Vector unit = Vorel::Normalize(d);
        const Vector back = NormalizedVector(d * 3.0f).GetVector();
        EXPECT_NEAR(back.x, unit.x, step);
        EXPECT_NEAR(back.y, unit.y, step);
        EXPECT_NEAR(back.z, unit.z, 2e-3f);
        EXPECT_NEAR(Vorel::Length(back), 1.0f, 1e-3f);
    }
}

TEST(NormalizedVector, ZeroZComesBackNegative) {
    const Vector back = NormalizedVector(Vector(0.6f, 0.8f, 0)).GetVector();
    // With z exactly 0 the sign bit is clear, so the rebuilt z carries a minus sign. Cutting 0.6
    // and 0.8 to their fields leaves 1 - x*x - y*y at about 0.00007, whose root is about 0.0086,
    // just inside the tolerance.
    EXPECT_LE(back.z, 0.0f);
    EXPECT_NEAR(back.z, 0.0f, 1e-2f);
}

} // namespace
