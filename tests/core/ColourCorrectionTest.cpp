/*
 * Checks the sRGB transfer functions, the 8-bit decoding tables, and the gamma and pass-through
 * colour managers built on the same interface. Known inputs go through each conversion and come
 * back as linear or encoded colours, with attention to what happens to alpha, out-of-range values
 * and NaN. The last test fixes the rules for comparing managers of the same and of different
 * types.
 */
#include "core/DefaultColourCorrection.h"
#include "core/GammaColourCorrection.h"
#include "core/sRGBtoLinearConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace Vorel;
using namespace Vorel::ColourCorrection;

const float NaN = std::numeric_limits<float>::quiet_NaN();

// The tolerance is absolute and applies to each channel. A NaN result fails, because no comparison
// with NaN holds.
void ExpectColour(const Colour& c, float r, float g, float b, float a, float tolerance = 1e-6f) {
    EXPECT_NEAR(c.r, r, tolerance);
    EXPECT_NEAR(c.g, g, tolerance);
    EXPECT_NEAR(c.b, b, tolerance);
    EXPECT_NEAR(c.a, a, tolerance);
}

TEST(sRGB, TransferFunctions) {
    struct Case {
        float linear;
        float encoded;
    };
    // Reference values of IEC 61966-2-1, including both sides of the linear segment.
    const Case cases[] = {
        {0.0f, 0.0f}, {0.0031308f, 0.04045f}, {0.001f, 0.01292f}, {0.2140411f, 0.5f}, {1.0f, 1.0f}};
    // Both directions are checked from one row. On the linear segment 0.001 * 12.92 = 0.01292;
    // above it, ((0.5 + 0.055) / 1.055)^2.4 is about 0.21404.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linear);
        EXPECT_NEAR(ChannelLinearTosRGB(c.linear), c.encoded, 2e-6f);
        EXPECT_NEAR(ChannelsRGBToLinear(c.encoded), c.linear, 2e-6f);
    }
    // The curve applies to red, green and blue only; alpha comes back unchanged.
    const DefaultColourCorrection manager;
    ExpectColour(manager.sRGBToLinear(Colour(0.5f, 1.0f, 0.0f, 0.25f)), 0.2140411f, 1.0f, 0.0f,
                 0.25f);
    ExpectColour(manager.LinearTosRGB(Colour(0.2140411f, 0.0f, 1.0f, 0.75f)), 0.5f, 0.0f, 1.0f,
                 0.75f);
}

TEST(sRGB, ConverterTables) {
    const sRGBtoLinearConverter standard;
    EXPECT_EQ(standard.Convert(0), 0.0f);
    EXPECT_FLOAT_EQ(standard.Convert(255), 1.0f);
    // 10 / 255 is about 0.0392, below the 0.04045 threshold, so this entry is a plain division.
    // Entry 128, about 0.502, takes the power branch.
    EXPECT_FLOAT_EQ(standard.Convert(10), (10.0f / 255.0f) / 12.92f);
    EXPECT_NEAR(standard.Convert(128), 0.2158605f, 1e-6f);
    // A gamma argument replaces the sRGB curve with a pure power: 51 / 255 = 0.2, and 0.2^2 =
    // 0.04.
    const sRGBtoLinearConverter square(2.0f);
    EXPECT_FLOAT_EQ(square.Convert(51), 0.04f);
}

