// The sky light: its environment (own colour and map, or the background), when it builds a
// sampler, how many directions a point gets, replacement, and its samples at a real hit.

#include "lights/SkyLight.h"

#include "GridMap.h"

#include "core/Globals.h"
#include "interface/Lights.h"
#include "interface/Mapping.h"
#include "interface/Maps.h"
#include "lights/LatLongMapSampler.h"
#include "lights/PointLight.h"
#include "maps/Background.h"
#include "maps/ConstantMap.h"
#include "maps/SkyMap.h"
#include "materials/LitMaterialSample.h"
#include "materials/MaterialSample.h"
#include "scene/Context.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include "../materials/MaterialScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

using namespace Vorel;
using KorvaneTest::GridMap;

namespace {

using Item = Interface::SkyLight;

// The set hook runs after the defaults, so a test can override any of them. With the multiplier of
// 2, the default sky colour shows as (0.5, 1, 1.5), the value several tests expect.
Item SkyItem(const std::function<void(Item&)>& set = {}) {
    Item item;
    item.id = 50;
    item.sky.skyColour = Colour(0.25f, 0.5f, 0.75f, 1);
    item.sky.multiplier = 2;
    if (set)
        set(item);
    return item;
}

// Gives each test a scene whose background has a known colour. The skies it makes are not
// committed: a test that looks at the sampler or the ray count calls Commit itself once the maps
// are in place.
class SkyLightTest : public KorvaneTest::MaterialScene {
protected:
    SkyLightTest() {
        auto background = std::make_unique<Background>();
        // The plain pointer has to be taken before the move, which leaves the local unique_ptr
        // empty. The scene owns the background from then on.
        background_ = background.get();
        background_->SetColour(Colour(0.1f, 0.2f, 0.3f, 1));
        Globals::GetScene()->SetBackground(std::move(background));
    }
    ~SkyLightTest() override {
        // The map comes off first, while the background is still there: once
        // SetBackground(nullptr) has run, background_ must not be used again.
        background_->SetMap(nullptr);
        Globals::GetScene()->Reset();
        Globals::GetScene()->SetBackground(nullptr);
        // A global that one of the tests switches on; left set, it would change the skies of later
        // tests.
        Globals::disableSkylightSpecular = false;
    }

    // Adding the sky to the graph is what makes it the scene's sky light. When a test adds several
    // without a reset, the last one counts.
    SkyLight* Sky(const std::function<void(Item&)>& set = {}) {
        auto* sky = Keep(new SkyLight(SkyItem(set), nodes));
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), sky);
        return sky;
    }

    // Every pixel has the same value, so a lookup gives it in any direction, and a value of 0
    // makes a map without any light.
    GridMap* Grid(float value = 1) {
        return Keep(new GridMap(64, 32, [value](int, int) { return Colour(value, value, value, 1); }));
    }

    Background* background_ = nullptr;
};

} // namespace

