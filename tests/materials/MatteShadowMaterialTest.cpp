// The shadow catcher on a floor z = 0 under lights that hand over samples whose lit channel is
// black when blocked, in front of a uniform background.

#include "materials/MatteShadowMaterial.h"

#include "MaterialScene.h"

#include "core/GIDataBase.h"
#include "core/Globals.h"
#include "interface/Materials.h"
#include "interface/commands/RenderOptions.h"
#include "maps/Background.h"
#include "maps/ConstantMap.h"
#include "materials/LightCutBase.h"
#include "materials/MaterialSample.h"
#include "scene/LightNode.h"
#include "scene/PhotonRay.h"
#include "scene/ProbeRays.h"
#include "scene/RenderSettings.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

using namespace Vorel;

namespace {

using Item = Interface::Materials::MatteShadow;

const Colour White(1, 1, 1, 1);
// Differs from ShadowColour in each colour channel, so every channel of a mix shows how much of
// each went in.
const Colour BackgroundColour(0.2f, 0.4f, 0.6f, 1);
const Colour ShadowColour(0.5f, 0.1f, 0.0f, 1);

// Lit is the light's colour, or black once the shadow ray (or the test) marked it blocked.
class BlockableSample final : public LightSample {
public:
    BlockableSample(const Vector& towardsLight, const Colour& lightColour)
        : direction(towardsLight), colour(lightColour) {}
    Vector GetWorldDirection(const SampleContext*) const override { return direction; }
    LightChannels EvaluateLightChannels(const SampleContext*) const override {
        // The blocked flag is read at evaluation, not when the sample is made, so a block marked
        // after the sample was handed over still counts. Just the first channel turns black; the
        // next two keep the full colour, which gives the material the unshadowed light to compare
        // with.
        const Colour lit = IsBlocked() ? Colour(0, 0, 0, 1) : colour;
        return {lit, colour, colour, Colour(0, 0, 0, 1)};
    }
    void* PointerForDeletion() override { return this; }

    Vector direction;
    Colour colour;
};

// A point light at a world position. It traces a real shadow ray, or, when told, marks its
// sample blocked itself.
class TestLight final : public LightNode {
public:
    TestLight(std::uint32_t id, const Point& where, const Colour& lightColour)
        : LightNode(id), position(where), colour(lightColour) {}

    bool IsPhotonEmitter() const override { return false; }
    bool GenerateSample(ILightSampleReceiver& receiver) const override {
        // Kept at full length on purpose: along this vector parameter 1 is the light itself, so
        // the shadow ray's 0.9999 ends just short of it. For a light at height 2 the ray from the
        // floor ends at 1.9998. The sample gets the normalized direction.
        const Vector towards = position - receiver.GetPoint();
        auto* sample = new (receiver.GetContext()) BlockableSample(Normalize(towards), colour);
        // Without a ray the receiver has nothing to trace, and the test alone decides whether the
        // sample is blocked.
        if (!traceRay) {
            receiver.ReceiveSample(sample, nullptr, *this);
            if (blocked)
                sample->SetBlocked();
            return true;
        }
        ShadowRay ray(receiver.GetPoint(), towards, receiver.GetGeometricNormal(), 0.9999f,
                      receiver.GetParentSample().GetMaterialSample()->GetPrimitive());
        return receiver.ReceiveSample(sample, &ray, *this);
    }

    Point position;
    Colour colour;
    bool traceRay = false;
    // Read only while traceRay is false, and at the time a sample is generated, so it has to be
    // set before the floor is traced.
    bool blocked = false;
};

class MatteShadow : public KorvaneTest::MaterialScene {
protected:
    MatteShadow() {
        auto background = std::make_unique<Background>();
        background->SetColour(BackgroundColour);
        Globals::GetScene()->SetBackground(std::move(background));
    }
    // GI data, render settings and background are global; they go back to their defaults so that
    // one test cannot colour the next.
    ~MatteShadow() override {
        Globals::SetGIData(nullptr);
        Globals::GetRenderSettings() = RenderSettings();
        Globals::GetScene()->SetBackground(nullptr);
    }

    // Each call makes a new material with an id of its own. The shadow colour is filled in before
    // set runs, so a test may replace it as well as any other field.
    MatteShadowMaterial* Matte(const std::function<void(Item&)>& set = {}) {
        Item item;
        item.id = nextMaterialId_++;
        item.shadowColour = ShadowColour;
        if (set)
            set(item);
        return Keep(new MatteShadowMaterial(item, nodes));
    }