TEST(GammaColourCorrection, Conversions) {
    // The arguments are the device, bitmap input and bitmap output gammas, in that order. They
    // differ so that a conversion using the wrong one fails.
    const GammaColourCorrection gamma(2.0f, 2.2f, 4.0f);
    // Output divides the exponent: 0.25^(1/2) = 0.5. Negative colour is raised to 0 and alpha 1.5
    // is lowered to 1.
    ExpectColour(gamma.LinearToDeviceColour(Colour(0.25f, -1.0f, 1.0f, 1.5f)), 0.5f, 0.0f, 1.0f,
                 1.0f);
    // Here the third gamma applies: 0.0625^(1/4) = 0.5.
    ExpectColour(gamma.LinearToBitmapOutColour(Colour(0.0625f, 1.0f, 0.0f, -0.5f)), 0.5f, 1.0f,
                 0.0f, 0.0f);
    ExpectColour(gamma.BitmapInToLinearColour(Colour(0.5f, 0.0f, 1.0f, 0.5f)), std::pow(0.5f, 2.2f),
                 0.0f, 1.0f, 0.5f);
    // This undoes the input conversion, so two power calls add their rounding and the tolerance is
    // wider.
    ExpectColour(gamma.ReverseBitmapIn(Colour(std::pow(0.5f, 2.2f), 0.0f, 1.0f, 1.0f)), 0.5f, 0.0f,
                 1.0f, 1.0f, 1e-5f);
    // The 8-bit overload scales by 255 first. Alpha is only scaled, 51 / 255 = 0.2, and gets no
    // gamma.
    ExpectColour(gamma.BitmapInToLinearColour(Colour8(128, 0, 255, 51)),
                 std::pow(128.0f / 255.0f, 2.2f), 0.0f, 1.0f, 0.2f);
    EXPECT_EQ(gamma.GetDeviceGamma(), 2.0f);
    EXPECT_EQ(gamma.GetBitmapInputGamma(), 2.2f);

    // NaN becomes the upper bound: the largest float for colour, 1 for alpha.
    const Colour clamped = ClampColour(Colour(NaN, 2.0f, -0.0f, NaN));
    EXPECT_EQ(clamped.r, std::numeric_limits<float>::max());
    // Colour may exceed 1, unlike alpha.
    EXPECT_EQ(clamped.g, 2.0f);
    EXPECT_EQ(clamped.b, 0.0f);
    EXPECT_EQ(clamped.a, 1.0f);
    EXPECT_FALSE(std::isnan(gamma.LinearToDeviceColour(Colour(NaN, NaN, NaN, NaN)).r));
}

TEST(DefaultColourCorrection, PassesThrough) {
    const DefaultColourCorrection identity;
    // Unlike the gamma manager, this one does not clamp: negative colour and alpha 3 come out as
    // they went in.
    ExpectColour(identity.LinearToDeviceColour(Colour(-1.0f, 2.0f, 0.5f, 3.0f)), -1.0f, 2.0f, 0.5f,
                 3.0f);
    ExpectColour(identity.BitmapInToLinearColour(Colour8(255, 0, 0, 128)), 1.0f, 0.0f, 0.0f,
                 128.0f / 255.0f);
    EXPECT_EQ(identity.GetBitmapInputGamma(), 1.0f);
    EXPECT_EQ(identity.GetDeviceGamma(), 1.0f);
}

TEST(ColourCorrectionManager, Equality) {
    const DefaultColourCorrection plain;
    const DefaultColourCorrection otherPlain;
    const GammaColourCorrection gamma(2.2f, 2.2f, 2.2f);
    const GammaColourCorrection sameGamma(2.2f, 2.2f, 2.2f);
    const GammaColourCorrection otherOutput(2.2f, 2.2f, 1.8f);
    const GammaColourCorrection otherInput(2.2f, 1.8f, 2.2f);
    // NaN differs from itself, so comparing gammas alone would make this object unequal to itself.
    const GammaColourCorrection nanGamma(NaN, 2.2f, 2.2f);
    EXPECT_TRUE(plain == otherPlain);
    EXPECT_FALSE(plain == gamma);
    EXPECT_FALSE(gamma == plain);
    EXPECT_TRUE(gamma == sameGamma);
    EXPECT_FALSE(gamma == otherOutput);
    EXPECT_FALSE(gamma == otherInput);
    EXPECT_TRUE(nanGamma == nanGamma) << "the same object always compares equal";
}

} // namespace
