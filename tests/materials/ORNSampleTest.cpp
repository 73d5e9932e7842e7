// The ORN shading sample: which child rays a hit traces and how its render elements come out of
// its children, its light samples, the light cut and its own emission.

#include "materials/ORNSample.h"

#include "MaterialScene.h"
#include "TestLightSamples.h"
#include "core/BlackBody.h"
#include "core/GIDataBase.h"
#include "core/Globals.h"
#include "interface/commands/RenderOptions.h"
#include "maps/Background.h"
#include "maps/ConstantMap.h"
#include "materials/CutoutMaterial.h"
#include "materials/LightCutBase.h"
#include "materials/SampledLight.h"
#include "scene/LightNode.h"
#include "scene/ProbeRays.h"
#include "scene/RenderSettings.h"
#include "scene/SampleTreeOutputter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
using Item = Interface::Materials::Orn;
using ORNSample = ORNShaderMaterial::Sample;

constexpr float InvPi = 0.31830987f;

void ExpectRGB(const Colour& c, float r, float g, float b, float tolerance = 1e-5f) {
    EXPECT_NEAR(c.r, r, tolerance);
    EXPECT_NEAR(c.g, g, tolerance);
    EXPECT_NEAR(c.b, b, tolerance);
}

using KorvaneTest::AimedSample;
using KorvaneTest::TwoSampleContainer;

// The shadow amount the lights of these tests report.
const Colour HalfShadow(0.5f, 0.5f, 0.5f, 1);

// A light at a world position that hands over one sample without a shadow ray, or a container
// of two.
class TestLight final : public LightNode {
public:
    TestLight(std::uint32_t id, const Point& where, const Colour& lightColour, bool twoSamples)
        : LightNode(id), position(where), colour(lightColour), container(twoSamples) {
        // Lights both lobes. The material asks the light of a sample for these flags, so the fake
        // light cut borrows this class for its virtual lights too.
        flags = Light::Diffuse | Light::Specular;
    }

    bool IsPhotonEmitter() const override { return false; }
    bool GenerateSample(ILightSampleReceiver& receiver) const override {
        const Vector towards = Normalize(position - receiver.GetPoint());
        Context& context = receiver.GetContext();
        // No ray is handed over, so nothing is traced and the half shadow each sample reports is
        // the only shadow in these tests.
        if (!container)
            return receiver.ReceiveSample(
                new (context) AimedSample(towards, colour, HalfShadow), nullptr, *this);
        auto* held = new (context) TwoSampleContainer();
        held->held[0] = new (context) AimedSample(towards, colour, HalfShadow);
        held->held[1] = new (context) AimedSample(towards, colour, HalfShadow);
        // The receiver sees only the container, so the two samples inside must be told their light
        // here.
        held->held[0]->Set(*this, nullptr);
        held->held[1]->Set(*this, nullptr);
        return receiver.ReceiveSample(held, nullptr, *this);
    }

    Point position;
    Colour colour;
    bool container;
};

// A light cut with fixed answers. It does not own its samples: the test has to keep them alive for
// as long as an element is evaluated. Its fields may change between evaluations, which lets one
// traced sample show both the sampled and the collapsed state.
class FakeCut final : public LightCutBase {
public:
    const std::vector<Light::SampleBase*>& GetSamples() const override { return samples; }
    bool IsCollapsed() const override { return collapsed; }
    Colour GetCollapsedColour() const override { return collapsedColour; }
    Colour GetFinalGatherColour() const override { return finalGatherColour; }
    float GetSampleRatio() const override { return 0.5f; }
    float GetBudgetUsed() const override { return 0.25f; }

    std::vector<Light::SampleBase*> samples;
    bool collapsed = false;
    Colour collapsedColour;
    // Black, so the final gather adds nothing to the sums the test expects.
    Colour finalGatherColour{0, 0, 0, 1};
};

// Illumination that claims to be finished and names itself as the source, then hands the same cut
// to every hit whatever the ray, point or budget.
class FakeGI final : public GIDataBase, public VirtualLightsSource {
public:
    FakeGI() {
        generated_ = true;
        giBuffer_ = this;
    }
    LightCutBase* GetVirtualLightsSet(const Ray&, const Point&, const Normal&, float,
                                      LitMaterial::Sample&, Context&) override {
        return &cut;
    }

    FakeCut cut;
};

