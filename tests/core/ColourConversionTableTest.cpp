/*
 * Pushes colours through one shared curve or three separate curves and checks the interpolated
 * result, then checks when two such tables count as equal. Alpha bypasses the curves in both
 * kinds.
 */
#include "core/ColourConversionTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Vorel;
using namespace Vorel::ColourCorrection;

TEST(ColourConversionTable, ConvertsEachChannel) {
    // The curve halves its input: 1 gives 0.5 and 0.5 gives 0.25, while -3 is held at the first
    // entry, 0.
    const ColourConversionTableMono mono(CurveTable({0.0f, 0.5f}));
    const Colour m = mono.Convert(Colour(1.0f, 0.5f, -3.0f, 0.3f));
    EXPECT_FLOAT_EQ(m.r, 0.5f);
    EXPECT_FLOAT_EQ(m.g, 0.25f);
    EXPECT_FLOAT_EQ(m.b, 0.0f);
    EXPECT_FLOAT_EQ(m.a, 0.3f);

    // Each channel has a differently shaped curve, so a swap would show: red 0.25 inverts to 0.75,
    // green 0.75 doubles to 1.5, and blue reads its only entry whatever the input.
    const ColourConversionTableRGB rgb(CurveTable({1.0f, 0.0f}), CurveTable({0.0f, 2.0f}),
                                       CurveTable({0.25f}));
    const Colour c = rgb.Convert(Colour(0.25f, 0.75f, 0.9f, 0.6f));
    EXPECT_FLOAT_EQ(c.r, 0.75f);
    EXPECT_FLOAT_EQ(c.g, 1.5f);
    EXPECT_FLOAT_EQ(c.b, 0.25f);
    EXPECT_FLOAT_EQ(c.a, 0.6f);
}

TEST(ColourConversionTable, Equality) {
    const CurveTable ramp({0.0f, 1.0f});
    const CurveTable longer({0.0f, 0.5f, 1.0f});
    const CurveTable withNaN({0.0f, std::nanf("")});
    const ColourConversionTableMono mono(ramp);
    const ColourConversionTableRGB rgb(ramp, ramp, ramp);
    EXPECT_TRUE(mono == ColourConversionTableMono(ramp));
    EXPECT_FALSE(mono == ColourConversionTableMono(longer));
    EXPECT_FALSE(mono == rgb) << "a mono table never equals an RGB one, even with equal curves";
    EXPECT_FALSE(rgb == mono);
    EXPECT_TRUE(rgb == ColourConversionTableRGB(ramp, ramp, ramp));
    EXPECT_FALSE(rgb == ColourConversionTableRGB(ramp, longer, ramp));
    // Comparing the object with itself shows that equality looks at the entries and takes no
    // shortcut for identical addresses.
    const ColourConversionTableMono nanTable(withNaN);
    EXPECT_FALSE(nanTable == nanTable) << "a NaN entry is never equal";
}

} // namespace
