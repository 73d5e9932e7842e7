/*
 * Checks constant, exponential, mask and mix maps by building each from an Interface::Maps
 * protocol, filling its input slots and comparing the colour it returns with a worked value. The
 * inputs are constant maps, so one shared lookup position serves almost every check. Tables of
 * cases drive the tests, and SCOPED_TRACE puts the failing row's name in the report. The last test
 * replaces a node's values in place and follows the change to the holder that refers to it,
 * restoring the reference values after each step so that the next one starts from a known state.
 */
#include "maps/ConstantMap.h"
#include "maps/ExponentialMap.h"
#include "maps/MaskMap.h"
#include "maps/MixMap.h"

#include "TestMaps.h"
#include "interface/Maps.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace Vorel;
using KorvaneTest::Record;
using KorvaneTest::RecordingHolder;

// The position has no influence on the expected values, because each map under test is fed only by
// constants.
const SimpleShadingContext Anywhere(Record(0.3f, 0.7f));

// EXPECT_NEAR does not stop the test, so one mismatch still reports the other channels. The
// tolerance is absolute and leaves room for float rounding only.
void ExpectColour(const Colour& c, const Colour& expected) {
    EXPECT_NEAR(c.r, expected.r, 1e-6f);
    EXPECT_NEAR(c.g, expected.g, 1e-6f);
    EXPECT_NEAR(c.b, expected.b, 1e-6f);
    EXPECT_NEAR(c.a, expected.a, 1e-6f);
}

// Returns a node allocated with new; callers put it into a SceneNodeRef at once, which then
// manages its lifetime.
ConstantMap* Constant(const Colour& colour) {
    return new ConstantMap(colour);
}

TEST(ConstantMap, GivesItsColourEverywhere) {
    Interface::Maps::Constant protocol;
    protocol.id = 12;
    protocol.colour = Colour(0.1f, 0.2f, 0.3f, 0.4f);
    protocol.coordinates.tileU = true;
    const ConstantMap map(protocol, SceneNodeMap());
    EXPECT_EQ(map.GetID(), 12u);
    EXPECT_TRUE(map.GetCoordinateParams().tileU);
    ExpectColour(map(Anywhere), protocol.colour);
    // A position far outside 0 to 1 must give the same colour, even with tiling switched on in u.
    ExpectColour(map(Record(50, -3)), protocol.colour);
    ExpectColour(ConstantMap(Colour(0, 0, 0, 1))(Anywhere), Colour(0, 0, 0, 1));
}

