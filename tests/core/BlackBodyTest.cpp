/*
 * Compares black body colours and the spectral formula beneath them with reference numbers. The
 * colour tests go through the constructor and GetColour, covering hue, the lower temperature limit
 * and intensity scaling, while the last test calls the static radiance function directly.
 */
#include "core/BlackBody.h"

#include <gtest/gtest.h>

namespace {

using Vorel::BlackBody;
using Vorel::Colour;

TEST(BlackBody, ColoursAgainstDoublePrecisionReference) {
    // Reference: the same trapezoid sum over the CIE table, worked in double precision outside
    // the project. The Planckian locus runs from deep red through white to blue.
    struct Case {
        float kelvin;
        float r, g, b;
    };
    // Channels are not clamped: 1000 K lies outside the sRGB gamut, so its blue is negative and
    // its red well above 1.
    const Case cases[] = {{1000, 2.82026f, 0.0489428f, -0.0583024f},
                          {2700, 2.01304f, 0.859956f, 0.17934f},
                          {6500, 1.11616f, 1.05606f, 1.07576f},
                          {40000, 0.410336f, 0.547679f, 1.15388f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kelvin);
        const Colour colour = BlackBody(c.kelvin, 1).GetColour();
        EXPECT_NEAR(colour.r, c.r, 2e-4f);
        EXPECT_NEAR(colour.g, c.g, 2e-4f);
        EXPECT_NEAR(colour.b, c.b, 2e-4f);
        EXPECT_EQ(colour.a, 1.0f);
    }
}

// Zero and negative temperatures must give exactly the 1000 K colour, since Planck's law divides
// by the temperature. The 1001 K check shows that the limit starts no higher.
TEST(BlackBody, FloorAt1000Kelvin) {
    const Colour floor = BlackBody(1000, 1).GetColour();
    for (float kelvin : {999.0f, 500.0f, 0.0f, -300.0f}) {
        SCOPED_TRACE(kelvin);
        EXPECT_EQ(BlackBody(kelvin, 1).GetColour(), floor);
    }
    EXPECT_NE(BlackBody(1001, 1).GetColour(), floor);
}

TEST(BlackBody, IntensityAloneSetsBrightness) {
    for (float kelvin : {1500.0f, 5000.0f, 20000.0f}) {
        SCOPED_TRACE(kelvin);
        const Colour one = BlackBody(kelvin, 1).GetColour();
        const Colour three = BlackBody(kelvin, 3).GetColour();
        EXPECT_FLOAT_EQ(three.r, 3 * one.r);
        EXPECT_FLOAT_EQ(three.g, 3 * one.g);
        EXPECT_FLOAT_EQ(three.b, 3 * one.b);
        // Intensity scales the three colour channels but leaves alpha at 1.
        EXPECT_EQ(three.a, 1.0f);
    }
}

TEST(BlackBody, SpectralRadiance) {
    // Planck's law with c1 = 3.7469532e-16 and c2 = 0.0143975895, worked in double precision.
    struct Case {
        float nm, kelvin;
        double exitance;
    };
    // Wavelengths are given in nanometres but enter the formula in metres. For 500 nm and 5000 K,
    // c2 / (5e-7 * 5000) is about 5.759, and c1 / (5e-7)^5 / (e^5.759 - 1) is about 3.794e13.
    const Case cases[] = {{500, 5000, 3.7938728659796086e13},
                          {700, 1000, 2.6039082632408286e6},
                          {380, 30000, 1.8648380881884212e16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nm);
        // The tolerance is relative because the expected values span about ten orders of
        // magnitude.
        EXPECT_NEAR(BlackBody::SpectralRadiance(c.nm, c.kelvin), c.exitance, c.exitance * 1e-5);
    }
}

} // namespace
