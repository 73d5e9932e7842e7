/*
 * Evaluates composite maps built from constant layers and checks both the stacking and the blend
 * functions behind it. A helper turns a list of layers into a protocol with modes and opacities,
 * puts a constant map in each layer's slot and an optional mask in the slot after it, and returns
 * one lookup. The blend tests skip the maps and call the static function with a lower and an upper
 * colour. Constant maps ignore position, so a single shared context serves all lookups.
 */
#include "maps/CompositeMap.h"
#include "maps/ConstantMap.h"

#include "TestMaps.h"
#include "interface/Maps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace Vorel;
using KorvaneTest::Record;

const SimpleShadingContext Anywhere(Record(0.3f, 0.7f));

void ExpectColour(const Colour& c, const Colour& expected) {
    EXPECT_NEAR(c.r, expected.r, 1e-5f);
    EXPECT_NEAR(c.g, expected.g, 1e-5f);
    EXPECT_NEAR(c.b, expected.b, 1e-5f);
    EXPECT_NEAR(c.a, expected.a, 1e-5f);
}

struct Layer {
    Colour colour;
    std::int32_t mode;
    float opacity;
    float amount = 1;
    // Points at the caller's colour, which has to outlive the call to Composite; null leaves the
    // mask slot empty.
    const Colour* mask = nullptr;
};

// Builds the composite with one constant map per layer (and per mask), then evaluates it.
Colour Composite(const std::vector<Layer>& layers, std::size_t modes = 99,
                 std::size_t opacities = 99) {
    Interface::Maps::Composite protocol;
    for (const Layer& layer : layers) {
        // The limits cut the lists short while the maps are still set, which gives layers that
        // have a map but no mode or opacity. The default of 99 is above the length of any list
        // used here.
        if (protocol.layerModes.size() < modes)
            protocol.layerModes.push_back(layer.mode);
        if (protocol.layerOpacities.size() < opacities)
            protocol.layerOpacities.push_back(layer.opacity);
    }
    SceneNodeRef<CompositeMap> map(new CompositeMap(protocol, SceneNodeMap()));
    // Holds the constants until the lookup at the end, since SetMap is handed raw pointers.
    std::vector<SceneNodeRef<ConstantMap>> held;
    for (unsigned i = 0; i < layers.size(); ++i) {
        held.emplace_back(new ConstantMap(layers[i].colour));
        // Layer i has its map in slot 2 * i and its mask in the slot after that.
        map->SetMap(2 * i, {held.back().get(), layers[i].amount});
        if (layers[i].mask) {
            held.emplace_back(new ConstantMap(*layers[i].mask));
            map->SetMap(2 * i + 1, {held.back().get(), 1});
        }
    }
    return (*map)(Anywhere);
}

