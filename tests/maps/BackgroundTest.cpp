/*
 * Checks how a Background shades: most tests set one up, build a Sample for a ray and compare the
 * ElementColours it evaluates with worked-out values. The shown colour comes from a plain colour,
 * the background's own map or a map carried by the sample context, and edits report whether a full
 * retrace is needed. The last test reaches the sample through Context::Trace instead. The colour
 * manager and the scene are global, so a test that alters them ends by setting them again.
 */
#include "maps/Background.h"

#include "../scene/LogCapture.h"
#include "TestMaps.h"
#include "core/DefaultColourCorrection.h"
#include "core/GammaColourCorrection.h"
#include "core/Globals.h"
#include "core/SampleCounts.h"
#include "interface/Maps.h"
#include "interface/commands/SceneCommands.h"
#include "maps/ConstantMap.h"
#include "maps/MixMap.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/PixelSampleStatics.h"
#include "scene/Plane.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

namespace {

using namespace Vorel;

// The differentials take whole directions of the neighbouring rays, not offsets from the main one.
// All three rays start at the origin.
EyeRay RayAlong(const Vector& direction, const Vector& dx, const Vector& dy) {
    EyeRay ray(Point(0, 0, 0), direction, nullptr);
    ray.differentials = DifferentialRays(BasicRay(Point(), dx), BasicRay(Point(), dy));
    return ray;
}

// The ray is a local that ends with this function, while the sample holds on to the background,
// which must outlive it.
std::unique_ptr<Background::Sample> SampleOf(const Background& background) {
    const EyeRay ray = RayAlong(Vector(0, 0, 1), Vector(0, 0.1f, 1), Vector(0.1f, 0, 1));
    return std::make_unique<Background::Sample>(&background, ray);
}

// The tolerance is absolute and covers alpha too, so the expected alpha of each case matters.
void ExpectColour(const Colour& c, const Colour& expected) {
    EXPECT_NEAR(c.r, expected.r, 1e-6f);
    EXPECT_NEAR(c.g, expected.g, 1e-6f);
    EXPECT_NEAR(c.b, expected.b, 1e-6f);
    EXPECT_NEAR(c.a, expected.a, 1e-6f);
}

// The colour manager is shared, so it is swapped under its lock, which SetColourManager also takes
// as an argument. The exact comparison works because callers pass the literal 1.0f.
void SetDeviceGamma(float gamma) {
    const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
    if (gamma == 1.0f)
        Globals::SetColourManager(lock,
                                  std::make_unique<ColourCorrection::DefaultColourCorrection>());
    else
        Globals::SetColourManager(
            lock, std::make_unique<ColourCorrection::GammaColourCorrection>(gamma, 2.2f, 2.2f));
}

TEST(Background, ColourTimesMultiplierWithoutAlpha) {
    Background background;
    EXPECT_EQ(background.GetMultiplier(), 1.0f) << "shows the colour as sent until told";
    ExpectColour(background.GetColour(), Colour(0, 0, 0, 1));
    // Doubling gives 0.4, 0.8 and 1.2: the blue channel is not clamped at 1. Alpha goes in as 1
    // and comes out as 0.
    background.SetColour(Colour(0.2f, 0.4f, 0.6f, 1));
    background.SetMultiplier(2);
    const ElementColours colours = SampleOf(background)->EvaluateColours(nullptr);
    ExpectColour(colours.CreateColour(Element(0)), Colour(0.4f, 0.8f, 1.2f, 0));
}

TEST(Background, ElementFifteenHoldsThePublishedMiddleGrey) {
    Background background;
    struct Case {
        float gamma;
        float grey;
    };
    // With gamma 1 the grey stays 0.18; with gamma 2.2 it becomes 0.18 to the power 2.2, about
    // 0.02299.
    for (const Case& c : {Case{1.0f, 0.18f}, Case{2.2f, 0.0229932f}}) {
        SCOPED_TRACE(c.gamma);
        SetDeviceGamma(c.gamma);
        // Must come after the gamma is set and before the sample is evaluated, as the published
        // grey depends on the gamma in force.
        Background::PublishMiddleGrey();
        const ElementColours colours = SampleOf(background)->EvaluateColours(nullptr);
        ExpectColour(colours.CreateColour(Element(15)), Colour(c.grey, c.grey, c.grey, 0));
    }
    // Leaves the global manager at 2.2 whichever case ran last.
    SetDeviceGamma(2.2f);
}

// The map gives the lookup direction's z, so a lookup shows which direction reached it.
class DirectionMap final : public ColourMap2D {
public:
    explicit DirectionMap(float scale) : scale_(scale) {}
    // Gives the same grey for every lookup, so two maps with different scales can be told apart by
    // the result. The alpha of 0.5 must not reach the shown colour, which is expected to have
    // alpha 0.
    Colour operator()(const ShadingContext& context) const override {
        EXPECT_TRUE(context.IsEnvironment());
        return Colour(scale_, scale_, scale_, 0.5f);
    }

private:
    float scale_;
};

TEST(Background, WhichMapIsLookedUpAndWhichIsScaled) {
    SceneNodeRef<ColourMap2D> own(new DirectionMap(0.25f));
    SceneNodeRef<ColourMap2D> other(new DirectionMap(0.5f));
    struct Case {
        const char* name;
        bool hasMap;
        bool ownMapSet;
        const ColourMap2D* fromContext;
        float expected;
    };
    // The context's map wins over all else, then the own map if its flag is on, then the colour.
    // The multiplier of 4 applies to the colour and the own map, but not to a foreign map from the
    // context: that one shows 0.5, not 2. The last row shows that identity decides, as the own map
    // is scaled to 1 even when it arrives through the context.
    const Case cases[] = {
        {"map unused: the colour", false, true, nullptr, 0.1f * 4},
        {"map in use", true, true, nullptr, 0.25f * 4},
        {"in use but none there: the colour", true, false, nullptr, 0.1f * 4},
        {"the context's map, unscaled", false, true, other.get(), 0.5f},
        {"the context's map over the own one", true, true, other.get(), 0.5f},
        {"the context brings the own map: scaled", false, true, own.get(), 0.25f * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Background background;
        background.SetColour(Colour(0.1f, 0.1f, 0.1f, 1));
        background.SetMultiplier(4);
        background.SetHasMap(c.hasMap);
        if (c.ownMapSet)
            background.SetMap(own.get());
        SampleContext context(nullptr);
        context.backgroundMap = const_cast<ColourMap2D*>(c.fromContext);
        const Colour shown =
            SampleOf(background)->EvaluateColours(&context).CreateColour(Element(0));
        ExpectColour(shown, Colour(c.expected, c.expected, c.expected, 0));
    }
}

Interface::Maps::Constant ConstantMessage(std::uint32_t id, const Colour& colour) {
    Interface::Maps::Constant protocol;
    protocol.id = id;
    protocol.colour = colour;
    return protocol;
}

// Plays the arrival of a second message for the same id: a fresh ConstantMap is handed to the
// existing node, which stays the one in use. The result tells what the edit asks of the image.
SceneChangeInvalidation Resend(ColourMap2D* map, const Colour& colour) {
    SceneNodeRef<ConstantMap> replacement(
        new ConstantMap(ConstantMessage(map->GetID(), colour), SceneNodeMap()));
    return map->ReplaceNodeWith(replacement.get());
}

TEST(Background, AnEditOfItsMapShowsOnlyWhileTheMapIsInUse) {
    SceneNodeMap nodes;
    nodes[5] = SceneNodeRef<SceneNode>(
        new ConstantMap(ConstantMessage(5, Colour(1, 0, 0, 1)), SceneNodeMap()));
    auto* map = static_cast<ColourMap2D*>(nodes[5].get());
    Background background;
    background.SetMap(map);
    EXPECT_TRUE(Resend(map, Colour(0, 1, 0, 1)).HasNoChanges()) << "map not in use";
    background.SetHasMap(true);
    EXPECT_TRUE(Resend(map, Colour(0, 0, 1, 1)).RequiresFullRetrace());
    EXPECT_TRUE(background.HandleMapChange(0).RequiresFullRetrace());

    // A map of another kind under the id: the background shows it and hears its edits.
    Interface::Maps::Mix mixMessage;
    mixMessage.id = 5;
    SceneNodeRef<MixMap> mix(new MixMap(mixMessage, SceneNodeMap()));
    // Here the node itself changes, unlike in the resends above, so the background has to drop its
    // old pointer and later edits go through mix.
    EXPECT_TRUE(Globals::GetScene()->ReplaceNode(map, mix.get()).RequiresFullRetrace());
    EXPECT_EQ(background.GetMap(), mix.get());
    mixMessage.amount = 0.5f;
    SceneNodeRef<MixMap> edited(new MixMap(mixMessage, SceneNodeMap()));
    EXPECT_TRUE(mix->ReplaceNodeWith(edited.get()).RequiresFullRetrace());
    // The map stays set, but with the flag off its edits no longer count as visible.
    background.SetHasMap(false);
    EXPECT_TRUE(mix->ReplaceNodeWith(edited.get()).HasNoChanges());
}

TEST(Background, AttributesFromTheCommand) {
    KorvaneTest::LogCapture log;
    SceneNodeMap nodes;
    nodes[5] = SceneNodeRef<SceneNode>(
        new ConstantMap(ConstantMessage(5, Colour(0.5f, 0.5f, 0.5f, 1)), SceneNodeMap()));
    // A node that exists but is no ColourMap2D, to tell a wrong kind apart from an unknown id.
    nodes[6] = SceneNodeRef<SceneNode>(new SceneNode(6));
    Background background;

    using Command = Interface::GlobalBackgroundAttributes;
    struct Case {
        const char* name;
        Command command;
        bool changes;
        const SceneNode* map;
        Colour shown;
    };
    const Colour blue(0, 0, 1, 1);
    // The rows run in order on one background, so each expected change is relative to the row
    // before. "A map again" is there so that the row after it has a map to lose. With the map in
    // use 0.5 times 2 shows 1; without it, blue shows 2.
    const Case cases[] = {
        {"colour", Command(blue, 1, false, 0), true, nullptr, {0, 0, 1, 0}},
        {"the same again", Command(blue, 1, false, 0), false, nullptr, {0, 0, 1, 0}},
        {"multiplier", Command(blue, 2, false, 0), true, nullptr, {0, 0, 2, 0}},
        {"a map", Command(blue, 2, true, 5), true, nodes.at(5).get(), {1, 1, 1, 0}},
        {"the same map", Command(blue, 2, true, 5), false, nodes.at(5).get(), {1, 1, 1, 0}},
        {"map flag off keeps the map",
         Command(blue, 2, false, 5),
         true,
         nodes.at(5).get(),
         {0, 0, 2, 0}},
        {"an id of no node: none", Command(blue, 2, true, 99), true, nullptr, {0, 0, 2, 0}},
        {"a map again", Command(blue, 2, true, 5), true, nodes.at(5).get(), {1, 1, 1, 0}},
        {"an id of a node that is no map: none",
         Command(blue, 2, true, 6),
         true,
         nullptr,
         {0, 0, 2, 0}},
    };
    int refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(background.ApplyAttributes(c.command, nodes).RequiresFullRetrace(), c.changes);
        EXPECT_EQ(background.GetMap(), c.map);
        ExpectColour(SampleOf(background)->EvaluateColours(nullptr).CreateColour(Element(0)),
                     c.shown);
        // The log accumulates over the rows, so the running total is compared: 1 from id 99 on, 2
        // after id 6. A command with the flag off is no refusal, even with id 0.
        if (c.command.useBackgroundMap && !c.map)
            ++refusals;
        EXPECT_EQ(log.CountOf("names no map"), refusals);
    }
}

TEST(Background, SampleDetails) {
    Background background;
    // The lengths 2, 5 and 5 are deliberately not 1: the sample must normalise each direction, so
    // (3, 0, 4) becomes (0.6, 0, 0.8).
    const EyeRay ray = RayAlong(Vector(0, 0, 2), Vector(3, 0, 4), Vector(0, -5, 0));
    Background::Sample sample(&background, ray);
    EXPECT_EQ(sample.GetShader(), &background);
    EXPECT_TRUE(sample.IsBackground());
    EXPECT_FLOAT_EQ(sample.GetDirection().z, 1.0f);
    EXPECT_FLOAT_EQ(sample.GetDirectionDx().x, 0.6f);
    EXPECT_FLOAT_EQ(sample.GetDirectionDx().z, 0.8f);
    EXPECT_FLOAT_EQ(sample.GetDirectionDy().y, -1.0f);
    EXPECT_EQ(sample.GetDistanceToPoint(Point(1, 2, 3)), std::numeric_limits<float>::infinity());
    SampleCounts counts;
    sample.UpdateSampleCount(counts);
    EXPECT_EQ(counts.backgroundSamples, 1u);
    EXPECT_EQ(counts.otherSamples, 0u);
    int children = 0;
    // The visitor would count every child; a background sample is a leaf, so it is never called.
    sample.ApplyToChildren(
        [&](Shader::Sample*, const SampleContext*) {
            ++children;
            return true;
        },
        nullptr);
    EXPECT_EQ(children, 0);

    std::ostringstream text;
    SampleTreeOutputter out(sample);
    text << out;
    EXPECT_NE(text.str().find("+ Background::Sample"), std::string::npos) << text.str();
}

// A ray that misses a small scene shows the background installed in it.
TEST(Background, ARayLeavingTheSceneSeesIt) {
    Scene& scene = *Globals::GetScene();
    auto background = std::make_unique<Background>();
    background->SetColour(Colour(0.3f, 0.2f, 0.1f, 1));
    // Taken before the move, since the scene owns the background afterwards and the pointer serves
    // only for comparison.
    const Background* installed = background.get();
    scene.SetBackground(std::move(background));
    SceneNodeRef<SceneNode> plane(
        new Plane(40, Normal(0, 0, 1), 0, Point(-1, -1, 0), Point(1, 1, 0)));
    scene.AddToSceneGraph(&scene, plane.get());
    // The plane has to be committed and the acceleration structure built before anything is
    // traced.
    scene.Commit();
    scene.BuildAccelerationStructure();

    SampleAllocator allocator;
    Context context;
    context.OverrideSampleAllocator(allocator);
    struct Case {
        const char* name;
        Vector direction;
        bool seesBackground;
    };
    // From height 1, the first ray drops 0.1 for each unit of x and meets z = 0 at x = 10, well
    // outside the plane's edge at 1. The second points away, and the third lands in the middle.
    for (const Case& c :
         {Case{"past the plane", Vector(1, 0, -0.1f), true}, Case{"up", Vector(0, 0, 1), true},
          Case{"onto the plane", Vector(0, 0, -1), false}}) {
        SCOPED_TRACE(c.name);
        EyeRay ray = RayAlong(c.direction, c.direction, c.direction);
        // RayAlong starts at the origin, which lies in the plane itself.
        ray.origin = Point(0, 0, 1);
        WorldSpaceSample* seen = nullptr;
        context.Trace(ray, nullptr, seen);
        auto* sample = dynamic_cast<Background::Sample*>(seen);
        EXPECT_EQ(sample != nullptr, c.seesBackground);
        if (sample) {
            EXPECT_EQ(sample->GetShader(), installed);
            ExpectColour(sample->EvaluateColours(nullptr).CreateColour(Element(0)),
                         Colour(0.3f, 0.2f, 0.1f, 0));
        }
        // The samples were made with the overriding allocator, so the tree is given back to the
        // same one.
        if (seen)
            seen->DeleteTree(allocator);
    }
    context.ClearSampleAllocatorOverride();
    // The scene is global: the plane and the background must not remain for tests that run later.
    scene.Reset();
    scene.SetBackground(nullptr);
}

} // namespace