// The slot's amount blends the map over the sky colour, and the multiplier scales the result. Half
// the map in red: (0.25 x 0.5 + 0.5 x 0.5) x 2 = 0.75. A background map takes the place of the
// background colour altogether: 0.5 x 2 = 1 in each channel.
TEST_F(SkyLightTest, ColoursComeFromTheChosenEnvironment) {
    struct Case {
        const char* name;
        bool own;
        float amount;      // slot 0 amount; below 0: no map in the slot
        bool backgroundMap;  // the background shows a grid of 0.5
        Colour expected;
    };
    // Multiplier 2; sky colour (0.25, 0.5, 0.75); background (0.1, 0.2, 0.3); grids of 0.5.
    const Case cases[] = {
        {"own colour", true, -1, false, {0.5f, 1.0f, 1.5f, 1}},
        {"own colour and half the map", true, 0.5f, false, {0.75f, 1.0f, 1.25f, 1}},
        {"own map at amount 0", true, 0, false, {0.5f, 1.0f, 1.5f, 1}},
        {"background colour", false, -1, false, {0.2f, 0.4f, 0.6f, 1}},
        {"background map", false, 0.5f, true, {1.0f, 1.0f, 1.0f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkyLight* sky = Sky([&](Item& i) { i.sky.environmentSource = c.own ? 1 : 0; });
        if (c.amount >= 0)
            sky->SetMap(0, {Grid(0.5f), c.amount});
        background_->SetMap(c.backgroundMap ? Grid(0.5f) : nullptr);
        // The map and the flag that it is in use are separate settings, and the sky heeds a
        // background map only when both are set.
        background_->SetHasMap(c.backgroundMap);
        const Colour got = sky->GetDirectionalColour(Vector(0.3f, -0.2f, 0.9f));
        EXPECT_NEAR(got.r, c.expected.r, 1e-6f);
        EXPECT_NEAR(got.g, c.expected.g, 1e-6f);
        EXPECT_NEAR(got.b, c.expected.b, 1e-6f);
        // Alpha stays at exactly 1, as the multiplier scales only the colour channels.
        EXPECT_EQ(got.a, c.expected.a);
        Globals::GetScene()->Reset();
    }
}

TEST_F(SkyLightTest, OnlyASampleableSphericalMapInUseGetsASampler) {
    auto* constant = Keep(new ConstantMap(Colour(1, 1, 1, 1)));
    Interface::Maps::Constant cylindricalItem;
    cylindricalItem.coordinates.environmentMapping = 2;
    struct Case {
        const char* name;
        bool own;
        ColourMap2D* map;
        float amount;
        // Read only for the background cases; a map of the sky's own is switched by its amount
        // instead.
        bool hasMap;
        bool sampled;
    };
    GridMap* grid = Grid();
    const Case cases[] = {
        {"a grid in slot 0", true, grid, 1, true, true},
        {"at amount 0", true, grid, 0, true, false},
        {"a map the sky cannot sample", true, constant, 1, true, false},
        {"an all-black grid", true, Grid(0), 1, true, false},
        {"the background's grid", false, grid, 1, true, true},
        {"the background's grid while hidden", false, grid, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkyLight* sky = Sky([&](Item& i) { i.sky.environmentSource = c.own ? 1 : 0; });
        if (c.own) {
            sky->SetMap(0, {c.map, c.amount});
        } else {
            background_->SetMap(c.map);
            background_->SetHasMap(c.hasMap);
        }
        sky->Commit();
        EXPECT_EQ(sky->GetSampler() != nullptr, c.sampled);
        // The reset drops the sky but leaves the background in place, so its map and flag have to
        // be cleared by hand or they would carry over into the next case.
        Globals::GetScene()->Reset();
        background_->SetMap(nullptr);
        background_->SetHasMap(false);
    }

    // A change of the background's map makes a new sampler at the next commit.
    SkyLight* sky = Sky([](Item& i) { i.sky.environmentSource = 0; });
    background_->SetMap(grid);
    background_->SetHasMap(true);
    sky->Commit();
    const auto first = sky->GetSampler();
    sky->Commit();
    EXPECT_EQ(sky->GetSampler(), first) << "nothing changed";
    // Fires the signal by hand while the pixels stay as they are: the new sampler must follow from
    // the signal, not from a comparison of the map's contents.
    grid->GetChangeSignal()();
    sky->Commit();
    EXPECT_NE(sky->GetSampler(), first);
}

// Each edit of the sky's map between commits reaches the sky, as many times as it comes.
TEST_F(SkyLightTest, EveryCommittedEditOfItsMapMakesANewSampler) {
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "its own map" : "the background's map");
        SkyLight* sky = Sky([&](Item& i) { i.sky.environmentSource = own ? 1 : 0; });
        Interface::Maps::Sky item;
        item.id = 60;
        item.useSunAngles = true;
        item.sunZenith = 0.7f;
        item.coordinates.environmentMapping = Interface::Mapping::Spherical;
        auto* map = Keep(new SkyMap(item, nodes));
        if (own) {
            sky->SetMap(0, {map, 1});
        } else {
            background_->SetMap(map);
            background_->SetHasMap(true);
        }
        sky->Commit();
        auto previous = sky->GetSampler();
        // Without a sampler to start from, the first comparison below would pass on any sampler at
        // all and prove nothing about the edit.
        ASSERT_NE(previous, nullptr);
        // Two edits in a row, because a sky that heard only the first change of its map would
        // still pass with one. Each sampler is compared with the one just before it.
        for (const float turbidity : {4.0f, 5.0f}) {
            item.turbidity = turbidity;
            const SceneNodeRef<SkyMap> edited(new SkyMap(item, nodes));
            // The edit is copied into the existing map, so the sky's or background's pointer to it
            // never changes and the sky has to learn of the edit from the map.
            EXPECT_TRUE(map->ReplaceNodeWith(edited.get()).RequiresFullRetrace());
            sky->Commit();
            EXPECT_NE(sky->GetSampler(), previous) << "turbidity " << turbidity;
            previous = sky->GetSampler();
        }
        Globals::GetScene()->Reset();
        background_->SetMap(nullptr);
        background_->SetHasMap(false);
    }
}

// With a sampler the count is rounded up to a power of two (5 gives 8, 3 gives 4); without one it
// stays as set, up to 4096. Importance then scales it, 8 x 0.5 = 4, and a point gets at least one
// direction even when the maximum is 0 or the importance is NaN.
TEST_F(SkyLightTest, RaysPerPoint) {
    struct Case {
        const char* name;
        std::uint32_t rays;
        bool sampled;
        float importance;
        int expectedMax;
        int expected;
    };
    const Case cases[] = {
        {"5 with a sampler", 5, true, 1, 8, 8},
        {"5 without", 5, false, 1, 5, 5},
        {"3 with a sampler", 3, true, 1, 4, 4},
        {"8 stays 8", 8, true, 1, 8, 8},
        {"half the importance", 8, true, 0.5f, 8, 4},
        {"0 still gives one", 0, true, 1, 0, 1},
        {"NaN importance gives one", 8, false, NAN, 8, 1},
        {"a huge count is clamped", 70000, false, 1, 4096, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkyLight* sky = Sky([&](Item& i) { i.sky.raysPerSample = c.rays; });
        if (c.sampled)
            sky->SetMap(0, {Grid(), 1});
        // Has to come before the counts are read, since the rounding depends on whether the commit
        // built a sampler.
        sky->Commit();
        Context context;
        context.importance = c.importance;
        EXPECT_EQ(sky->GetMaxRaysPerSample(), c.expectedMax);
        EXPECT_EQ(sky->GetNumberOfSamples(context), c.expected);
        Globals::GetScene()->Reset();
    }
}

TEST_F(SkyLightTest, ReplacementTakesEveryFieldAndReportsWhatTheSkyShows) {
    SkyLight* sky = Sky();
    sky->SetMap(0, {Grid(), 1});
    sky->Commit();
    ASSERT_NE(sky->GetSampler(), nullptr);
    struct Case {
        const char* name;
        std::function<void(Item&)> set;
        unsigned flags;
    };
    // The order matters: the own colour is changed while the sky still shows it, before the last
    // case turns to the background.
    const Case cases[] = {
        {"multiplier", [](Item& i) { i.sky.multiplier = 3; }, GIUpdate},
        {"shadows", [](Item& i) { i.sky.castsShadows = false; }, FullRetrace},
        {"rays, also with a sampler", [](Item& i) { i.sky.raysPerSample = 16; }, FullRetrace},
        {"own colour", [](Item& i) { i.sky.skyColour = Colour(1, 0, 0, 1); }, GIUpdate},
        {"to the background", [](Item& i) { i.sky.environmentSource = 0; },
         FullRetrace | GIUpdate},
    };
    // Starts equal to the sky's own item and gathers the changes case by case, so each replacement
    // differs from the sky in one field and the flags belong to that field alone.
    Item current = SkyItem();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(current);
        auto* incoming = Keep(new SkyLight(current, nodes));
        incoming->SetID(50);
        const SceneChangeInvalidation result = Globals::GetScene()->ReplaceNode(sky, incoming);
        // Other flags are masked out and may be set without failing the case.
        EXPECT_EQ(result.GetFlags() & (FullRetrace | GIUpdate), c.flags);
        // The sky takes over the incoming values in place and remains the scene's node, so
        // pointers to it stay valid.
        EXPECT_EQ(Globals::GetScene()->GetSkyLight(), sky);
    }
    EXPECT_EQ(sky->GetMultiplier(), 3.0f);
    EXPECT_FALSE(sky->CastsShadows());
    EXPECT_FALSE(sky->UsesOwnEnvironment());
    sky->Commit();
    EXPECT_EQ(sky->GetMaxRaysPerSample(), 16);
    // The stored colour comes back without the multiplier, which is 3 by now.
    EXPECT_EQ(sky->GetSkyColour(), Colour(1, 0, 0, 1));

    // Under the background the sky colour is still taken over, though nothing shows it now.
    current.sky.skyColour = Colour(0, 1, 0, 1);
    auto* incoming = Keep(new SkyLight(current, nodes));
    EXPECT_FALSE(Globals::GetScene()->ReplaceNode(sky, incoming).RequiresFullRetrace());
    EXPECT_EQ(sky->GetSkyColour(), Colour(0, 1, 0, 1));

    // Another kind of light takes its place: no exception, and no sky is left.
    Interface::PointLight point;
    point.id = 50;
    auto* replacement = Keep(new PointLight(point, nodes));
    EXPECT_NO_THROW(Globals::GetScene()->ReplaceNode(sky, replacement));
    EXPECT_EQ(Globals::GetScene()->GetSkyLight(), nullptr);
}

TEST_F(SkyLightTest, MapChangesRetraceWhereTheSkyIsSeenAndTheOverrideFollows) {
    SkyLight* sky = Sky([](Item& i) { i.sky.overrideEnvironment = true; });
    auto* published = dynamic_cast<ConstantMap*>(Globals::globalEnvironmentOverride.get());
    // The published map already includes the multiplier: (0.25, 0.5, 0.75) x 2.
    ASSERT_NE(published, nullptr) << "an empty slot publishes the sky colour";
    EXPECT_EQ((*published)(UVWParameter()), Colour(0.5f, 1.0f, 1.5f, 1));
    GridMap* grid = Grid();
    struct Step {
        const char* name;
        ColourMap2D* map;
        float amount;
    };
    // The first two steps share one grid, so the second shows that a change of amount alone is
    // reported.
    for (const Step& s : {Step{"set", grid, 1}, Step{"amount", grid, 0.5f}, Step{"removed", nullptr, 0}}) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(sky->SetMap(0, {s.map, s.amount}).GetFlags(), unsigned(FullRetrace | GIUpdate));
        if (s.map) {
            EXPECT_EQ(Globals::globalEnvironmentOverride.get(), s.map);
        }
    }
    // The first sky, which does override, is still in the scene; adding this one must clear what
    // it published.
    SkyLight* plain = Sky([](Item& i) { i.sky.environmentSource = 0; });
    EXPECT_EQ(Globals::GetScene()->GetSkyLight(), plain) << "the last sky listed";
    EXPECT_EQ(Globals::globalEnvironmentOverride.get(), nullptr) << "it publishes nothing";
    EXPECT_TRUE(plain->SetMap(0, {grid, 1}).HasNoChanges()) << "the background is its source";

    // The background lights the scene, yet reflections read slot 0 as the override.
    SkyLight* reflected = Sky([](Item& i) {
        i.sky.environmentSource = 0;
        i.sky.overrideEnvironment = true;
    });
    for (const Step& s :
         {Step{"set", grid, 1}, Step{"amount", grid, 0.5f}, Step{"removed", nullptr, 0}}) {
        SCOPED_TRACE(std::string("override from the background source: ") + s.name);
        // No GIUpdate here, unlike for the first sky: the light sent into the scene comes from the
        // background and stays the same, and only what reflections see has changed.
        EXPECT_EQ(reflected->SetMap(0, {s.map, s.amount}).GetFlags(), unsigned(FullRetrace));
        if (s.map) {
            EXPECT_EQ(Globals::globalEnvironmentOverride.get(), s.map);
        }
    }
    EXPECT_EQ(reflected->GetSampler(), nullptr) << "the background has no map to sample";

    // Set before the sky is made, because the check is on the flags of a new sky.
    Globals::disableSkylightSpecular = true;
    EXPECT_FALSE(Sky()->flags & Light::Specular);
}
