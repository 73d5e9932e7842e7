/*
 * Checks how a change in a procedural map travels to the things that use it. A table of map kinds,
 * each with a set of single edits, feeds two tests. In the first, a map takes over the values of
 * another of its own kind, stays the same node and reports the change through its holder. In the
 * second, a map of a different kind is put in its place through the scene, and the holder's slot
 * has to follow. Both compare the returned flags with those given to the holder.
 */
#include "maps/CheckerMap.h"
#include "maps/ColourCorrectionMap.h"
#include "maps/CompositeMap.h"
#include "maps/ConstantMap.h"
#include "maps/NoiseMap.h"
#include "maps/PatternMaps.h"
#include "maps/RgbMultiplyMap.h"
#include "maps/SketchUpBackgroundMap.h"
#include "maps/SkyMap.h"

#include "TestMaps.h"
#include "interface/Maps.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace Vorel;
using KorvaneTest::RecordingHolder;

using Factory = std::function<ColourMap2D*(int field)>;

// One row of the table: how to build a map of this kind, unedited or with one edit. make returns a
// newly allocated node, which the callers put into a SceneNodeRef at once.
struct Kind {
    const char* name;
    int fields;
    Factory make; // field -1 builds the reference values, field i changes field i alone
};

// One kind: its protocol defaults with each edit applied alone.
template <class Node, class Protocol>
Kind Of(const char* name, std::vector<std::function<void(Protocol&)>> edits) {
    // Taken from the list itself, so the loop over 0..fields - 1 never indexes past the edits.
    const int fields = int(edits.size());
    // The edits are captured by copy because the function outlives this call.
    return {name, fields, [edits](int field) -> ColourMap2D* {
                // A fresh protocol on each call keeps edits from piling up: field 2 does not
                // contain the changes of fields 0 and 1.
                Protocol protocol;
                protocol.id = 7;
                if (field >= 0)
                    edits[field](protocol);
                return new Node(protocol, SceneNodeMap());
            }};
}

std::vector<Kind> Kinds() {
    using namespace Interface::Maps;
    // Each edit must differ from the protocol default, otherwise the replacement would report no
    // change. The colour correction edit to 1e-45f, which rounds to the smallest positive float,
    // requires even the tiniest difference to count.
    return {
        Of<CheckerMap, Checker>("checker", {[](Checker& p) { p.colour1.r = 0.5f; },
                                            [](Checker& p) { p.colour2.a = 0.5f; },
                                            [](Checker& p) { p.softness = 0.1f; }}),
        Of<NoiseMap, Noise>("noise",
                            {[](Noise& p) { p.colour1.g = 0.5f; },
                             [](Noise& p) { p.colour2.b = 0.5f; }, [](Noise& p) { p.phase = 2; },
                             [](Noise& p) { p.size = 3; }, [](Noise& p) { p.thresholdLow = 0.2f; },
                             [](Noise& p) { p.thresholdHigh = 0.8f; },
                             [](Noise& p) { p.levels = 5; }, [](Noise& p) { p.noiseType = 1; }}),
        Of<CompositeMap, Composite>("composite", {[](Composite& p) { p.layerModes = {1}; },
                                                  [](Composite& p) { p.layerOpacities = {50}; }}),
        Of<RgbMultiplyMap, RgbMultiply>("RGB multiply", {[](RgbMultiply& p) { p.alphaMode = 2; }}),
        Of<SwirlMap, Swirl>("swirl", {[](Swirl& p) { p.colour2.r = 1; }}),
        Of<MarbleMap, Marble>("marble", {[](Marble& p) { p.colour1.r = 1; }}),
        Of<PerlinMarbleMap, PerlinMarble>("Perlin marble",
                                          {[](PerlinMarble& p) { p.colour1.r = 1; },
                                           [](PerlinMarble& p) { p.coordinates.blur = 1; }}),
        Of<TileMap, Tile>("tile", {[](Tile& p) { p.colour1.r = 0; }}),
        Of<Vorel::ColourCorrectionMap, Interface::Maps::ColourCorrectionMap>(
            "colour correction",
            {[](auto& p) { p.corrections[0] = 0.5f; }, [](auto& p) { p.corrections[4] = 1e-45f; },
             [](auto& p) { p.corrections[8] = 90; }, [](auto& p) { p.corrections[9] = 10; },
             [](auto& p) { p.corrections[10] = 1; }, [](auto& p) { p.corrections[14] = 50; },
             [](auto& p) { p.linearValue1 = 10; }, [](auto& p) { p.linearValue2 = 10; },
             [](auto& p) {
                 // Two settings in one edit, counted as a single field by the test.
                 p.curveMode = 1;
                 p.curveChannel2 = true;
             }}),
        Of<SkyMap, Sky>("sky",
                        {[](Sky& p) { p.turbidity = 5; }, [](Sky& p) { p.groundColour.r = 1; }}),
        Of<SketchUpBackgroundMap, SketchUpBackground>(
            "host background",
            {[](SketchUpBackground& p) { p.colour.g = 0; },
             [](SketchUpBackground& p) { p.skyColour = Colour(0, 0, 1, 1); },
             [](SketchUpBackground& p) { p.groundColour = Colour(0, 1, 0, 1); }}),
    };
}

