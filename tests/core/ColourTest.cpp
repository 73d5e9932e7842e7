/*
 * Covers the colour value types: arithmetic and ordering of the float colour, packing of the 8-bit
 * colour, conversion to and from HSV and HSL, and the compact RGB and grey slots. Most HSV and HSL
 * cases convert from RGB, check the components and convert back, so both directions are tied
 * together. The slot tests show what is lost when a full colour is stored in fewer floats and
 * expanded again.
 */
#include "core/Colour.h"
#include "core/Colour8.h"
#include "core/ColourHSL.h"
#include "core/ColourHSV.h"
#include "core/ColourR32G32B32.h"
#include "core/R32Colour.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Vorel::Colour;
using Vorel::ColourHSL;
using Vorel::ColourHSV;

// A tolerance of 0 asks for equal values, which some callers below use where no rounding may
// occur.
void ExpectNear(const Colour& actual, const Colour& expected, float tolerance) {
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
    EXPECT_NEAR(actual.a, expected.a, tolerance);
}

TEST(Colour, ConstructorsAndAlphaOfArithmetic) {
    EXPECT_EQ(Colour(), Colour(0, 0, 0, 1));
    EXPECT_EQ(Colour(0.5f), Colour(0.5f, 0.5f, 0.5f, 1));
    // The two alphas differ so that the results show whose alpha survives: it is the left
    // operand's, for each operator between colours. Alpha itself is never added, subtracted,
    // multiplied or divided.
    const Colour x(1, 2, 3, 0.5f);
    const Colour y(4, 4, 4, 0.25f);
    EXPECT_EQ(x + y, Colour(5, 6, 7, 0.5f));
    EXPECT_EQ(y - x, Colour(3, 2, 1, 0.25f));
    EXPECT_EQ(x * y, Colour(4, 8, 12, 0.5f));
    EXPECT_EQ(x / y, Colour(0.25f, 0.5f, 0.75f, 0.5f));
    EXPECT_EQ(x * 2.0f, Colour(2, 4, 6, 0.5f));
    EXPECT_EQ(x - 1.0f, Colour(0, 1, 2, 0.5f));
    // Unbounded: nothing clamps.
    EXPECT_EQ(Colour(-1, 0, 100, 1) * 10.0f, Colour(-10, 0, 1000, 1));
}

TEST(Colour, Comparisons) {
    EXPECT_NE(Colour(1, 1, 1, 1), Colour(1, 1, 1, 0.5f));
    // Ordering is decided by red first, although green and blue are larger on the left. Alpha
    // breaks the tie in the next check.
    EXPECT_LT(Colour(0, 5, 5, 1), Colour(1, 0, 0, 1));
    EXPECT_LT(Colour(1, 1, 1, 0.5f), Colour(1, 1, 1, 1));
    EXPECT_GE(Colour(1, 1, 1, 1), Colour(1, 1, 1, 1));
    // The order must be strict, as sorted containers require: a colour is not less than its equal.
    EXPECT_FALSE(Colour(1, 1, 1, 1) < Colour(1, 1, 1, 1));
    // Equal colours must hash alike, or lookups in hashed containers would miss them.
    EXPECT_EQ(Vorel::hash_value(Colour(0.1f, 0.2f, 0.3f, 1)),
              Vorel::hash_value(Colour(0.1f, 0.2f, 0.3f, 1)));
}

TEST(Colour8, PackingAndConversion) {
    // Red sits in the highest byte and alpha in the lowest.
    EXPECT_EQ(Vorel::Colour8(0x12, 0x34, 0x56, 0x78).word, 0x12345678u);
    EXPECT_EQ(Vorel::GetColourFromColour8(Vorel::Colour8(255, 0, 0, 128)),
              Colour(1, 0, 0, 128.0f / 255.0f));
    // The word reads as red 0x00, green 0xFF, blue 0x33 and alpha 0xFF; 0x33 is 51, and 51 / 255 =
    // 0.2.
    EXPECT_EQ(Vorel::GetColourFromColour8(Vorel::Colour8(0x00FF33FFu)), Colour(0, 1, 0.2f, 1));
}