class ORNSampleTest : public KorvaneTest::MaterialScene {
protected:
    ORNSampleTest() {
        // Leaving hits are told by the geometric normal, whatever an earlier test left.
        Globals::GetRenderSettings().SetTraceOptions(Interface::TraceOptions());
        auto background = std::make_unique<Background>();
        // Pure blue makes a ray that reaches the background easy to tell from one that met a
        // surface.
        background->SetColour(Colour(0, 0, 1, 1));
        Globals::GetScene()->SetBackground(std::move(background));
    }
    // Everything the tests change globally goes back to its default, the trace options included,
    // since those are part of the render settings.
    ~ORNSampleTest() override {
        Globals::SetGIData(nullptr);
        Globals::GetScene()->SetBackground(nullptr);
        Globals::GetRenderSettings() = RenderSettings();
    }

    ChalkMaterial* ChalkOf(const Colour& colour) { return Chalk(nextId_++, colour); }

    TestLight* Light(const Point& where, const Colour& colour, bool twoSamples = false) {
        auto* light = Keep(new TestLight(nextId_++, where, colour, twoSamples));
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), light);
        return light;
    }

    // The sample a ray from origin along direction makes, built first.
    WorldSpaceSample* See(const Point& origin, const Vector& direction) {
        // Building here lets each look show the edits made since the last one.
        Build();
        return Shoot(origin, Normalize(direction));
    }
    // Returns null both for a miss and for a hit that made another kind of sample, such as a
    // cut-out one. A function with a result cannot use ASSERT, so callers check for null
    // themselves before going on.
    ORNSample* SeeOrn(const Point& origin, const Vector& direction) {
        auto* sample = dynamic_cast<ORNSample*>(See(origin, direction));
        EXPECT_NE(sample, nullptr);
        return sample;
    }
    // This member hides the type of the same name inside the fixture, hence the qualified
    // Vorel::Element in its body.
    Colour Element(const WorldSpaceSample* sample, unsigned e) {
        return sample->EvaluateColours(nullptr).CreateColour(Vorel::Element(e));
    }

private:
    std::uint32_t nextId_ = 700;
};

const Colour White(1, 1, 1, 1);
// One unit over the floor at z = 0. Lights placed at (0.25, 0.5, 10) then stand straight above the
// point hit, where the cosine is 1.
const Point Above(0.25f, 0.5f, 1);
const Point Below(0.25f, 0.5f, -1);
const Vector Down(0, 0, -1);
const Vector Up(0, 0, 1);

TEST_F(ORNSampleTest, ChildRayCounts) {
    const auto glass = [](Item& i) {
        i.transparency = 1;
        i.ior = 1.5f;
    };
    // Adds only blur and a ray count; it is combined with mirror or glass, which supply something
    // to reflect or refract.
    const auto glossy = [](Item& i) {
        i.reflectionGlossiness = 0.5f;
        i.glossySamples = 8;
    };
    const auto mirror = [](Item& i) {
        i.reflectionColour = Colour(1, 1, 1, 1);
        i.ior = 1.5f;
    };
    struct Case {
        const char* name;
        std::function<void(Item&)> set;
        float importance;
        Point from;
        Vector direction;
        int reflections, refractions;
        // True when a refraction is counted although it has no sample, so that code going through
        // the children must cope with null.
        bool nullRefraction;
    };
    // The ray count scales with importance but never falls below one here: 8 * 0.5 gives 4, while
    // 8 * 0.1 = 0.8 still gives 1. Rays leaving a solid are not multiplied, however glossy it is,
    // and a thin wall multiplies reflections only.
    const Case cases[] = {
        {"a mirror traces one ray", mirror, 1, Above, Down, 1, 0, false},
        {"8 glossy rays", [&](Item& i) { mirror(i); glossy(i); }, 1, Above, Down, 8, 0, false},
        {"8 at importance 0.5 give 4", [&](Item& i) { mirror(i); glossy(i); }, 0.5f, Above, Down,
         4, 0, false},
        {"8 at importance 0.1 give 1", [&](Item& i) { mirror(i); glossy(i); }, 0.1f, Above, Down,
         1, 0, false},
        {"entering glossy glass", [&](Item& i) { glass(i); glossy(i); }, 1, Above, Down, 8, 8,
         false},
        {"leaving glossy glass: one of each", [&](Item& i) { glass(i); glossy(i); }, 1, Below,
         Up, 1, 1, false},
        {"beyond the critical angle: a counted empty place",
         [&](Item& i) {
             glass(i);
             // The custom pair holds the reflectance at 0.5 at any angle, so half the light is
             // left for refraction where no refracted direction exists. By Snell's law the sine
             // outside would be 0.9 * 1.5 = 1.35, which is above 1.
             i.customReflectivity = true;
             i.facingReflectivity = i.glancingReflectivity = 0.5f;
         },
         1, Below, Vector(0.9f, 0, 0.436f), 1, 1, true},
        {"a thin wall refracts once", [&](Item& i) { glass(i); glossy(i); i.thinWall = true; }, 1,
         Above, Down, 8, 1, false},
        {"no refraction at its depth limit", [&](Item& i) { glass(i); i.refractionMaxDepth = 0; },
         1, Above, Down, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        AddFacingPlane(0, true, Orn(c.set));
        // Set on the context the ray is traced with, since that is where the material reads it.
        context.importance = c.importance;
        ORNSample* sample = SeeOrn(c.from, c.direction);
        // Shading a hit lowers importance and contribution for its child rays; siblings and later
        // hits would get too few rays if they were not restored.
        EXPECT_EQ(context.importance, c.importance) << "the branch factors were put back";
        EXPECT_EQ(context.contribution, 1.0f);
        context.importance = 1;
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->GetReflectionCount(), c.reflections);
        EXPECT_EQ(sample->GetRefractionCount(), c.refractions);
        if (c.refractions > 0) {
            // Asked only when the count is above 0, because index 0 exists only then.
            EXPECT_EQ(sample->GetRefraction(0) == nullptr, c.nullRefraction);
        }
        // Each hit pushed on the parent stack must have been popped again, also on the paths that
        // traced nothing.
        EXPECT_TRUE(context.parentSamples.empty());
    }
}

