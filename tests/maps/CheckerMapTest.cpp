/*
 * Checks how a checker map blends its two colours, first through whole lookups and then through
 * the coverage function alone. Each row of the first table builds a new map from protocol
 * settings, evaluates it at a record with given footprint widths and compares the result with a
 * worked blend factor. The last test fills the slots of one map step by step, so its later lookups
 * depend on the SetMap calls before them.
 */
#include "maps/CheckerMap.h"
#include "maps/ConstantMap.h"

#include "TestMaps.h"
#include "interface/Maps.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Vorel;
using KorvaneTest::Record;

// colour1 red at alpha 0.5, colour2 blue: the blend factor k shows as (1 - k, 0, k).
TEST(CheckerMap, SquaresAndFilteredEdges) {
    struct Case {
        const char* name;
        float u, v, widthU, widthV, softness;
        float k; // -1: off the map
    };
    // With cu and cv the shares of the footprint in the upper halves of u and v, the rows on the
    // map fit k = 1 - cu - cv + 2 * cu * cv. At v 0.55 with width 0.2, cv is 0.75, so k is 0.75
    // where cu is 1 and 0.25 where cu is 0.
    const Case cases[] = {
        {"both lower", 0.25f, 0.25f, 0, 0, 0, 1},
        {"u upper only", 0.75f, 0.25f, 0, 0, 0, 0},
        {"both upper", 0.75f, 0.75f, 0, 0, 0, 1},
        {"0.5 is the lower half", 0.5f, 0.25f, 0, 0, 0, 1},
        {"softness across the u edge", 0.5f, 0.25f, 0, 0, 0.2f, 0.5f},
        {"footprint across the v edge", 0.75f, 0.55f, 0, 0.2f, 0, 0.75f},
        {"the same on the other column", 0.25f, 0.55f, 0, 0.2f, 0, 0.25f},
        {"a footprint clear of every edge", 0.75f, 0.25f, 0.1f, 0.1f, 0, 0},
        {"a NaN softness is none", 0.75f, 0.25f, 0, 0, NAN, 0},
        {"an infinite width covers both halves", 0.75f, 0.25f, INFINITY, 0, 0, 0.5f},
        {"an infinite softness is none as well", 0.25f, 0.25f, 0, 0, INFINITY, 1},
        {"off the untiled map", 1.5f, 0.25f, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::Maps::Checker protocol;
        protocol.colour1 = Colour(1, 0, 0, 0.5f);
        protocol.colour2 = Colour(0, 0, 1, 1);
        protocol.softness = c.softness;
        protocol.coordinates.blur = 1; // footprints pass unscaled
        const CheckerMap map(protocol, SceneNodeMap());
        Vorel::UVWParameter p = Record(c.u, c.v);
        p.widthU = c.widthU;
        p.widthV = c.widthV;
        const Colour got = map(SimpleShadingContext(p));
        // The formulas below have no meaning for the -1 marker: a point off the map must give
        // exactly transparent black.
        if (c.k < 0) {
            EXPECT_TRUE(got == Colour(0, 0, 0, 0));
            continue;
        }
        EXPECT_NEAR(got.r, 1 - c.k, 1e-6f);
        EXPECT_EQ(got.g, 0);
        EXPECT_NEAR(got.b, c.k, 1e-6f);
        EXPECT_EQ(got.a, c.k == 0 ? 0.5f : 1.0f) << "alpha is colour2's unless k is 0";
    }
}

TEST(CheckerMap, CoverageIsTheAreaInTheUpperHalves) {
    struct Case {
        float x, width, coverage;
    };
    // The pattern repeats with period 1: x 1.0 with width 0.4 spans 0.8 to 1.2, of which 0.8 to 1
    // is upper, hence 0.5.
    const Case cases[] = {{0.5f, 0.2f, 0.5f}, {1.0f, 0.4f, 0.5f},   {0.75f, 1.0f, 0.5f},
                          {0.0f, 0.5f, 0.5f}, {0.55f, 0.2f, 0.75f}, {0.25f, NAN, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " width " << c.width);
        EXPECT_NEAR(CheckerMap::Coverage(c.x, c.width), c.coverage, 1e-6f);
    }
}

TEST(CheckerMap, SlotsReplaceTheColoursWholeAtAnyAmount) {
    Interface::Maps::Checker protocol;
    protocol.colour1 = Colour(1, 0, 0, 1);
    protocol.colour2 = Colour(0, 0, 1, 1);
    SceneNodeRef<CheckerMap> map(new CheckerMap(protocol, SceneNodeMap()));
    SceneNodeRef<ConstantMap> green(new ConstantMap(Colour(0, 1, 0, 0.25f)));
    // Amount 0 still replaces colour1 whole, its alpha included.
    map->SetMap(0, {green.get(), 0});
    EXPECT_TRUE((*map)(SimpleShadingContext(Record(0.75f, 0.25f))) == Colour(0, 1, 0, 0.25f));
    EXPECT_TRUE((*map)(SimpleShadingContext(Record(0.25f, 0.25f))) == Colour(0, 0, 1, 1));
    map->SetMap(1, {green.get(), 1});
    EXPECT_TRUE((*map)(SimpleShadingContext(Record(0.25f, 0.25f))) == Colour(0, 1, 0, 0.25f));
}

} // namespace