TEST(ColourHSV, FromRgb) {
    struct Case {
        const char* name;
        Colour rgb;
        float h, s, v;
    };
    // Hue is a fraction of a full turn. For steel blue the largest channel is 0.6 and the spread
    // 0.4, so saturation is 0.4 / 0.6 and hue (4 + (0.2 - 0.4) / 0.4) / 6 = 7/12. Dark rose gives
    // (0.1 - 0.3) / 0.4 / 6 = -1/12, which wraps to 11/12. Black and grey have no spread, so their
    // hue is set to 0.
    const Case cases[] = {{"red", {1, 0, 0, 1}, 0, 1, 1},
                          {"yellow", {1, 1, 0, 1}, 1 / 6.0f, 1, 1},
                          {"green", {0, 1, 0, 1}, 1 / 3.0f, 1, 1},
                          {"cyan", {0, 1, 1, 1}, 0.5f, 1, 1},
                          {"blue", {0, 0, 1, 1}, 2 / 3.0f, 1, 1},
                          {"magenta", {1, 0, 1, 1}, 5 / 6.0f, 1, 1},
                          {"steel blue", {0.2f, 0.4f, 0.6f, 1}, 7 / 12.0f, 2 / 3.0f, 0.6f},
                          {"dark rose", {0.5f, 0.1f, 0.3f, 1}, 11 / 12.0f, 0.8f, 0.5f},
                          {"black", {0, 0, 0, 1}, 0, 0, 0},
                          {"grey", {0.4f, 0.4f, 0.4f, 0.2f}, 0, 0, 0.4f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ColourHSV hsv(c.rgb);
        EXPECT_NEAR(hsv.hue, c.h, 1e-6f);
        // Hue stays in the half-open range from 0 to 1, so red has one representation, 0 and not
        // 1.
        EXPECT_GE(hsv.hue, 0.0f);
        EXPECT_LT(hsv.hue, 1.0f);
        EXPECT_NEAR(hsv.saturation, c.s, 1e-6f);
        EXPECT_NEAR(hsv.value, c.v, 1e-6f);
        // Back again, with alpha 1 whatever the input's alpha.
        ExpectNear(Colour(hsv), Colour(c.rgb.r, c.rgb.g, c.rgb.b, 1), 1e-6f);
    }
}

TEST(ColourHSV, ToRgbWrapsHue) {
    ExpectNear(Colour(ColourHSV(1.0f, 1, 1)), Colour(1, 0, 0, 1), 0);
    ExpectNear(Colour(ColourHSV(2.5f, 1, 1)), Colour(0, 1, 1, 1), 1e-6f);
    ExpectNear(Colour(ColourHSV(-0.25f, 1, 1)), Colour(ColourHSV(0.75f, 1, 1)), 1e-6f);
    // 0.25 * 6 = 1.5, halfway through the second sector. Green holds the value 0.8, blue falls to
    // 0.8 * (1 - 0.5) = 0.4, and red is halfway between at 0.6.
    ExpectNear(Colour(ColourHSV(0.25f, 0.5f, 0.8f)), Colour(0.6f, 0.8f, 0.4f, 1), 1e-6f);
    // The largest float below 1 must not run past the last sector.
    const Colour nearlyRed(ColourHSV(std::nextafter(1.0f, 0.0f), 1, 1));
    EXPECT_TRUE(std::isfinite(nearlyRed.r) && std::isfinite(nearlyRed.g) &&
                std::isfinite(nearlyRed.b));
    ExpectNear(nearlyRed, Colour(1, 0, 0, 1), 1e-5f);
}

TEST(ColourHSL, FromRgb) {
    struct Case {
        const char* name;
        Colour rgb;
        float h, s, l;
    };
    // Lightness is the mean of the largest and smallest channel, and saturation depends on which
    // half it lies in. Steel blue, at 0.4, uses 0.4 / (0.6 + 0.2) = 0.5; pale yellow, at 0.7, uses
    // 0.4 / (2 - 0.9 - 0.5) = 2/3.
    const Case cases[] = {{"red", {1, 0, 0, 1}, 0, 1, 0.5f},
                          {"green", {0, 1, 0, 1}, 1 / 3.0f, 1, 0.5f},
                          {"blue", {0, 0, 1, 1}, 2 / 3.0f, 1, 0.5f},
                          {"magenta", {1, 0, 1, 1}, 5 / 6.0f, 1, 0.5f},
                          {"steel blue", {0.2f, 0.4f, 0.6f, 1}, 7 / 12.0f, 0.5f, 0.4f},
                          {"pale yellow", {0.9f, 0.9f, 0.5f, 1}, 1 / 6.0f, 2 / 3.0f, 0.7f},
                          {"grey", {0.3f, 0.3f, 0.3f, 1}, 0, 0, 0.3f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ColourHSL hsl(c.rgb);
        EXPECT_NEAR(hsl.hue, c.h, 1e-6f);
        EXPECT_NEAR(hsl.saturation, c.s, 1e-6f);
        EXPECT_NEAR(hsl.lightness, c.l, 1e-6f);
        ExpectNear(Colour(hsl), c.rgb, 1e-6f);
    }
}

TEST(ColourHSL, ClampsSaturationAndWrapsHue) {
    // Out-of-range input: d / (max + min) = 3 / 1 before the clamp.
    EXPECT_EQ(ColourHSL(Colour(2, -1, 0, 1)).saturation, 1.0f);
    // Hues a whole turn apart must give the same colour, also when negative. For -0.9 in the next
    // check, an offset of -1/3 reaches about -1.23, and adding 1 once still leaves it negative.
    ExpectNear(Colour(ColourHSL(-0.25f, 0.6f, 0.4f)), Colour(ColourHSL(0.75f, 0.6f, 0.4f)), 1e-6f);
    // Below -2/3 a single wrap of the channel offsets is not enough.
    ExpectNear(Colour(ColourHSL(-0.9f, 0.6f, 0.4f)), Colour(ColourHSL(0.1f, 0.6f, 0.4f)), 1e-6f);
    // Without saturation the hue has no effect, and each channel equals the lightness exactly.
    ExpectNear(Colour(ColourHSL(0.3f, 0, 0.25f)), Colour(0.25f, 0.25f, 0.25f, 1), 0);
}

TEST(ColourSlots, RgbAndGrey) {
    Vorel::ColourR32G32B32 rgb;
    EXPECT_EQ(rgb.CreateColour(), Colour(0, 0, 0, 1));
    // The slot has no alpha, so 0.1 is dropped and reading back gives 1. Multiplying yields (1, 2,
    // 1) and adding ones yields (2, 3, 2).
    rgb = Colour(0.5f, 1, 2, 0.1f);
    rgb *= Colour(2, 2, 0.5f, 0);
    rgb += Vorel::ColourR32G32B32(1, 1, 1);
    EXPECT_EQ(rgb.CreateColour(), Colour(2, 3, 2, 1));
    rgb /= 2.0f;
    EXPECT_EQ(rgb.CreateColour(), Colour(1, 1.5f, 1, 1));
    rgb = 0.25f;
    EXPECT_EQ(rgb.CreateColour(), Colour(0.25f, 0.25f, 0.25f, 1));

    Vorel::R32Colour grey;
    EXPECT_EQ(grey.GetValue(), 0.0f);
    // A grey slot takes only red from a colour, also when adding: 0.2 + 0.3 = 0.5, doubled to 1.
    grey = Colour(0.2f, 0.7f, 0.9f, 1);
    EXPECT_EQ(grey.GetValue(), 0.2f);
    grey += Colour(0.3f, 5, 5, 5);
    grey *= 2.0f;
    EXPECT_EQ(grey.CreateColour(), Colour(1, 1, 1, 1));
}

TEST(ColourSlots, MaxTakesFirstOnTies) {
    const Colour m =
        Vorel::Max(Vorel::ColourR32G32B32(1, -2, 0.0f), Vorel::ColourR32G32B32(0.5f, 3, -0.0f));
    // Equality treats 0 and -0 as the same, so only the sign bit tells which operand was returned
    // for blue.
    EXPECT_EQ(m, Colour(1, 3, 0, 1));
    EXPECT_FALSE(std::signbit(m.b));
    EXPECT_TRUE(std::signbit(
        Vorel::Max(Vorel::ColourR32G32B32(0, 0, -0.0f), Vorel::ColourR32G32B32(0, 0, 0.0f)).b));
}

} // namespace