TEST_F(ORNSampleTest, DepthLimitsAndPassThroughHits) {
    // Faces down from z = 2, right where the reflected ray would go. If the limit of 0 were
    // ignored, the reflection would be this red chalk.
    AddFacingPlane(2, false, ChalkOf(Colour(1, 0, 0, 1)));
    ORNShaderMaterial* limited = Orn([](Item& i) {
        i.reflectionColour = White;
        i.ior = 1.5f;
        i.reflectionMaxDepth = 0;
    });
    AddFacingPlane(0, true, limited);
    ORNSample* sample = SeeOrn(Above, Down);
    ASSERT_NE(sample, nullptr);
    ASSERT_EQ(sample->GetReflectionCount(), 1);
    ASSERT_NE(sample->GetReflection(0), nullptr);
    EXPECT_TRUE(sample->GetReflection(0)->IsBackground()) << "the chalk above is not traced";

    Globals::GetScene()->Reset();
    // A cut-out value of 0.1 is low enough to open the spot, so the hit must give a cut-out sample
    // that lets the ray on, and no shading at all.
    ColourMap2D* dark = Keep(new ConstantMap(Colour(0.1f, 0.1f, 0.1f, 1)));
    ORNShaderMaterial* cut = Orn([](Item&) {});
    cut->SetMap(ORNShaderMaterial::CutoutSlot, {dark, 1});
    AddFacingPlane(0, true, cut);
    EXPECT_NE(dynamic_cast<CutoutMaterial::Sample*>(See(Above, Down)), nullptr);

    Globals::GetScene()->Reset();
    // Nothing is left to shade here: all light passes and no reflection may be traced. Passing the
    // ray through saves a useless sample.
    AddFacingPlane(0, true, Orn([](Item& i) {
                       i.transparency = 1;
                       i.reflectionMaxDepth = 0;
                   }));
    EXPECT_NE(dynamic_cast<CutoutMaterial::Sample*>(See(Above, Down)), nullptr)
        << "fully transparent at the reflection limit";
}

// The reflectance towards the viewer at normal incidence: the custom pair gives the facing value
// there, scaled by the reflectivity and capped to [0, 1]; an index that is not positive (a NaN
// map) reflects everything. A reflectivity of 0 gives 0 whatever the reflectance.
TEST_F(ORNSampleTest, TheReflectanceTowardsTheViewer) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        float reflectivity;
        bool custom;
        float facing;
        float indexMap; // 0: none
        float expected;
    };
    // The rows with reflectivity 0 must stay 0 even where the reflectance is 3 or comes from a NaN
    // index. The others show the scaling, 0.5 * 0.4 = 0.2, the cap from 3 to 1, and full
    // reflection for an index that is not a number.
    const Case cases[] = {{"matte glass", 0, false, 0, 0, 0},
                          {"matte, custom facing 3", 0, true, 3, 0, 0},
                          {"matte, NaN index map", 0, false, 0, nan, 0},
                          {"half of facing 0.4", 0.5f, true, 0.4f, 0, 0.2f},
                          {"facing 3 capped", 1, true, 3, 0, 1},
                          {"NaN index map", 1, false, 0, nan, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        ORNShaderMaterial* material = Orn([&](Item& i) {
            i.reflectivity = c.reflectivity;
            i.ior = 1.5f;
            i.customReflectivity = c.custom;
            i.facingReflectivity = c.facing;
        });
        // NaN compares unequal to 0, so the NaN rows do get their map.
        if (c.indexMap != 0)
            material->SetMap(ORNShaderMaterial::IndexOfRefractionSlot,
                             {Keep(new ConstantMap(Colour(c.indexMap, c.indexMap, c.indexMap, 1))),
                              1});
        AddFacingPlane(0, true, material);
        ORNSample* sample = SeeOrn(Above, Down);
        ASSERT_NE(sample, nullptr);
        EXPECT_NEAR(sample->ComputeKRefl(*material), c.expected, 1e-6f);
    }
}