// Each channel of the result is gain * base ^ channel at exponent 1, with alpha passed through
// from the input. For the input (0.5, 1, 2) and base 4 that gives 2, 4 and 16. A base of 0 with
// channel -1 would be infinite and becomes 0, whereas base 0 with channel 0 counts as 1 and leaves
// the gain.
TEST(ExponentialMap, Channels) {
    struct Case {
        const char* name;
        float gain, base, exponent;
        // Null leaves the slot empty, and the map then works as if it had read white with alpha 0.
        const Colour* input;
        Colour expected;
    };
    const Colour half(0.5f, 1, 2, 0.25f);
    const Colour zero(0, 0, 0, 1);
    const Colour negative(-1, -2, 1, 1);
    const Case cases[] = {
        {"no map: white with alpha 0", 2, 3, 1, nullptr, {6, 6, 6, 0}},
        {"per channel of the map", 1, 4, 1, &half, {2, 4, 16, 0.25f}},
        {"a negative base is 0", 2, -3, 1, nullptr, {0, 0, 0, 0}},
        {"a zero power of base 0 is gain", 2, 0, 1, &zero, {2, 2, 2, 1}},
        {"an infinite channel is 0", 1, 0, 1, &negative, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::Maps::Exponential protocol;
        protocol.gain = c.gain;
        protocol.base = c.base;
        protocol.exponent = c.exponent;
        SceneNodeRef<ExponentialMap> map(new ExponentialMap(protocol, SceneNodeMap()));
        // Without an input the reference is empty and SetMap below receives a null map, so a
        // single path covers both kinds of row.
        SceneNodeRef<ConstantMap> input(c.input ? Constant(*c.input) : nullptr);
        // The input counts at any amount.
        map->SetMap(0, {input.get(), 0});
        ExpectColour((*map)(Anywhere), c.expected);
    }
}

// With a mask in place the factor is the mask's grey times the input's alpha, and inversion is
// applied to that product. Grey 0.25 over alpha 0.5 gives 0.125, inverted 0.875, and all four
// channels are scaled by it. Without a mask the factor is plainly 1, the alpha not being counted,
// so inverting it gives 0 everywhere.
TEST(MaskMap, InputScaledByTheMask) {
    struct Case {
        const char* name;
        const Colour* input;
        // An amount of 0 makes the map act as if slot 0 were empty: the input becomes opaque
        // black, whose alpha of 1 under a white mask keeps the result's alpha at 1.
        float inputAmount;
        const Colour* mask;
        bool invert;
        Colour expected;
    };
    const Colour input(0.2f, 0.4f, 0.8f, 0.5f);
    const Colour white(1, 1, 1, 1);
    const Colour grey(0.25f, 0.25f, 0.25f, 1);
    const Case cases[] = {
        {"no mask: the input", &input, 1, nullptr, false, input},
        {"no input, no mask: opaque black", nullptr, 1, nullptr, false, {0, 0, 0, 1}},
        {"inverted without mask", &input, 1, nullptr, true, {0, 0, 0, 0}},
        {"white over alpha 0.5 halves", &input, 1, &white, false, {0.1f, 0.2f, 0.4f, 0.25f}},
        {"inverted after the alpha", &input, 1, &white, true, {0.1f, 0.2f, 0.4f, 0.25f}},
        {"grey mask, inverted",
         &input,
         1,
         &grey,
         true,
         {0.2f * 0.875f, 0.4f * 0.875f, 0.8f * 0.875f, 0.5f * 0.875f}},
        {"an input at amount 0 is off", &input, 0, &white, false, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::Maps::Mask protocol;
        protocol.id = 4;
        protocol.invertMask = c.invert;
        protocol.coordinates.uvwSource = 3; // not used: the mask keeps default coordinates
        SceneNodeRef<MaskMap> map(new MaskMap(protocol, SceneNodeMap()));
        SceneNodeRef<ConstantMap> in(c.input ? Constant(*c.input) : nullptr);
        SceneNodeRef<ConstantMap> mask(c.mask ? Constant(*c.mask) : nullptr);
        // Slot 0 carries the input and slot 1 the mask; a null mask is still set at amount 1, so
        // it is the missing map that counts as no mask.
        map->SetMap(0, {in.get(), c.inputAmount});
        map->SetMap(1, {mask.get(), 1});
        ExpectColour((*map)(Anywhere), c.expected);
        EXPECT_EQ(map->GetID(), 4u);
        EXPECT_EQ(map->GetCoordinateParams().uvwSource, 0);
    }
}

// The result runs linearly from colour 1 at t = 0 to colour 2 at t = 1. With the curve on, an
// amount of 0.4 between 0.2 and 0.6 lies halfway, and the expected 0.125 is 0.5 cubed. Equal
// bounds would divide 0 by 0, so an amount that reaches the upper bound has to give 1.
TEST(MixMap, BlendAndCurve) {
    struct Case {
        const char* name;
        float amount;
        bool useCurve;
        float lower, upper;
        float mixMonoAmount; // slot 2's amount; the slot holds grey 0.4 at alpha 1
        float expectedT;
    };
    const Case cases[] = {
        {"plain amount", 0.25f, false, 0.2f, 0.6f, -1, 0.25f},
        {"curve in between", 0.4f, true, 0.2f, 0.6f, -1, 0.125f},
        {"curve below", 0.1f, true, 0.2f, 0.6f, -1, 0},
        {"curve at the top", 0.6f, true, 0.2f, 0.6f, -1, 1},
        {"equal bounds", 0.3f, true, 0.3f, 0.3f, -1, 1},
        {"slot 2 in use", 0.9f, false, 0, 1, 1, 0.4f},
        {"slot 2 at amount 0 falls back", 0.9f, false, 0, 1, 0, 0.9f},
    };
    const Colour c1(1, 0, 0.5f, 1);
    // The two colours differ so that each channel tells something: red and alpha fall as 1 - t,
    // green rises as t, and blue stays at 0.5.
    const Colour c2(0, 1, 0.5f, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::Maps::Mix protocol;
        protocol.amount = c.amount;
        protocol.useCurve = c.useCurve;
        protocol.curveLower = c.lower;
        protocol.curveUpper = c.upper;
        protocol.colour1 = c1;
        protocol.colour2 = c2;
        SceneNodeRef<MixMap> map(new MixMap(protocol, SceneNodeMap()));
        SceneNodeRef<ConstantMap> grey(Constant(Colour(0.4f, 0.4f, 0.4f, 1)));
        // A negative amount marks rows that leave slot 2 unset, which is a different state from a
        // map set at amount 0.
        if (c.mixMonoAmount >= 0)
            map->SetMap(2, {grey.get(), c.mixMonoAmount});
        const float t = c.expectedT;
        ExpectColour((*map)(Anywhere), Colour(1 - t, t, 0.5f, 1 - t));
    }

    // Maps in slots 0 and 1 replace the colours, each only while in use.
    Interface::Maps::Mix protocol;
    protocol.amount = 0.5f;
    protocol.colour1 = c1;
    protocol.colour2 = c2;
    SceneNodeRef<MixMap> map(new MixMap(protocol, SceneNodeMap()));
    SceneNodeRef<ConstantMap> black(Constant(Colour(0, 0, 0, 1)));
    map->SetMap(0, {black.get(), 1});
    map->SetMap(1, {black.get(), 0});
    // Slot 0 gives black with alpha 1, while slot 1 at amount 0 leaves colour2 in place, so the
    // result is the mean of (0, 0, 0, 1) and (0, 1, 0.5, 0).
    ExpectColour((*map)(Anywhere), Colour(0, 0.5f, 0.25f, 0.5f));
}

// Each kind: an equal replacement changes nothing; each own field, changed alone, reaches the
// map's holder; a node of the kind keeps its identity and takes the values sent.
TEST(SimpleMaps, ReplacementReportsThroughTheHolders) {
    using Factory = std::function<ColourMap2D*(int field)>;
    struct Case {
        const char* name;
        // Must equal the number of field indices that make understands: an index beyond them would
        // build the reference values again, and the change expected below would not be reported.
        int fields;
        Factory make; // field -1 builds the reference values, field i changes field i
    };
    const Case cases[] = {
        {"constant", 1,
         [](int field) {
             Interface::Maps::Constant p;
             if (field == 0)
                 p.colour.a = 0.5f;
             return new ConstantMap(p, SceneNodeMap());
         }},
        {"exponential", 3,
         [](int field) {
             Interface::Maps::Exponential p;
             (field == 0 ? p.gain : field == 1 ? p.base : p.exponent) += field >= 0 ? 1.0f : 0.0f;
             return new ExponentialMap(p, SceneNodeMap());
         }},
        {"mask", 1,
         [](int field) {
             Interface::Maps::Mask p;
             p.invertMask = field == 0;
             return new MaskMap(p, SceneNodeMap());
         }},
        {"mix", 6,
         [](int field) {
             Interface::Maps::Mix p;
             // Each value must differ from the protocol's default, or the replacement would count
             // as equal. The curve bounds are changed while the curve is off, so a difference has
             // to be reported even when it does not alter the colour.
             switch (field) {
             case 0:
                 p.amount = 0.5f;
                 break;
             case 1:
                 p.curveLower = 0.1f;
                 break;
             case 2:
                 p.curveUpper = 0.9f;
                 break;
             case 3:
                 p.useCurve = true;
                 break;
             case 4:
                 p.colour1.g = 0.5f;
                 break;
             case 5:
                 p.colour2.b = 0.5f;
                 break;
             default:
                 break;
             }
             return new MixMap(p, SceneNodeMap());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneNodeRef<ColourMap2D> map(c.make(-1));
        // The holder is built with GIUpdate, and each changed replacement below must return
        // exactly that flag.
        RecordingHolder<1> holder(GIUpdate);
        holder.SetMap(0, {map.get(), 1});
        SceneNodeRef<ColourMap2D> equal(c.make(-1));
        EXPECT_TRUE(map->ReplaceNodeWith(equal.get()).HasNoChanges());
        for (int field = 0; field < c.fields; ++field) {
            SCOPED_TRACE(field);
            SceneNodeRef<ColourMap2D> changed(c.make(field));
            // Read before the replacement, so the comparison does not depend on what the sending
            // node holds afterwards.
            const Colour sent = (*changed)(Anywhere);
            EXPECT_EQ(map->ReplaceNodeWith(changed.get()).GetFlags(), unsigned(GIUpdate));
            EXPECT_EQ(holder.GetMap(0).map, map.get()) << "the node keeps its identity";
            // Only field 0 is compared by colour, since some others, such as the mix curve's
            // bounds, have no visible effect at the reference values.
            if (field == 0) {
                EXPECT_TRUE((*map)(Anywhere) == sent) << "it now gives what was sent";
            }
            // Puts the reference values back, so that the next step differs in one field only and
            // the blur check after the loop starts from them too.
            SceneNodeRef<ColourMap2D> back(c.make(-1));
            map->ReplaceNodeWith(back.get());
        }
        // A base-part change alone reaches the holder as well.
        SceneNodeRef<ColourMap2D> blurred(c.make(-1));
        // The factories offer no way to set coordinates, so the blur is written straight into the
        // built node.
        const_cast<Interface::CoordinateParams&>(blurred->GetCoordinateParams()).blur = 3;
        EXPECT_EQ(map->ReplaceNodeWith(blurred.get()).GetFlags(), unsigned(GIUpdate));
    }
}

} // namespace