    // The light goes straight under the scene, so it shines from the next trace on. Its colour
    // does not fade with distance; only the angle matters in these tests.
    TestLight* Light(const Point& where, const Colour& colour = White) {
        auto* light = Keep(new TestLight(nextLightId_++, where, colour));
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), light);
        return light;
    }

    // Element colours of the floor seen straight down at the origin from eyeHeight.
    ElementColours SeeFloor(float eyeHeight = 2) {
        // Builds on every call, so planes and lights added since the last look are seen. A miss
        // fails the test and also returns -1, which matches no expected colour.
        Build();
        WorldSpaceSample* seen = Shoot(Point(0, 0, eyeHeight), Vector(0, 0, -1));
        EXPECT_NE(seen, nullptr);
        return seen ? seen->EvaluateColours(nullptr) : ElementColours(Colour(-1));
    }

    void SetOcclusion(std::uint16_t samples, float distance, float factor) {
        Interface::OcclusionOptions options;
        options.aoSamples = samples;
        options.aoMaxDistance = distance;
        options.aoFactor = factor;
        Globals::GetRenderSettings().SetOcclusionOptions(options);
    }

private:
    std::uint32_t nextMaterialId_ = 10;
    std::uint32_t nextLightId_ = 100;
};

void ExpectRGB(const Colour& got, float r, float g, float b, float tolerance, const char* what) {
    EXPECT_NEAR(got.r, r, tolerance) << what;
    EXPECT_NEAR(got.g, g, tolerance) << what;
    EXPECT_NEAR(got.b, b, tolerance) << what;
}

} // namespace

// Two equal lights, straight above (cosine 1) and off to the side (cosine 0.8): blocking the
// first leaves S / U = 0.8 / 1.8 of the light.
TEST_F(MatteShadow, ColoursFollowTheShadowedShareOfTheLight) {
    // The second light stands at (3, 0, 4), a distance of 5, hence its cosine of 4 / 5. Equal
    // colours cancel out in S / U, so the share is the same in all channels although the light is
    // tinted.
    auto* above = Light(Point(0, 0, 4), Colour(1, 0.5f, 0.25f, 1));
    auto* aside = Light(Point(3, 0, 4), Colour(1, 0.5f, 0.25f, 1));
    enum class AlphaMode { Opaque, FromShadow, Zero };
    struct Blocking {
        const char* name;
        bool above, aside;
        // Light that still arrives over all light: with the one above blocked, 0.8 of 1.8, about
        // 0.444.
        double lightShare;
    };
    const Blocking blockings[] = {{"unshadowed", false, false, 1.0},
                                  {"the light above blocked", true, false, 0.8 / 1.8},
                                  {"both blocked", true, true, 0.0}};
    // About 0.023, the grey expected in element 15 whatever the shadow and the alpha mode.
    const double m = std::pow(0.18, 2.2);
    for (AlphaMode mode : {AlphaMode::Opaque, AlphaMode::FromShadow, AlphaMode::Zero}) {
        for (float t : {0.0f, 0.5f}) {
            for (const Blocking& b : blockings) {
                SCOPED_TRACE(::testing::Message() << b.name << ", transparency " << t
                                                  << ", alpha mode " << int(mode));
                // Set before SeeFloor, because the light reads these flags while the floor is
                // being shaded.
                above->blocked = b.above;
                aside->blocked = b.aside;
                // At most one of the two alpha flags is on; mode Zero turns both off, and the
                // alpha must then be 0 even in full shadow.
                auto* floor = Matte([&](Item& item) {
                    item.opaqueAlpha = mode == AlphaMode::Opaque;
                    item.shadowAlpha = mode == AlphaMode::FromShadow;
                    item.shadowBrightness = t;
                });
                AddPlane(0, floor);
                const ElementColours seen = SeeFloor();
                // The share of background that stays visible; transparency t weakens the shadow.
                // With the light above blocked and t = 0.5 it is 1 - 0.556 * 0.5 = 0.722, so red
                // becomes 0.2 * 0.722 + 0.5 * 0.278 = 0.283.
                const double s = 1 - (1 - b.lightShare) * (1 - t);
                const Colour e0 = seen.CreateColour(Element(0));
                ExpectRGB(e0, float(BackgroundColour.r * s + ShadowColour.r * (1 - s)),
                          float(BackgroundColour.g * s + ShadowColour.g * (1 - s)),
                          float(BackgroundColour.b * s + ShadowColour.b * (1 - s)), 1e-5f,
                          "element 0");
                const double alpha =
                    mode == AlphaMode::Opaque ? 1 : mode == AlphaMode::FromShadow ? 1 - s : 0;
                EXPECT_NEAR(e0.a, alpha, 1e-5);
                EXPECT_NEAR(seen.CreateColour(Element(3)).r, alpha, 1e-5) << "element 3";
                ExpectRGB(seen.CreateColour(Element(8)), float(1 - s), float(1 - s),
                          float(1 - s), 1e-5f, "element 8");
                const Colour e15 = seen.CreateColour(Element(15));
                ExpectRGB(e15, float(m), float(m), float(m), 1e-4f, "element 15");
                EXPECT_EQ(e15.a, 0.0f);
                // Clears the floor, which would otherwise share z = 0 with the next one. The
                // lights go too, so both pointers are renewed at once; the background set by the
                // fixture stays in use.
                Globals::GetScene()->Reset();
                above = Light(Point(0, 0, 4), Colour(1, 0.5f, 0.25f, 1));
                aside = Light(Point(3, 0, 4), Colour(1, 0.5f, 0.25f, 1));
            }
        }
    }
}

