/*
 * Runs colours through a colour correction map and compares them with worked results. Helpers
 * build a neutral protocol, table rows then change a few of its fields, and the corrected colour
 * comes back from a map made for that one call. A separate test measures hue in HSL, where
 * wrapping and tinting can be told from changes in saturation or lightness. The last test goes
 * through a full lookup instead, first with the map's own colour as input and then with a map in
 * its slot.
 */
#include "maps/ColourCorrectionMap.h"
#include "maps/ConstantMap.h"

#include "TestMaps.h"
#include "core/ColourHSL.h"
#include "interface/Maps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace Vorel;
using KorvaneTest::Record;

// The wire carries channel codes and the exposure mode as 32-bit integers in four-byte slots.
float IntegerSlot(std::int32_t value) {
    // The bits are copied, not the value converted: 4 converted to float would have the bit
    // pattern of the integer 1082130432, not of 4.
    float slot;
    std::memcpy(&slot, &value, sizeof slot);
    return slot;
}

// Identity settings: channels in order, no shifts, standard lightness at 0.
Interface::Maps::ColourCorrectionMap Identity() {
    // Codes 0 to 3 in entries 4 to 7 send red, green, blue and alpha to themselves; the other
    // fields keep their defaults, which the "identity" row relies on to get its input back.
    Interface::Maps::ColourCorrectionMap protocol;
    for (int i = 0; i < 4; ++i)
        protocol.corrections[4 + i] = IntegerSlot(i);
    return protocol;
}

// Exposure curves of the given mode; the all-channels curve at exposure 100 (stored 1), gamma
// 1, range 1, offset 0.
Interface::Maps::ColourCorrectionMap Exposure(std::int32_t mode) {
    Interface::Maps::ColourCorrectionMap protocol = Identity();
    protocol.curveMode = 1;
    protocol.curveValue = IntegerSlot(mode);
    // In order: exposure, gamma, range, offset. Rows below overwrite entry 1 to change the gamma
    // alone.
    const float curve[4] = {100, 1, 1, 0};
    for (int row = 0; row < 4; ++row)
        protocol.curveTable[0][row] = curve[row];
    // The mode 2 row expects a factor equal to this value: 0.1 becomes 0.3.
    protocol.curveFinal = 3;
    return protocol;
}

void ExpectColour(const Colour& c, const Colour& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(c.r, expected.r, tolerance);
    EXPECT_NEAR(c.g, expected.g, tolerance);
    EXPECT_NEAR(c.b, expected.b, tolerance);
    EXPECT_NEAR(c.a, expected.a, tolerance);
}

// Calls the map's Correct directly, so neither the slot nor the stored colour takes part. An empty
// node map is enough to build it.
Colour Correct(const Interface::Maps::ColourCorrectionMap& protocol, const Colour& input) {
    return ColourCorrectionMap(protocol, SceneNodeMap()).Correct(input);
}

