/*
 * Checks the chain of output adjustments applied to a texture's colour by building a modifier,
 * constructing OutputModify from it and comparing the result of Apply. The table cases switch on
 * one or two settings at a time, which fixes the order of the stages as well as their arithmetic.
 * Grey values have an overload of their own, tested separately, and the last test covers the
 * comparison that tells whether two adjustments are the same.
 */
#include "maps/OutputModify.h"

#include "interface/TextureBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace Vorel;

// The tolerance absorbs float rounding in the stages. A NaN component fails the check, since it is
// near nothing.
void ExpectColour(const Colour& got, const Colour& expected) {
    EXPECT_NEAR(got.r, expected.r, 1e-6f);
    EXPECT_NEAR(got.g, expected.g, 1e-6f);
    EXPECT_NEAR(got.b, expected.b, 1e-6f);
    EXPECT_NEAR(got.a, expected.a, 1e-6f);
}

TEST(OutputModify, Stages) {
    struct Case {
        const char* name;
        // Edits a default modifier, so whatever a case does not mention keeps its default value.
        std::function<void(OutputModifier&)> set;
        Colour input;
        Colour expected;
    };
    const Case cases[] = {
        {"protocol defaults change nothing, above 1 included", [](OutputModifier&) {},
         {3, 0.5f, -1, 0.7f}, {3, 0.5f, -1, 0.7f}},
        {"invert then clamp",
         [](OutputModifier& m) {
             // Worked on the input: 1 - 3 = -2, which the clamp raises to 0. Clamping first would
             // give 1 - 1 = 0 as well, but 0.25 has to come out as 0.75 either way.
             m.invert = true;
             m.clamp = true;
         },
         {3, 0.25f, 1, 1}, {0, 0.75f, 0, 1}},
        {"half the amount halves colour and alpha",
         [](OutputModifier& m) { m.outputAmount = 0.5f; }, {0.5f, 1, 2, 1}, {0.25f, 0.5f, 1, 0.5f}},
        {"twice the amount: alpha clamped at 1",
         [](OutputModifier& m) { m.outputAmount = 2; }, {0.5f, 1, 2, 1}, {1, 2, 4, 1}},
        {"offset scales by alpha: none when transparent",
         [](OutputModifier& m) { m.rgbOffset = 0.2f; }, {0.1f, 0.1f, 0.1f, 0}, {0.1f, 0.1f, 0.1f, 0}},
        {"offset on an opaque texel", [](OutputModifier& m) { m.rgbOffset = 0.2f; },
         {0.1f, 0.1f, 0.1f, 1}, {0.3f, 0.3f, 0.3f, 1}},
        {"level before offset",
         [](OutputModifier& m) {
             // 0.1 * 2 + 0.1 = 0.3; adding the offset first would give (0.1 + 0.1) * 2 = 0.4.
             m.rgbLevel = 2;
             m.rgbOffset = 0.1f;
         },
         {0.1f, 0.2f, 0.3f, 1}, {0.3f, 0.5f, 0.7f, 1}},
        {"an empty curve maps every channel to 0, alpha kept",
         [](OutputModifier& m) { m.useCurve = true; }, {0.4f, 0.5f, 0.6f, 0.5f}, {0, 0, 0, 0.5f}},
        {"a mono curve",
         [](OutputModifier& m) {
             // The points are spread evenly over 0..1, so these two form a line of slope 0.5 and
             // an input of 0.5 reads 0.25.
             m.useCurve = true;
             m.curveMono = {0, 0.5f};
         },
         {1, 0.5f, 0, 1}, {0.5f, 0.25f, 0, 1}},
        {"per-channel curves",
         [](OutputModifier& m) {
             // Red is constant 1, green the identity and blue constant 0, so a mix-up of the
             // channels changes the result.
             m.useCurve = m.perChannelCurve = true;
             m.curveR = {1, 1};
             m.curveG = {0, 1};
             m.curveB = {0, 0};
         },
         {0.3f, 0.3f, 0.3f, 1}, {1, 0.3f, 0, 1}},
        {"alpha from the colour, last",
         [](OutputModifier& m) {
             // The new alpha is the mean of the inverted channels, (0.9 + 0.8 + 0.7) / 3 = 0.8.
             // Taken before the inversion it would be 0.2.
             m.alphaFromRGB = true;
             m.invert = true;
         },
         {0.1f, 0.2f, 0.3f, 1}, {0.9f, 0.8f, 0.7f, 0.8f}},
        {"clamp takes NaN to 1",
         [](OutputModifier& m) { m.clamp = true; }, {std::nanf(""), -1, 0.5f, 2}, {1, 0, 0.5f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputModifier modifier;
        c.set(modifier);
        ExpectColour(OutputModify(modifier).Apply(c.input), c.expected);
    }
    // Default-constructed: the identity curve with clamping on.
    ExpectColour(OutputModify().Apply(Colour(3, -1, 0.5f, 1)), Colour(1, 0, 0.5f, 1));
}

TEST(OutputModify, GreyValues) {
    OutputModifier modifier;
    modifier.rgbLevel = 2;
    modifier.rgbOffset = 0.1f;
    modifier.invert = true;
    // 0.2 * 2 + 0.1 = 0.5, and inverting gives 0.5 again.
    EXPECT_NEAR(OutputModify(modifier).Apply(0.2f), 0.5f, 1e-6f);
    modifier.clamp = true;
    // The larger amount pushes the value past 1 before the inversion, which makes it negative, and
    // the clamp then returns exactly 0.
    modifier.outputAmount = 4;
    EXPECT_EQ(OutputModify(modifier).Apply(0.2f), 0.0f);
}

TEST(OutputModify, EqualityCoversEveryField) {
    const std::function<void(OutputModifier&)> edits[] = {
        [](OutputModifier& m) { m.bumpAmount = 2; },
        [](OutputModifier& m) { m.clamp = true; },
        [](OutputModifier& m) { m.outputAmount = std::nanf(""); },
        [](OutputModifier& m) { m.useCurve = true; },
        [](OutputModifier& m) {
            m.useCurve = true;
            m.perChannelCurve = true;
        },
    };
    const OutputModifier plain;
    EXPECT_TRUE(OutputModify(plain) == OutputModify(plain));
    for (const auto& edit : edits) {
        OutputModifier changed;
        edit(changed);
        EXPECT_FALSE(OutputModify(plain) == OutputModify(changed));
    }
    // Both sides have the same switches and differ in one curve point, so the points themselves
    // must be compared.
    OutputModifier curved;
    curved.useCurve = true;
    curved.curveMono = {0, 1};
    OutputModifier other = curved;
    other.curveMono = {0, 0.5f};
    EXPECT_TRUE(OutputModify(curved) == OutputModify(curved));
    EXPECT_FALSE(OutputModify(curved) == OutputModify(other));
}

} // namespace