TEST_F(MatteShadow, BadValuesAreMendedAndLightBehindOrAbsentLeavesItLit) {
    struct Case {
        const char* name;
        float transparency;
        Colour shadow;
        float wantTransparency;
        Colour wantShadow;
    };
    // Out of range clamps to the nearer end, while NaN has no nearer end and becomes 0. Both
    // colours with a component that is not finite come out as opaque black; the transparency
    // beside them is left as it was.
    const Case cases[] = {
        {"above 1", 1.5f, ShadowColour, 1.0f, ShadowColour},
        {"negative", -0.5f, ShadowColour, 0.0f, ShadowColour},
        {"NaN", NAN, ShadowColour, 0.0f, ShadowColour},
        {"infinite colour", 0.25f, Colour(INFINITY, 0, 0, 1), 0.25f, Colour(0, 0, 0, 1)},
        {"NaN alpha", 0.25f, Colour(0, 0, 0, NAN), 0.25f, Colour(0, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* matte = Matte([&](Item& item) {
            item.shadowBrightness = c.transparency;
            item.shadowColour = c.shadow;
        });
        EXPECT_EQ(matte->GetShadowTransparency(), c.wantTransparency);
        EXPECT_EQ(matte->GetShadowColour(), c.wantShadow);
    }

    // A blocked light below the floor and one that gives no light at all (U = 0) shadow nothing.
    Light(Point(0, 0, -4))->blocked = true;
    // Its share would be 0 / 0. Both lights are marked blocked, so if either one counted, the
    // floor would darken.
    Light(Point(0, 3, 4), Colour(0, 0, 0, 1))->blocked = true;
    AddPlane(0, Matte([](Item& item) { item.opaqueAlpha = false; }));
    const Colour seen = SeeFloor().CreateColour(Element(0));
    ExpectRGB(seen, BackgroundColour.r, BackgroundColour.g, BackgroundColour.b, 0, "background");
    // Alpha from shadow is left on by default, so 0 here also says that the shadow amount is
    // exactly none.
    EXPECT_EQ(seen.a, 0.0f);
}

// Under an unbounded ceiling at height 1, a cosine-weighted ray from the floor meets it within
// distance 2 exactly when cos(theta) >= 1/2: with probability 0.75. A matte plane between them
// must not stop occlusion rays (it would raise the fraction to 1 - (1/4)^2).
TEST_F(MatteShadow, OcclusionUsesTheGlobalSettingsAndPassesMatteSurfaces) {
    AddPlane(1, Chalk(2, White));
    // Stands between floor and ceiling. The eye looks from 0.25, below this plane, so only the
    // occlusion rays have to pass it.
    AddPlane(0.5f, Matte());
    for (float a : {0.5f, 1.0f}) {
        SCOPED_TRACE(a);
        SetOcclusion(4096, 2, a);
        // The second round lays its floor on the first one. Both are set up alike and the factor
        // comes from the global settings, so it does not matter which of them the ray meets.
        // Receiving shadows is off to leave occlusion as the only thing that darkens.
        AddPlane(0, Matte([](Item& item) {
                     item.receivesShadows = false;
                     item.opaqueAlpha = false;
                     item.shadowAlpha = true;
                 }));
        const Colour seen = SeeFloor(0.25f).CreateColour(Element(0));
        // Four standard deviations of a hit fraction with probability 0.75 over 4096 rays, scaled
        // by the factor: about 0.027 at factor 1. The red channel moves by only 0.3 of the shadow
        // amount, so the same bound is ample for it.
        const double bound = 4 * std::sqrt(0.75 * 0.25 / 4096) * a;
        // The probability is 1 - (1/2)^2 = 0.75, so the visible share is 0.625 at factor 0.5 and
        // 0.25 at factor 1.
        const double s = 1 - a * 0.75;
        EXPECT_NEAR(seen.a, 1 - s, bound) << "alpha from shadow";
        EXPECT_NEAR(seen.r, BackgroundColour.r * s + ShadowColour.r * (1 - s), bound);
    }
}

TEST_F(MatteShadow, AGlobalOcclusionChangeRetracesOnlyWithAMatteMaterialInTheScene) {
    struct Change {
        const char* name;
        std::uint16_t samples;
        float distance, factor;
    };
    // Each row differs from the starting values 1, 1, 1 in a single setting, so a setting left out
    // of the comparison fails its own row.
    const Change changes[] = {{"count", 16, 1, 1}, {"distance", 1, 3, 1}, {"factor", 1, 1, 0.5f}};
    for (bool withMatte : {false, true}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(::testing::Message() << c.name << (withMatte ? " with" : " without"));
            Globals::GetScene()->Reset();
            Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), Chalk(2, White, 4, 1, 1));
            if (withMatte)
                Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), Matte());
            // Sets the starting point after the scene is filled; the change this call reports is
            // of no interest. Only the second call is checked.
            SetOcclusion(1, 1, 1);
            Interface::OcclusionOptions options;
            options.aoSamples = c.samples;
            options.aoMaxDistance = c.distance;
            options.aoFactor = c.factor;
            EXPECT_EQ(Globals::GetRenderSettings().SetOcclusionOptions(options).RequiresFullRetrace(),
                      withMatte);
        }
    }
}