TEST(ColourCorrectionMap, Corrections) {
    using Edit = void (*)(Interface::Maps::ColourCorrectionMap&);
    struct Case {
        const char* name;
        Edit edit;
        Colour input, expected;
    };
    // Shifts are in percent: brightness 20 adds 0.2, so 0.25 becomes 0.45 and 0.9 stops at 1.
    // Contrast leaves 0.5 where it is. Saturation -100 turns (0.8, 0.2, 0.2) into its HSL
    // lightness, (0.8 + 0.2) / 2 = 0.5.
    const Case cases[] = {
        {"identity", [](auto&) {}, {0.2f, 0.9f, 0.4f, 0.5f}, {0.2f, 0.9f, 0.4f, 0.5f}},
        {"channels (4, 4, 4, 9)",
         [](auto& p) {
             for (int i = 0; i < 3; ++i)
                 p.corrections[4 + i] = IntegerSlot(4);
             p.corrections[7] = IntegerSlot(9);
         },
         {0.25f, 0.5f, 0.75f, 0.5f},
         {0.75f, 0.75f, 0.75f, 1}},
        {"code 12 is 0, code 8 the mean",
         [](auto& p) {
             p.corrections[4] = IntegerSlot(12);
             p.corrections[5] = IntegerSlot(8);
         },
         {0.3f, 0.6f, 0.9f, 1},
         {0, 0.6f, 0.9f, 1}},
        {"hue 180 turns red to cyan",
         [](auto& p) { p.corrections[8] = 180; },
         {1, 0, 0, 1},
         {0, 1, 1, 1}},
        {"saturation -100 greys",
         [](auto& p) { p.corrections[9] = -100; },
         {0.8f, 0.2f, 0.2f, 1},
         {0.5f, 0.5f, 0.5f, 1}},
        {"contrast 100: 0.25 to 0, 0.75 to 1",
         [](auto& p) { p.linearValue2 = 100; },
         {0.25f, 0.75f, 0.5f, 1},
         {0, 1, 0.5f, 1}},
        {"brightness 20",
         [](auto& p) { p.linearValue1 = 20; },
         {0.25f, 0.5f, 0.9f, 1},
         {0.45f, 0.7f, 1, 1}},
        {"exposure mode 1 at 100 doubles",
         [](auto& p) { p = Exposure(1); },
         {0.1f, 0.2f, 0.3f, 1},
         {0.2f, 0.4f, 0.6f, 1}},
        {"exposure mode 0 multiplies by the exposure",
         [](auto& p) { p = Exposure(0); },
         {0.1f, 0.2f, 0.3f, 1},
         {0.1f, 0.2f, 0.3f, 1}},
        {"exposure mode 2 takes the base",
         [](auto& p) { p = Exposure(2); },
         {0.1f, 0.2f, 0.3f, 1},
         {0.3f, 0.6f, 0.9f, 1}},
        {"an unknown exposure mode is 0",
         [](auto& p) { p = Exposure(3); },
         {0.1f, 0.2f, 0.3f, 1},
         {0, 0, 0, 1}},
        {"green's own curve applies a second time",
         [](auto& p) {
             p = Exposure(1);
             // Table 0 acts on all three colours and table 2 on green as well, once this flag is
             // set: green goes 0.2, 0.4, 0.8 while red and blue double just once.
             p.curveChannel2 = true;
             const float curve[4] = {100, 1, 1, 0};
             for (int row = 0; row < 4; ++row)
                 p.curveTable[2][row] = curve[row];
         },
         {0.1f, 0.2f, 0.3f, 1},
         {0.2f, 0.8f, 0.6f, 1}},
        {"gamma 0 raises to an infinite power",
         [](auto& p) {
             p = Exposure(1);
             // The exponent is 1 / gamma. The doubled channels 0.2, 0.4 and 0.6 are below 1, so an
             // infinite power takes them to 0.
             p.curveTable[0][1] = 0;
         },
         {0.1f, 0.2f, 0.3f, 1},
         {0, 0, 0, 1}},
        {"a negative base under a fractional power is NaN, which clamps to 1",
         [](auto& p) {
             p = Exposure(0);
             // Gamma 2 gives the exponent 0.5, and the root of -0.5 is NaN. The clamp has to send
             // NaN to its upper end for this row to hold.
             p.curveTable[0][1] = 2;
         },
         {-0.5f, -0.5f, -0.5f, 1},
         {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so that one edit can't leak into the next.
        Interface::Maps::ColourCorrectionMap protocol = Identity();
        c.edit(protocol);
        ExpectColour(Correct(protocol, c.input), c.expected, 1e-4f);
    }
}

TEST(ColourCorrectionMap, HueShiftWrapsOnceAndTheTintPullsTheHue) {
    struct Case {
        float hue, shiftDegrees, tintHue, tintPercent, expectedHue;
    };
    const Case cases[] = {
        {0.8f, 180, 0, 0, 0.3f},    // 0.8 + 0.5 wraps to 0.3
        {0.2f, -108, 0, 0, 0.9f},   // 0.2 - 0.3 wraps to 0.9
        {0.2f, 0, 0.6f, 50, 0.4f},  // half way to the tint's hue
        {0.9f, 0, 0.1f, 100, 0.1f}, // all the way, the long way round: no wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hue << " + " << c.shiftDegrees);
        Interface::Maps::ColourCorrectionMap protocol = Identity();
        protocol.corrections[8] = c.shiftDegrees;
        // Entries 10 to 13 take the tint as RGB and alpha, so the wanted hue is converted first.
        // The tint is fully saturated on purpose: if more than its hue came through, the
        // saturation check below would fail.
        const Colour tint(ColourHSL(c.tintHue, 1, 0.5f));
        protocol.corrections[10] = tint.r;
        protocol.corrections[11] = tint.g;
        protocol.corrections[12] = tint.b;
        protocol.corrections[13] = 1;
        // The hue moves linearly by this percentage: 0.2 + 0.5 * (0.6 - 0.2) = 0.4. At 0 the tint
        // has no effect, which leaves the first two rows to the shift alone.
        protocol.corrections[14] = c.tintPercent;
        const Colour input(ColourHSL(c.hue, 0.5f, 0.5f));
        const ColourHSL out(Correct(protocol, input));
        EXPECT_NEAR(out.hue, c.expectedHue, 1e-4f);
        EXPECT_NEAR(out.saturation, 0.5f, 1e-4f);
        EXPECT_NEAR(out.lightness, 0.5f, 1e-4f);
    }
}

TEST(ColourCorrectionMap, CorrectsTheSlotsMapOrItsColour) {
    Interface::Maps::ColourCorrectionMap protocol = Identity();
    // Entries 0 to 3 hold the colour that is corrected while the slot is empty. Brightness 50 then
    // adds 0.5 to each colour channel, 0.1 becoming 0.6, and leaves alpha alone.
    protocol.corrections[0] = 0.1f;
    protocol.corrections[3] = 1;
    protocol.linearValue1 = 50;
    SceneNodeRef<ColourCorrectionMap> map(new ColourCorrectionMap(protocol, SceneNodeMap()));
    const SimpleShadingContext anywhere(Record(0.5f, 0.5f));
    ExpectColour((*map)(anywhere), {0.6f, 0.5f, 0.5f, 1});
    SceneNodeRef<ConstantMap> input(new ConstantMap(Colour(0.3f, 0.2f, 0.1f, 0.5f)));
    map->SetMap(0, {input.get(), 0}); // any amount
    ExpectColour((*map)(anywhere), {0.8f, 0.7f, 0.6f, 0.5f});
}

} // namespace