// Glass over a chalk floor: two glossy refraction rays each bring half of the floor, tinted by
// the transmission colour over the path inside (range 1, path at least 1: all of it).
TEST_F(ORNSampleTest, RefractionChildrenShareTheLightTheyBring) {
    // Chosen against the transmission colour below so that all channels end equal: 0.2 * 1, 0.4 *
    // 0.5 and 0.8 * 0.25 are each 0.2. A missing or doubled tint would break the balance.
    const Colour floor(0.2f, 0.4f, 0.8f, 1);
    AddFacingPlane(-1, true, ChalkOf(floor));
    AddFacingPlane(0, true, Orn([](Item& i) {
                       i.transparency = 1;
                       // With no reflection, refraction carries all the light, and the expected
                       // values need no Fresnel term.
                       i.reflectivity = 0;
                       i.ior = 1.5f;
                       i.reflectionGlossiness = 0.5f;
                       i.glossySamples = 2;
                       i.volumeRange = 1;
                       i.transmissionColour = Colour(1, 0.5f, 0.25f, 1);
                   }));
    ORNSample* sample = SeeOrn(Above, Down);
    ASSERT_NE(sample, nullptr);
    ASSERT_EQ(sample->GetRefractionCount(), 2);
    // Two rays of weight one half add up to the floor seen once. The blur changes where they land,
    // which does not matter on a floor of one colour.
    ExpectRGB(Element(sample, 0), 0.2f, 0.2f, 0.2f);
    ExpectRGB(Element(sample, 11), 0.2f, 0.2f, 0.2f);
    ExpectRGB(Element(sample, 15), 0.2f, 0.2f, 0.2f);
    {
        SCOPED_TRACE("no reflection");
        ExpectRGB(Element(sample, 10), 0, 0, 0);
    }
}

// Leaving a solid, the refracted light runs outside: no volume tint, only the transparency.
TEST_F(ORNSampleTest, ALeavingRayIsNotTintedByTheVolumeItLeaves) {
    AddFacingPlane(1, false, ChalkOf(Colour(0.5f, 0.5f, 0.5f, 1)));
    AddFacingPlane(0, true, Orn([](Item& i) {
                       i.transparency = 0.5f;
                       i.reflectivity = 0;
                       i.ior = 1.5f;
                       // Pure red: a volume tint applied by mistake would take green and blue
                       // away.
                       i.transmissionColour = Colour(1, 0, 0, 1);
                   }));
    ORNSample* sample = SeeOrn(Below, Up);
    ASSERT_NE(sample, nullptr);
    ASSERT_TRUE(sample->exiting);
    // Transparency 0.5 times the grey 0.5 of the ceiling.
    ExpectRGB(Element(sample, 11), 0.25f, 0.25f, 0.25f);
}