TEST_F(MatteShadow, ReplacementTakesEveryFieldAndMapsOnlyRetrace) {
    auto* matte = Matte();
    const auto* same = Matte();
    // The two were made with different ids, so this also says that an id alone is no change.
    EXPECT_TRUE(matte->ReplaceNodeWith(const_cast<MatteShadowMaterial*>(same)).HasNoChanges());
    struct Case {
        const char* name;
        std::function<void(Item&)> set;
        std::function<bool(const MatteShadowMaterial&)> holds;
    };
    // Each row moves one field away from the default Matte gives it, then looks for the new value
    // in the replaced node. A field that replacement forgot to copy, or to compare, fails its row.
    const Case cases[] = {
        {"opaque", [](Item& i) { i.opaqueAlpha = false; },
         [](const MatteShadowMaterial& m) { return !m.IsOpaque(); }},
        {"receive shadows", [](Item& i) { i.receivesShadows = false; },
         [](const MatteShadowMaterial& m) { return !m.ReceivesShadows(); }},
        {"alpha from shadow", [](Item& i) { i.shadowAlpha = false; },
         [](const MatteShadowMaterial& m) { return !m.IsAlphaFromShadow(); }},
        {"transparency", [](Item& i) { i.shadowBrightness = 0.25f; },
         [](const MatteShadowMaterial& m) { return m.GetShadowTransparency() == 0.25f; }},
        {"shadow colour alpha", [](Item& i) { i.shadowColour.a = 0.5f; },
         [](const MatteShadowMaterial& m) { return m.GetShadowColour().a == 0.5f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new material for each row, or the value taken over in an earlier row would remain and
        // blur which field caused the change.
        auto* fresh = Matte();
        EXPECT_TRUE(fresh->ReplaceNodeWith(Matte(c.set)).RequiresFullRetrace());
        EXPECT_TRUE(c.holds(*fresh));
    }

    auto* map = Keep(new ConstantMap(White));
    EXPECT_TRUE(matte->SetMap(0, {map, 1}).RequiresFullRetrace());
    // Fires the map's own signal. It can ask for a retrace only if SetMap connected the material
    // to the map.
    EXPECT_TRUE(map->GetChangeSignal()().RequiresFullRetrace()) << "a change of the map";
    // Slot 0 is the only one, so 1 must be refused.
    EXPECT_THROW(matte->SetMap(1, {map, 1}), std::out_of_range);
}

namespace {

// Runs body on a thread with a small stack, as the workers have; ASan finds an overflow.
void OnSmallStack(const std::function<void()>& body) {
    // A 512 KiB stack: recursion of one or more frames per matte plane would run out of it at
    // 10,000 planes. Joining before returning keeps body, which is passed by address, alive for as
    // long as the thread uses it.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    // A lambda without captures converts to the plain function pointer pthread_create takes; body
    // travels through the void argument instead.
    auto call = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, call, const_cast<std::function<void()>*>(&body)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

} // namespace

// 10,000 matte planes between the floor and the light: the shadow ray passes them all in the
// loop; an opaque plane past them still blocks, which shows the ray went through every one.
TEST_F(MatteShadow, ShadowRaysPassStackedMatteSurfacesWithoutStackDepth) {
    SetOcclusion(0, 0, 0);
    Light(Point(0, 0, 2))->traceRay = true;
    // The planes fill heights 0.5001 to 1.5. The eye at 0.25 is below them all, and the light at 2
    // and the later chalk at 1.75 are above.
    for (int i = 1; i <= 10000; ++i)
        AddPlane(0.5f + 0.0001f * float(i), Matte());
    AddPlane(0, Matte([](Item& item) { item.opaqueAlpha = false; }));
    Colour lit(-1), shadowed(-1);
    // Building, tracing and evaluating all happen on the small stack. If the thread could not
    // start, the colour would stay -1 and the comparison below would fail.
    OnSmallStack([&] { lit = SeeFloor(0.25f).CreateColour(Element(0)); });
    EXPECT_EQ(lit, Colour(BackgroundColour.r, BackgroundColour.g, BackgroundColour.b, 0));

    AddPlane(1.75f, Chalk(3, White));
    OnSmallStack([&] { shadowed = SeeFloor(0.25f).CreateColour(Element(0)); });
    EXPECT_EQ(shadowed, Colour(ShadowColour.r, ShadowColour.g, ShadowColour.b, 1));
}

// Global illumination that counts its askers.
class CountingGI final : public GIDataBase, public VirtualLightsSource {
public:
    // Makes the object pass for finished illumination with itself as the source of virtual lights.
    // Without that, nobody might ask it and a count of 0 would prove nothing.
    CountingGI() {
        generated_ = true;
        giBuffer_ = this;
    }
    LightCutBase* GetVirtualLightsSet(const Ray&, const Point&, const Normal&, float,
                                      LitMaterial::Sample&, Context&) override {
        ++asked;
        return nullptr;
    }
    int asked = 0;
};

TEST_F(MatteShadow, PhotonsEndWithoutASampleAndNoLightCutIsAskedFor) {
    auto gi = std::make_unique<CountingGI>();
    // Taken before the pointer is moved: Globals owns the object from then on, and the fixture's
    // destructor releases it.
    CountingGI& counting = *gi;
    Globals::SetGIData(std::move(gi));
    Light(Point(0, 0, 4));
    AddPlane(0, Matte());
    Build();
    WorldSpaceSample* seen = Shoot(Point(0, 0, 2), Vector(0, 0, -1));
    ASSERT_NE(seen, nullptr);
    // A matte hit has to count as background for whoever asks, although it is a surface sample
    // with a child.
    EXPECT_TRUE(seen->IsBackground());
    EXPECT_EQ(counting.asked, 0);

    PhotonRay photon(Point(0, 0, 2), Vector(0, 0, -1), nullptr);
    WorldSpaceSample* stored = nullptr;
    context.Trace(photon, nullptr, stored);
    // The photon does meet the matte plane; the material ends it there and leaves no sample
    // behind.
    EXPECT_EQ(stored, nullptr);

    std::ostringstream dump;
    SampleTreeOutputter out(*seen);
    dump << out;
    EXPECT_NE(dump.str().find("MatteShadowMaterial::Sample"), std::string::npos) << dump.str();
    // The background appears in the dump because it hangs below the matte sample as part of its
    // tree.
    EXPECT_NE(dump.str().find("Background::Sample"), std::string::npos) << dump.str();
}
