/*
 * Evaluates the RGB multiply map and the four pattern maps at fixed coordinates and compares the
 * colours exactly. For the multiply map, a table varies the alpha mode and which of the two inputs
 * are present. The pattern maps go through one sequence of replacements on the same node, where
 * each step starts from the state left by the one before, so the order of the steps matters. The
 * sequence separates the settings that count as a change from those that are ignored.
 */
#include "maps/ConstantMap.h"
#include "maps/PatternMaps.h"
#include "maps/RgbMultiplyMap.h"

#include "TestMaps.h"
#include "interface/Maps.h"

#include <gtest/gtest.h>

namespace {

using namespace Vorel;
using KorvaneTest::Record;
using KorvaneTest::RecordingHolder;

// One lookup position serves the tests here, because the maps used give the same colour at all
// coordinates.
const SimpleShadingContext Anywhere(Record(0.3f, 0.7f));

TEST(RgbMultiplyMap, ProductAndAlpha) {
    // Components are powers of two, so the products are exact and can be compared with ==. By
    // channel: 0.5 * 0.5 = 0.25, 0.25 * 2 = 0.5, 1 * 0.5 = 0.5, and for mode 2 the alpha 0.5 * 0.5
    // = 0.25.
    const Colour first(0.5f, 0.25f, 1, 0.5f);
    const Colour second(0.5f, 2, 0.5f, 0.5f);
    struct Case {
        const char* name;
        std::uint32_t mode;
        float firstAmount, secondAmount; // -1: no map
        Colour expected;
    };
    // A missing input acts as (0, 0, 0, 1): the product turns black, while in mode 2 the other
    // alpha passes through, 1 * 0.5 = 0.5.
    const Case cases[] = {
        {"no sub-maps: opaque black", 0, -1, -1, {0, 0, 0, 1}},
        {"alpha of the first", 0, 1, 1, {0.25f, 0.5f, 0.5f, 0.5f}},
        {"alpha of the second", 1, 1, 1, {0.25f, 0.5f, 0.5f, 0.5f}},
        {"mode 2 multiplies the alphas", 2, 1, 1, {0.25f, 0.5f, 0.5f, 0.25f}},
        {"mode 7 behaves as 0", 7, 1, -1, {0, 0, 0, 0.5f}},
        {"the missing side is black, alpha 1", 1, 1, -1, {0, 0, 0, 1}},
        {"amount 0 counts as missing", 2, 0, 1, {0, 0, 0, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::Maps::RgbMultiply protocol;
        protocol.alphaMode = c.mode;
        SceneNodeRef<RgbMultiplyMap> map(new RgbMultiplyMap(protocol, SceneNodeMap()));
        SceneNodeRef<ConstantMap> a(new ConstantMap(first));
        SceneNodeRef<ConstantMap> b(new ConstantMap(second));
        // A negative amount leaves the slot untouched, whereas 0 does fill it, so an absent map
        // and a map without weight are tested as separate cases.
        if (c.firstAmount >= 0)
            map->SetMap(0, {a.get(), c.firstAmount});
        if (c.secondAmount >= 0)
            map->SetMap(1, {b.get(), c.secondAmount});
        EXPECT_TRUE((*map)(Anywhere) == c.expected);
    }
}

// The four pattern kinds show their first colour everywhere and compare only it.
TEST(PatternMaps, FirstColourEverywhereAndOnlyItCompares) {
    const Colour red(1, 0, 0, 1);
    const Colour blue(0, 0, 1, 0.5f);
    struct Case {
        const char* name;
        // Builds a new node with both colours, one pattern value and, if moved, a shifted u
        // offset. The lambdas capture nothing, which is what lets them convert to a plain function
        // pointer.
        ColourMap2D* (*make)(const Colour& c1, const Colour& c2, float value, bool moved);
        Colour shown; // for colour1 red, colour2 blue
        bool coordinatesCount;
    };
    const Case cases[] = {
        {"marble",
         [](const Colour& c1, const Colour& c2, float value, bool moved) -> ColourMap2D* {
             Interface::Maps::Marble p;
             p.colour1 = c1;
             p.colour2 = c2;
             p.values[1] = value;
             p.coordinates.offsetU = moved ? 0.5f : 0;
             return new MarbleMap(p, SceneNodeMap());
         },
         red, false},
        {"Perlin marble",
         [](const Colour& c1, const Colour& c2, float value, bool moved) -> ColourMap2D* {
             Interface::Maps::PerlinMarble p;
             p.colour1 = c1;
             p.colour2 = c2;
             p.values[0] = value;
             p.coordinates.offsetU = moved ? 0.5f : 0;
             return new PerlinMarbleMap(p, SceneNodeMap());
         },
         red, true},
        {"swirl",
         [](const Colour& c1, const Colour& c2, float value, bool moved) -> ColourMap2D* {
             // Swirl is the odd one out: the colour it shows is colour2 of the protocol, so blue
             // is expected.
             Interface::Maps::Swirl p;
             p.colour1 = c1;
             p.colour2 = c2;
             p.values[2] = value;
             p.coordinates.offsetU = moved ? 0.5f : 0;
             return new SwirlMap(p, SceneNodeMap());
         },
         blue, false},
        {"tile",
         [](const Colour& c1, const Colour& c2, float value, bool moved) -> ColourMap2D* {
             Interface::Maps::Tile p;
             p.colour1 = c1;
             p.colour2 = c2;
             p.patternValues[4] = value;
             p.coordinates.offsetU = moved ? 0.5f : 0;
             return new TileMap(p, SceneNodeMap());
         },
         red, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneNodeRef<ColourMap2D> map(c.make(red, blue, 0, false));
        EXPECT_TRUE((*map)(Anywhere) == c.shown);
        // Far outside 0..1 in both directions, and still the same colour.
        EXPECT_TRUE((*map)(SimpleShadingContext(Record(7, -3))) == c.shown);
        RecordingHolder<1> holder(GIUpdate);
        holder.SetMap(0, {map.get(), 1});

        // The second colour and the pattern values neither count nor move.
        const bool swirl = c.shown == blue;
        // Changes whichever colour the kind does not show: colour1 for the swirl, colour2 for the
        // others.
        SceneNodeRef<ColourMap2D> second(swirl ? c.make(Colour(0, 1, 0, 1), blue, 0, false)
                                               : c.make(red, Colour(0, 1, 0, 1), 0, false));
        EXPECT_TRUE(map->ReplaceNodeWith(second.get()).HasNoChanges());
        // An ignored pattern value must also leave the displayed colour alone, which is checked
        // right after.
        SceneNodeRef<ColourMap2D> value(c.make(red, blue, 3, false));
        EXPECT_TRUE(map->ReplaceNodeWith(value.get()).HasNoChanges());
        EXPECT_TRUE((*map)(Anywhere) == c.shown);

        // Coordinates count for the Perlin marble only.
        SceneNodeRef<ColourMap2D> moved(c.make(red, blue, 0, true));
        EXPECT_EQ(map->ReplaceNodeWith(moved.get()).HasNoChanges(), !c.coordinatesCount);

        // The first colour counts, reaches the holder and is taken.
        const Colour green(0, 1, 0, 1);
        // Built with moved set, as in the step before. The Perlin marble has already taken those
        // coordinates, so the shown colour is the one remaining difference for it too.
        SceneNodeRef<ColourMap2D> first(swirl ? c.make(red, green, 0, true)
                                              : c.make(green, blue, 0, true));
        EXPECT_EQ(map->ReplaceNodeWith(first.get()).GetFlags(), unsigned(GIUpdate));
        // The same node now shows the new colour, so the value was copied in and not merely
        // reported.
        EXPECT_TRUE((*map)(Anywhere) == green);

        // A change of a map in one of its slots still reaches its users.
        auto* holderOfSlots = dynamic_cast<MapHolder*>(map.get());
        // ASSERT stops here on a failed cast, because the pointer is dereferenced below.
        ASSERT_NE(holderOfSlots, nullptr);
        SceneNodeRef<ConstantMap> sub(new ConstantMap(green));
        // Putting a map in a slot counts as a change even though the colour shown stays the same.
        EXPECT_EQ(holderOfSlots->SetMap(1, {sub.get(), 1}).GetFlags(), unsigned(GIUpdate));
        EXPECT_TRUE((*map)(Anywhere) == green) << "the sub-map is never evaluated";
    }
}

} // namespace