// A perfect mirror (reflectance 1 by the custom pair) below a white chalk ceiling, with a
// falloff distance of 2.
TEST_F(ORNSampleTest, ReflectionsFadeWithDistance) {
    struct Case {
        const char* name;
        float ceiling; // 0: none
        bool falloffColour;
        Colour expected;
    };
    // The mix depends on distance over falloff distance. At 1 of 2 the white ceiling and the
    // falloff colour count half each: (1 + 0.2) / 2 = 0.6. Without a colour the other half is the
    // blue background behind the ceiling, which gives (0.5, 0.5, 1).
    const Case cases[] = {
        {"half-way to the falloff colour", 1, true, Colour(0.6f, 0.7f, 0.8f, 1)},
        {"beyond the distance: the falloff colour", 3, true, Colour(0.2f, 0.4f, 0.6f, 1)},
        {"a miss shows the falloff colour", 0, true, Colour(0.2f, 0.4f, 0.6f, 1)},
        {"without a colour, half-way to what lies behind", 1, false, Colour(0.5f, 0.5f, 1, 1)},
        {"without a colour, a miss shows the background", 0, false, Colour(0, 0, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        if (c.ceiling != 0)
            AddFacingPlane(c.ceiling, false, ChalkOf(White));
        AddFacingPlane(0, true, Orn([&](Item& i) {
                           i.customReflectivity = true;
                           i.reflectionColour = White;
                           i.reflectionFalloff = 2;
                           // Leaving the field unset is a state of its own and differs from
                           // setting it to black: the reflection then fades to what lies behind.
                           if (c.falloffColour)
                               i.falloffColour = Colour(0.2f, 0.4f, 0.6f, 1);
                       }));
        ORNSample* sample = SeeOrn(Above, Down);
        ASSERT_NE(sample, nullptr);
        const Colour expected = c.expected;
        ExpectRGB(Element(sample, 0), expected.r, expected.g, expected.b);
        // The mirror has no other source of light, so the reflection element must equal the whole.
        ExpectRGB(Element(sample, 10), expected.r, expected.g, expected.b);
    }
}

TEST_F(ORNSampleTest, EmissionShowsOnPrimaryRaysUnlessVisibleInReflections) {
    const Colour filter(1, 0.5f, 0.25f, 1);
    // The lamps below set no temperature; 4000 is the material's default, and the expected values
    // depend on it.
    const Colour k = BlackBody(4000, 2).GetColour();
    for (bool visible : {false, true}) {
        SCOPED_TRACE(visible ? "visible in reflections" : "not visible in reflections");
        Globals::GetScene()->Reset();
        ORNShaderMaterial* lamp = Orn([&](Item& i) {
            i.luminance = 2;
            i.filterColour = filter;
            i.visibleInReflections = visible;
        });
        // The lamp faces down at z = 1 and the mirror faces up at z = 0. From the middle, looking
        // up sees the lamp itself and looking down sees it by reflection.
        AddFacingPlane(1, false, lamp);
        AddFacingPlane(0, true, Orn([](Item& i) {
                           i.customReflectivity = true;
                           i.reflectionColour = White;
                       }));
        WorldSpaceSample* primary = See(Point(0, 0, 0.5f), Up);
        ASSERT_NE(primary, nullptr);
        ExpectRGB(Element(primary, 0), k.r, k.g * 0.5f, k.b * 0.25f);
        {
            SCOPED_TRACE("element 15 has no emitted light");
            ExpectRGB(Element(primary, 15), 0, 0, 0);
        }
        ORNSample* mirror = SeeOrn(Point(0, 0, 0.5f), Down);
        ASSERT_NE(mirror, nullptr);
        // The mirror ray meets the lamp either way. With the flag off the lamp must be black to
        // it, not replaced by the blue background.
        const float shown = visible ? 1.0f : 0.0f;
        ExpectRGB(Element(mirror, 0), k.r * shown, k.g * 0.5f * shown, k.b * 0.25f * shown);
    }
}

// A black body below about 2000 K has a negative blue (it lies outside the gamut), and a filter
// map may dip below 0: the lamp then emits nothing in that channel instead of taking light away.
TEST_F(ORNSampleTest, EmissionNeverTakesLightAway) {
    struct Case {
        const char* name;
        float kelvin;
        Colour filter;
    };
    const Case cases[] = {{"1000 K", 1000, White},
                          {"1500 K", 1500, White},
                          {"a filter below 0", 4000, Colour(-0.5f, 1, 1, 1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        AddFacingPlane(1, false, Orn([&](Item& i) {
                           i.luminance = 2;
                           i.colourTemperature = c.kelvin;
                           i.filterColour = c.filter;
                       }));
        const Colour k = BlackBody(c.kelvin, 2).GetColour();
        WorldSpaceSample* primary = See(Point(0, 0, 0.5f), Up);
        ASSERT_NE(primary, nullptr);
        const Colour seen = Element(primary, 0);
        // The factors are tested one by one, since two negative ones would multiply to a positive
        // amount of light.
        const auto expected = [](float kc, float fc) { return kc > 0 && fc > 0 ? kc * fc : 0.0f; };
        ExpectRGB(seen, expected(k.r, c.filter.r), expected(k.g, c.filter.g),
                  expected(k.b, c.filter.b));
        EXPECT_GE(std::min({seen.r, seen.g, seen.b}), 0.0f);
    }
    // Guards the table: if the black body had no negative blue at 1000 K, that row would pass
    // without testing anything.
    EXPECT_LT(BlackBody(1000, 2).GetColour().b, 0.0f) << "the case the first row tests";
}

// The material keeps its black body between hits: an edit of the temperature must reach it, and
// a luminance that only a map gives must still light the lamp.
TEST_F(ORNSampleTest, EmissionFollowsTemperatureEditsAndTheLuminanceMap) {
    ORNShaderMaterial* lamp = Orn([](Item& i) { i.luminance = 2; });
    AddFacingPlane(1, false, lamp);
    Item hotter;
    hotter.luminance = 3;
    hotter.colourTemperature = 6500;
    const auto edit = std::make_unique<ORNShaderMaterial>(hotter, nodes);
    // The lamp takes over the values and remains the node that the plane uses; edit is only a
    // carrier, owned by this test and never linked into the scene.
    lamp->ReplaceNodeWith(edit.get());
    WorldSpaceSample* primary = See(Point(0, 0, 0.5f), Up);
    ASSERT_NE(primary, nullptr);
    const Colour k = BlackBody(6500, 3).GetColour();
    ExpectRGB(Element(primary, 0), k.r, k.g, k.b);

    Globals::GetScene()->Reset();
    // With amount 1 the map replaces the parameter, so the luminance is 0 * (1 - 1) + 0.5 = 0.5.
    // Treating a parameter of 0 as a lamp that is off would miss the map.
    ORNShaderMaterial* mapped = Orn([](Item& i) { i.luminance = 0; });
    mapped->SetMap(ORNShaderMaterial::LuminanceSlot,
                   {Keep(new ConstantMap(Colour(0.5f, 0.5f, 0.5f, 1))), 1});
    AddFacingPlane(1, false, mapped);
    primary = See(Point(0, 0, 0.5f), Up);
    ASSERT_NE(primary, nullptr);
    const Colour half = BlackBody(4000, 0.5f).GetColour();
    ExpectRGB(Element(primary, 0), half.r, half.g, half.b);
}

// The lobes of a material that maps none of them are kept between hits: every edit that could
// change them (a replaced parameter block, a map set, its amount changed, an amount without a
// map) must reach the next hit. rho w / pi per unit of light, as below.
TEST_F(ORNSampleTest, TheLobesFollowEditsOfTheirParametersAndMaps) {
    ORNShaderMaterial* floor = Orn([](Item& i) {
        i.diffuseColour = Colour(0.5f, 0.25f, 1, 1);
        // The diffuse weight w. At 1 it drops out of the expected values, and the last case can
        // halve it.
        i.lobeValue1 = 1;
    });
    AddFacingPlane(0, true, floor);
    Light(Point(0.25f, 0.5f, 10), White);
    ConstantMap* map = Keep(new ConstantMap(Colour(0.2f, 0.4f, 0.6f, 1)));
    const auto replaceDiffuse = [&](const Colour& colour) {
        // Starts from the defaults, so the weight has to be given again or the replacement would
        // change it along with the colour.
        Item edited;
        edited.diffuseColour = colour;
        edited.lobeValue1 = 1;
        const auto edit = std::make_unique<ORNShaderMaterial>(edited, nodes);
        floor->ReplaceNodeWith(edit.get());
    };
    struct Case {
        const char* name;
        std::function<void()> edit;
        Colour rho;
    };
    // The rows run in order on one material, so each starts from what the row before left. The
    // amount of 0 shows White because the second row put it in the parameter block, and the last
    // row halves the 0.5 of the row before it to 0.25. Reordering them changes the expected
    // colours.
    const Case cases[] = {
        {"as made", [] {}, Colour(0.5f, 0.25f, 1, 1)},
        {"a replaced parameter block", [&] { replaceDiffuse(White); }, White},
        {"a map set", [&] { floor->SetMap(ORNShaderMaterial::DiffuseColourSlot, {map, 1}); },
         Colour(0.2f, 0.4f, 0.6f, 1)},
        {"the map's amount set to 0",
         [&] { floor->SetMap(ORNShaderMaterial::DiffuseColourSlot, {map, 0}); }, White},
        {"a parameter replaced beside an unused map",
         [&] { replaceDiffuse(Colour(0.5f, 0.5f, 0.5f, 1)); }, Colour(0.5f, 0.5f, 0.5f, 1)},
        // base (1 - amount) + nothing: half the weight.
        {"an amount without a map",
         [&] { floor->SetMap(ORNShaderMaterial::DiffuseWeightSlot, {nullptr, 0.5f}); },
         Colour(0.25f, 0.25f, 0.25f, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.edit();
        // Every round ends with a hit, so the next edit always meets lobes that have been kept.
        ORNSample* sample = SeeOrn(Above, Down);
        ASSERT_NE(sample, nullptr);
        ExpectRGB(Element(sample, 1), c.rho.r * InvPi, c.rho.g * InvPi, c.rho.b * InvPi);
    }
}

// The material keeps which slots hold a map, and the amounts, between hits: a map set after a
// hit, an amount given without a map, and a map the scene takes away unannounced must each show
// at the next hit. Element 2 is rho times the opacity; element 0 of a lamp without lights its
// emission, rho times the filter colour.
TEST_F(ORNSampleTest, EveryHitSeesTheSlotsAsTheLastEditLeftThem) {
    ORNShaderMaterial* lamp = Orn([](Item& i) {
        i.diffuseColour = Colour(0.5f, 0.25f, 1, 1);
        i.luminance = 2;
        i.colourTemperature = 6500;
        // No refraction ray brings the background through.
        i.refractionMaxDepth = 0;
    });
    AddFacingPlane(0, true, lamp);
    const Colour k = BlackBody(6500, 2).GetColour();
    ConstantMap* grey = Keep(new ConstantMap(Colour(0.5f, 0.5f, 0.5f, 1)));
    ConstantMap* red = Keep(new ConstantMap(Colour(1, 0, 0, 1)));
    struct Case {
        const char* name;
        std::function<void()> edit;
        float opacity;
        Colour filter;
    };
    // The edits add up here too: the filter row still expects the opacity 0.5 of the transparency
    // map, and the row after it keeps the red filter. In the last row the luminance is 2 * (1 -
    // 0.75) = 0.5, a quarter of the 2 that k was computed with; the table writes that as a filter
    // of 0.25.
    const Case cases[] = {
        {"as made", [] {}, 1, White},
        {"a transparency map",
         [&] { lamp->SetMap(ORNShaderMaterial::TransparencySlot, {grey, 1}); }, 0.5f, White},
        {"a filter map", [&] { lamp->SetMap(ORNShaderMaterial::FilterColourSlot, {red, 1}); }, 0.5f,
         Colour(1, 0, 0, 1)},
        {"the transparency map taken from the scene",
         [&] { grey->ReplaceNodeWith(nullptr); }, 1, Colour(1, 0, 0, 1)},
        {"the filter map's amount set to 0",
         [&] { lamp->SetMap(ORNShaderMaterial::FilterColourSlot, {red, 0}); }, 1, White},
        // transparency 0 (1 - amount) + nothing: the parameter block's 0 stays 0.
        {"an amount without a map on the luminance",
         [&] { lamp->SetMap(ORNShaderMaterial::LuminanceSlot, {nullptr, 0.75f}); }, 1,
         Colour(0.25f, 0.25f, 0.25f, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.edit();
        ORNSample* sample = SeeOrn(Above, Down);
        ASSERT_NE(sample, nullptr);
        ExpectRGB(Element(sample, 2), 0.5f * c.opacity, 0.25f * c.opacity, c.opacity);
        // No light stands in the scene and refraction is off, so element 0 holds emission alone.
        ExpectRGB(Element(sample, 0), k.r * c.filter.r, k.g * c.filter.g, k.b * c.filter.b);
    }
}

// A Lambertian floor (roughness 0) lit straight from above: rho w / pi per unit of light.
TEST_F(ORNSampleTest, DirectLightAndTheAveragedLacquerAndShadowElements) {
    ORNShaderMaterial* floor = Orn([](Item& i) {
        i.diffuseColour = Colour(0.5f, 0.25f, 1, 1);
        i.lobeValue1 = 0.8f;
    });
    AddFacingPlane(0, true, floor);
    Light(Point(0.25f, 0.5f, 10), Colour(2, 2, 2, 1));
    // One light that delivers two samples of 1 each. The averaged elements must count samples,
    // three in all, and not lights.
    Light(Point(0.25f, 0.5f, 10), Colour(1, 1, 1, 1), true);
    ORNSample* sample = SeeOrn(Above, Down);
    ASSERT_NE(sample, nullptr);
    // In numbers 0.8 / pi * 4, about 1.019. The half shadow the samples report does not enter the
    // direct light.
    const float w = 0.8f * InvPi * 4; // 2 from the first light, 1 each from the container's two
    ExpectRGB(Element(sample, 0), 0.5f * w, 0.25f * w, w);
    ExpectRGB(Element(sample, 1), 0.5f * w, 0.25f * w, w);
    // The bare diffuse colour: neither the weight of 0.8 nor the light of 4 goes into it.
    ExpectRGB(Element(sample, 2), 0.5f, 0.25f, 1);
    {
        SCOPED_TRACE("three samples, three lacquer colours of 1");
        ExpectRGB(Element(sample, 5), 1, 1, 1);
    }
    {
        SCOPED_TRACE("the mean shadow channel");
        ExpectRGB(Element(sample, 8), 0.5f, 0.5f, 0.5f);
    }
    {
        SCOPED_TRACE("the normal (0, 0, 1) mapped to [0, 1]");
        // Each component n becomes (n + 1) / 2, so 0 gives 0.5 and 1 stays 1.
        ExpectRGB(Element(sample, 7), 0.5f, 0.5f, 1);
    }
    EXPECT_EQ(Element(sample, 3).a, 1.0f);

    Globals::GetScene()->Reset();
    AddFacingPlane(0, true, Orn([](Item& i) {
                       i.diffuseColour = White;
                       i.transparency = 1;
                   }));
    Light(Point(0.25f, 0.5f, 10), Colour(2, 2, 2, 1));
    ORNSample* glass = SeeOrn(Above, Down);
    ASSERT_NE(glass, nullptr);
    // No light reaches the diffuse lobe through full transparency, so the lights should not even
    // be asked for samples.
    EXPECT_TRUE(glass->GetDirectLightSamples().empty()) << "a fully transparent surface";
    ExpectRGB(Element(glass, 1), 0, 0, 0);
}

TEST_F(ORNSampleTest, AFakeLightCutAddsIndirectLightAndItsFigures) {
    auto gi = std::make_unique<FakeGI>();
    // Taken before the move below, to change the cut later while Globals owns the object.
    FakeGI& fake = *gi;
    // Virtual lights light the diffuse lobe, as their flags say.
    const TestLight virtualLight(1, Point(0, 0, 0), White, false);
    AimedSample first(Vector(0, 0, 1), Colour(1, 1, 1, 1));
    // At 45 degrees its cosine is about 0.707. Were a cosine applied, the two samples would add to
    // 1.707 times rho / pi instead of 2.
    AimedSample grazing(Normalize(Vector(1, 0, 1)), Colour(1, 1, 1, 1));
    // A sample needs its light before it can be shaded; in a real cut this has been done by the
    // time the material sees it, here it is done by hand.
    first.Set(virtualLight, nullptr);
    grazing.Set(virtualLight, nullptr);
    fake.cut.samples = {&first, &grazing};
    Globals::SetGIData(std::move(gi));
    AddFacingPlane(0, true, Orn([](Item& i) { i.diffuseColour = Colour(0.5f, 0.5f, 0.5f, 1); }));

    ORNSample* sample = SeeOrn(Above, Down);
    ASSERT_NE(sample, nullptr);
    // No cosine for virtual lights: each adds rho / pi.
    const float each = 0.5f * InvPi;
    ExpectRGB(Element(sample, 0), 2 * each, 2 * each, 2 * each);
    // No direct light stands in the scene, so the indirect element and the whole must agree.
    ExpectRGB(Element(sample, 12), 2 * each, 2 * each, 2 * each);
    {
        SCOPED_TRACE("the specular lobe is left out");
        ExpectRGB(Element(sample, 4), 0, 0, 0);
    }
    // These two elements pass on the cut's own figures, 0.5 from GetSampleRatio and 0.25 from
    // GetBudgetUsed.
    EXPECT_FLOAT_EQ(Element(sample, 13).r, 0.5f);
    EXPECT_FLOAT_EQ(Element(sample, 14).r, 0.25f);

    // Changed without tracing again: the sample asks its cut at evaluation. The collapsed colour
    // must replace the two samples, not join them. Red comes out as before, 2 times rho / pi, so
    // green and blue are what tell the two states apart.
    fake.cut.collapsed = true;
    fake.cut.collapsedColour = Colour(2, 4, 6, 1);
    ExpectRGB(Element(sample, 0), 2 * each, 4 * each, 6 * each);
    ExpectRGB(Element(sample, 12), 2 * each, 4 * each, 6 * each);
}

TEST_F(ORNSampleTest, TheDumpNamesTheSampleAndTheSideOfTheView) {
    AddFacingPlane(0, true, Orn([](Item& i) { i.transparency = 0.5f; }));
    // Seen from below the surface, on the inner side, the view runs from inside to outside; the
    // dump has to say so with [I->O].
    ORNSample* sample = SeeOrn(Below, Up);
    ASSERT_NE(sample, nullptr);
    SampleTreeOutputter out(*sample);
    std::ostringstream text;
    text << out;
    EXPECT_NE(text.str().find("ORNShaderMaterial::Sample"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("View Direction: [I->O]"), std::string::npos) << text.str();
}

} // namespace