TEST(CompositeMap, Layers) {
    const Colour s(0.2f, 0.4f, 0.6f, 1);
    const Colour b(0.5f, 0.25f, 1, 1);
    const Colour grey(0.5f, 0.5f, 0.5f, 1);
    const Colour halfAlpha(0.25f, 0.25f, 0.25f, 0.5f);
    struct Case {
        const char* name;
        std::vector<Layer> layers;
        Colour expected;
    };
    // Layers are listed from the bottom up, with opacity in percent, and the result is
    // premultiplied: 0.2 at 50 over nothing gives 0.1 with alpha 0.5. The grey mask gives weight
    // 0.5, so red is 0.5 + 0.5 * (0.2 - 0.5) = 0.35. A layer colour of 0.25 at alpha 0.5 is
    // divided to 0.5 for blending and multiplied back to 0.25. The Power row computes 0 to the
    // power -1, which has to give 0 instead of infinity.
    const Case cases[] = {
        {"no layers", {}, {0, 0, 0, 0}},
        {"one opaque Normal layer", {{s, 0, 100}}, s},
        {"Normal at 50 over nothing, premultiplied", {{s, 0, 50}}, {0.1f, 0.2f, 0.3f, 0.5f}},
        {"the upper opaque layer wins", {{b, 0, 100}, {s, 0, 100}}, s},
        {"Multiply over an opaque layer", {{b, 0, 100}, {s, 5, 100}}, {0.1f, 0.1f, 0.6f, 1}},
        {"a layer at amount 0 is off", {{b, 0, 100}, {s, 0, 100, 0}}, b},
        {"a grey mask halves the layer",
         {{b, 0, 100}, {s, 0, 100, 1, &grey}},
         {0.35f, 0.325f, 0.8f, 1}},
        {"a straight colour from alpha 0.5", {{halfAlpha, 0, 100}}, {0.25f, 0.25f, 0.25f, 0.5f}},
        {"SoftLight at s = 0.5 is b", {{b, 0, 100}, {grey, 15, 100}}, b},
        {"mode 26 blends black", {{b, 0, 100}, {s, 26, 100}}, {0, 0, 0, 1}},
        {"mode -1 blends black", {{b, 0, 100}, {s, -1, 100}}, {0, 0, 0, 1}},
        {"a NaN opacity skips the layer", {{b, 0, 100}, {s, 0, NAN}}, b},
        {"an infinite opacity skips the layer", {{b, 0, 100}, {s, 0, INFINITY}}, b},
        {"ColourDodge 0 / 0 is 0", {{{0, 0, 0, 1}, 0, 100}, {{1, 1, 1, 1}, 10, 100}}, {0, 0, 0, 1}},
        {"Power of 0 to a negative power is 0",
         {{{-1, -1, -1, 1}, 0, 100}, {{0, 0, 0, 1}, 25, 100}},
         {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectColour(Composite(c.layers), c.expected);
    }
}

// A layer with a map but no entry in one of the lists is left out.
TEST(CompositeMap, ShortListsSkipTheirLayers) {
    const Colour b(0.5f, 0.25f, 1, 1);
    const Colour s(0.2f, 0.4f, 0.6f, 1);
    // The upper layer has an opacity but no mode; the next line is the reverse. With both lists
    // empty no layer is left and the result is transparent black.
    ExpectColour(Composite({{b, 0, 100}, {s, 0, 100}}, 1, 2), b);
    ExpectColour(Composite({{b, 0, 100}, {s, 0, 100}}, 2, 1), b);
    ExpectColour(Composite({{b, 0, 100}, {s, 0, 100}}, 0, 0), {0, 0, 0, 0});
}

TEST(CompositeMap, BlendModes) {
    const Colour b(0.6f, 0.2f, 0.0f, 1);
    const Colour s(0.3f, 0.8f, 1.0f, 1);
    struct Case {
        std::int32_t mode;
        Colour expected;
    };
    // The three channels put the lower colour above, below and at 0 against the upper one, so one
    // row reaches several branches. Mode 3 is b - s and keeps negative results, while mode 7, b +
    // s - 1, stops at 0. Mode 10 is b / (1 - s), so 0.6 / 0.7 = 0.857, and its 0 / 0 in blue is 0.
    // Mode 25 is s to the power b: 0.3 ^ 0.6 = 0.4856. Mode 15 is covered by the layer test and
    // modes 21 to 24 by the lines after the loop.
    const Case cases[] = {
        {0, s},
        {1, {0.45f, 0.5f, 0.5f, 1}},
        {2, {0.9f, 1.0f, 1.0f, 1}},
        {3, {0.3f, -0.6f, -1.0f, 1}},
        {4, {0.3f, 0.2f, 0.0f, 1}},
        {5, {0.18f, 0.16f, 0, 1}},
        {6, {0, 0, 0, 1}},
        {7, {0, 0.0f, 0, 1}},
        {8, {0.6f, 0.8f, 1.0f, 1}},
        {9, {0.72f, 0.84f, 1.0f, 1}},
        {10, {0.857142857f, 1, 0, 1}},
        {11, {0.9f, 1, 1, 1}},
        {12, {0.36f, 0.32f, 0, 1}},
        {13, {0.78f, 0.36f, 0, 1}},
        {14, {0.44f, 0.32f, 0, 1}},
        {16, {0.36f, 0.68f, 1, 1}},
        {17, {0.3f, 0.8f, 1, 1}},
        {18, {0, 0, 0, 1}}, // 0.2 + 0.8 is not above 1
        {19, {0.3f, 0.6f, 1, 1}},
        {20, {0.54f, 0.68f, 1, 1}},
        {25, {0.485593f, 0.956352f, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const Colour got = CompositeMap::Blend(c.mode, b, s);
        EXPECT_NEAR(got.r, c.expected.r, 1e-5f);
        EXPECT_NEAR(got.g, c.expected.g, 1e-5f);
        EXPECT_NEAR(got.b, c.expected.b, 1e-5f);
    }
    // The HSV modes take hue, saturation and value from the sides they name: a pure red source
    // over a half-bright grey keeps the grey for Hue (no saturation below), and gives half-bright
    // red for HueAndSaturation.
    const Colour red(1, 0, 0, 1);
    const Colour darkGrey(0.5f, 0.5f, 0.5f, 1);
    ExpectColour(CompositeMap::Blend(21, darkGrey, red), darkGrey);
    ExpectColour(CompositeMap::Blend(23, darkGrey, red), {0.5f, 0, 0, 1});
    // Mode 24 takes only the value from the upper colour: red's 1 on a grey without saturation is
    // white.
    ExpectColour(CompositeMap::Blend(24, darkGrey, red), {1, 1, 1, 1});
    // The sides are swapped for mode 22, which takes the upper colour's saturation: grey's 0 on
    // red's value of 1 is white.
    ExpectColour(CompositeMap::Blend(22, red, darkGrey), {1, 1, 1, 1});
}

} // namespace