// An equal replacement changes nothing; each field changed alone reaches the holder, and the node
// keeps its identity; a change of the coordinate block does too.
TEST(ProceduralMapReplacement, EachFieldReachesTheHolders) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        SceneNodeRef<ColourMap2D> map(kind.make(-1));
        // GIUpdate is the flag this holder is given, and the same flag is expected back from each
        // replacement, which shows that the change went through the holder.
        RecordingHolder<1> holder(GIUpdate);
        holder.SetMap(0, {map.get(), 1});
        SceneNodeRef<ColourMap2D> equal(kind.make(-1));
        // A different object with the same values: the comparison must look at contents, not at
        // the pointer.
        EXPECT_TRUE(map->ReplaceNodeWith(equal.get()).HasNoChanges());
        for (int field = 0; field < kind.fields; ++field) {
            SCOPED_TRACE(field);
            SceneNodeRef<ColourMap2D> changed(kind.make(field));
            EXPECT_EQ(map->ReplaceNodeWith(changed.get()).GetFlags(), unsigned(GIUpdate));
            // The values moved into the existing node, so the slot still points at map and not at
            // changed.
            EXPECT_EQ(holder.GetMap(0).map, map.get());
            // Restores the reference values, so that the next field is again the sole difference.
            SceneNodeRef<ColourMap2D> back(kind.make(-1));
            EXPECT_EQ(map->ReplaceNodeWith(back.get()).GetFlags(), unsigned(GIUpdate))
                << "the change was taken, so going back is one too";
        }
    }
}

// Another kind under the id takes the map's place in every slot and shows (FullRetrace); in a
// map with slots, a change of a held map climbs to that map's own holders.
TEST(ProceduralMapReplacement, AnotherKindTakesThePlaceAndSubMapChangesClimb) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        SceneNodeMap nodes;
        // The key equals the id that the factory writes into the protocol.
        nodes[7] = SceneNodeRef<SceneNode>(kind.make(-1));
        RecordingHolder<1> holder(GIUpdate);
        holder.SetMap(0, {static_cast<ColourMap2D*>(nodes[7].get()), 0.5f});

        // Kinds without slots of their own fail the cast and skip this part.
        if (auto* slots = dynamic_cast<MapHolder*>(nodes[7].get())) {
            SceneNodeRef<ConstantMap> leaf(new ConstantMap(Colour(1, 0, 0, 1)));
            // Filling a slot is itself a change that the outer holder must hear of, one level
            // above the map.
            EXPECT_EQ(slots->SetMap(0, {leaf.get(), 1}).GetFlags(), unsigned(GIUpdate));
            Interface::Maps::Constant edit;
            edit.colour = Colour(0, 1, 0, 1);
            SceneNodeRef<ConstantMap> edited(new ConstantMap(edit, SceneNodeMap()));
            // Two levels up: leaf takes the new colour, the map holding it passes the change on,
            // and the flag comes from the outer holder.
            EXPECT_EQ(leaf->ReplaceNodeWith(edited.get()).GetFlags(), unsigned(GIUpdate))
                << "a sub-map change climbs to the holder";
        }

        Interface::Maps::Constant constant;
        // The replacement carries the same id as the map it displaces.
        constant.id = 7;
        SceneNodeRef<ConstantMap> other(new ConstantMap(constant, SceneNodeMap()));
        const SceneChangeInvalidation result =
            Globals::GetScene()->ReplaceNode(nodes[7].get(), other.get());
        EXPECT_TRUE(result.RequiresFullRetrace());
        // The reference in nodes is redirected by the call, so nodes[7] now gives the new map. A
        // pointer to the old one should not be kept across the replacement.
        EXPECT_EQ(nodes[7].get(), other.get());
        EXPECT_EQ(holder.GetMap(0).map, other.get()) << "the slot follows";
        // The unusual amount of 0.5 shows that the slot's weight survives and is not reset to 1.
        EXPECT_EQ(holder.GetMap(0).amount, 0.5f);
    }
}

} // namespace
