// The physically based material as a node: its parameters as received and mended, its map slots,
// the questions the tracer asks of it, and what a replacement reports.

#include "materials/ORNShaderMaterial.h"

#include "interface/Materials.h"
#include "interface/commands/RenderOptions.h"
#include "maps/ConstantMap.h"
#include "materials/ORNSampleBase.h"
#include "scene/Context.h"
#include "scene/ProbeRays.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

using namespace Vorel;
using Item = Interface::Materials::Orn;
using Slot = ORNShaderMaterial::Slot;

constexpr float Inf = std::numeric_limits<float>::infinity();

// Each channel is compared on its own with an absolute tolerance, alpha included, because the
// blends below are computed in floats. Where a colour should pass through without arithmetic, the
// tests use exact equality instead.
void ExpectColour(const Colour& c, const Colour& expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(c.r, expected.r, tolerance);
    EXPECT_NEAR(c.g, expected.g, tolerance);
    EXPECT_NEAR(c.b, expected.b, tolerance);
    EXPECT_NEAR(c.a, expected.a, tolerance);
}

// Where the shading context is never read: constant maps answer the same everywhere.
struct NowhereContext final : ShadingContext {
    // Value-initialised parameters and origin positions are enough here, since the constant maps
    // placed in the slots never look at them. A map that depends on position would need a
    // different context.
    UVWParameter GetUVWParameter(int) const override { return {}; }
    UVWParameter GetObjectSpaceUVWParameter() const override { return {}; }
    UVWParameter GetWorldSpaceUVWParameter() const override { return {}; }
    UVWParameter GetProjectiveUVWParameter(int) const override { return {}; }
    bool IsEnvironment() const override { return false; }
    bool IsRearProjectedUVW(int) const override { return false; }
    Point GetObjectSpacePosition() const override { return Point(0, 0, 0); }
    Point GetWorldSpacePosition() const override { return Point(0, 0, 0); }
};

// The fixture builds materials and keeps the constant maps in maps_, so the raw pointers handed to
// SetMap stay usable for the whole test body. Materials are locals of the test body and are
// therefore gone before the fixture's members are destroyed.
class ORNMaterial : public ::testing::Test {
protected:
    // The render settings are global and some tests write trace options into them. Without this
    // reset a glossy multiplier or a maximum ray level would carry over into whichever test runs
    // next.
    ~ORNMaterial() override { Globals::GetRenderSettings() = RenderSettings(); }

    std::unique_ptr<ORNShaderMaterial> Make(const Item& item = Item()) {
        return std::make_unique<ORNShaderMaterial>(item, nodes_);
    }
    // The returned pointer is borrowed and maps_ does the holding. Later calls may reallocate the
    // vector, but that moves only the references and not the maps, so pointers returned earlier
    // stay usable.
    ConstantMap* Constant(const Colour& colour) {
        maps_.emplace_back(new ConstantMap(colour));
        return static_cast<ConstantMap*>(maps_.back().get());
    }
    // Starts from fresh TraceOptions, so every other trace option goes back to its default with
    // each call. A test that needs a second option has to set both in one TraceOptions object.
    void SetGlossyMultiplier(float multiplier) {
        Interface::TraceOptions options;
        options.glossySamplesMultiplier = multiplier;
        Globals::GetRenderSettings().SetTraceOptions(options);
    }

    const NowhereContext nowhere;

private:
    SceneNodeMap nodes_;
    std::vector<SceneNodeRef<SceneNode>> maps_;
};

TEST_F(ORNMaterial, DefaultsOfANewItemAreTakenOverUnchanged) {
    Item item;
    item.id = 7;
    const auto material = Make(item);
    const ORNShaderMaterial::Parameters& p = material->GetParameters();
    EXPECT_EQ(material->GetID(), 7u);
    EXPECT_TRUE(p.castsShadows);
    EXPECT_EQ(p.diffuseColour, Colour(0, 0, 0, 1));
    EXPECT_EQ(p.lacquerColour, Colour(1, 1, 1, 1));
    EXPECT_EQ(p.falloffColour, Colour(0, 0, 0, 0)) << "no falloff colour: all four channels 0";
    EXPECT_EQ(p.reflectionFalloff, 0.0f);
    EXPECT_EQ(p.glossySamples, 1);
    EXPECT_EQ(p.volumeRange, 100.0f);
    EXPECT_EQ(p.colourTemperature, 4000.0f);
    EXPECT_EQ(p.cutoutDefault, 1.0f);
    // 255 read as a signed byte is -1. A negative limit means the material sets none of its own,
    // and the depth limit queries then fall back to the global ray level.
    EXPECT_EQ(p.reflectionDepthLimit, -1) << "255 as sent";
    EXPECT_EQ(p.diffuseWeight, 1.0f);
    EXPECT_EQ(p.phongWeight, 0.0f);
    EXPECT_EQ(p.phongExponent, 1.0f);
    EXPECT_FALSE(p.anisotropicSpecular);
    for (unsigned slot = 0; slot < ORNShaderMaterial::SlotCount; ++slot) {
        EXPECT_EQ(material->GetMap(slot).map, nullptr);
        EXPECT_EQ(material->GetMap(slot).amount, 0.0f);
    }
    // With 28 slots the last usable index is 27, so 28 is the first one that both reading and
    // writing must refuse with an exception.
    EXPECT_EQ(material->NumberOfMaps(), 28u);
    EXPECT_THROW(material->GetMap(28), std::out_of_range);
    EXPECT_THROW(material->SetMap(28, {}), std::out_of_range);

    // The float nearest to pi / 2, and below it the largest finite float, both compared exactly.
    // With a default item these come out whatever the trace options are set to here.
    EXPECT_EQ(material->GetRayDispersionAngle(), 1.5707964f);
    EXPECT_EQ(material->GetMaxRayDistance(), 3.4028235e38f);
    EXPECT_TRUE(material->UseGlobalAOSettings()) << "its own occlusion is off";
    EXPECT_TRUE(material->UpdateSamplesForAO());
}

TEST_F(ORNMaterial, FieldsArriveUnderTheirMeaningAndBadValuesAreMended) {
    using Params = ORNShaderMaterial::Parameters;
    // A row changes a default item through set, and holds then looks at the parameters the
    // constructor made of it. Fields a row doesn't mention keep their defaults, so a predicate can
    // also rely on those.
    struct Case {
        const char* name;
        std::function<void(Item&)> set;
        std::function<bool(const Params&)> holds;
    };
    // The first rows pin fields whose name in the item differs from the parameter they feed, such
    // as fresnelBase for outsideIndex and reservedByte for the anisotropic switch. The later rows
    // pin the mending: a non-finite value gives the field's default, one NaN channel discards the
    // whole colour, and an anisotropy of zero or less becomes 1. A finite falloff colour gets
    // alpha 1 even when sent with 0, which keeps it distinct from the all-zero value that means
    // none.
    const Case cases[] = {
        {"outside index", [](Item& i) { i.fresnelBase = 1.2f; },
         [](const Params& p) { return p.outsideIndex == 1.2f; }},
        {"diffuse weight, Phong weight and exponent",
         [](Item& i) { i.lobeValue1 = 0.7f; i.lobeValue2 = 0.3f; i.lobePower = 20; },
         [](const Params& p) {
             return p.diffuseWeight == 0.7f && p.phongWeight == 0.3f && p.phongExponent == 20;
         }},
        {"anisotropic switch", [](Item& i) { i.reservedByte = 1; },
         [](const Params& p) { return p.anisotropicSpecular; }},
        {"falloff colour gets alpha 1", [](Item& i) { i.falloffColour = Colour(0.2f, 0.3f, 0.4f, 0); },
         [](const Params& p) { return p.falloffColour == Colour(0.2f, 0.3f, 0.4f, 1); }},
        {"falloff distance", [](Item& i) { i.reflectionFalloff = 5.0f; },
         [](const Params& p) { return p.reflectionFalloff == 5.0f; }},
        {"depth limit 3", [](Item& i) { i.reflectionMaxDepth = 3; },
         [](const Params& p) { return p.reflectionDepthLimit == 3; }},
        {"glossy samples read signed", [](Item& i) { i.glossySamples = 0xFFFFFFFFu; },
         [](const Params& p) { return p.glossySamples == -1; }},
        {"NaN diffuse colour takes the default",
         [](Item& i) { i.diffuseColour = Colour(0.5f, NAN, 0, 1); },
         [](const Params& p) { return p.diffuseColour == Colour(0, 0, 0, 1); }},
        {"infinite index takes the default", [](Item& i) { i.ior = Inf; },
         [](const Params& p) { return p.indexOfRefraction == 1.0f; }},
        {"NaN volume range takes the default", [](Item& i) { i.volumeRange = NAN; },
         [](const Params& p) { return p.volumeRange == 100.0f; }},
        {"NaN transparency takes the default", [](Item& i) { i.transparency = NAN; },
         [](const Params& p) { return p.transparency == 0.0f; }},
        {"infinite glossiness takes the default", [](Item& i) { i.reflectionGlossiness = -Inf; },
         [](const Params& p) { return p.reflectionGlossiness == 1.0f; }},
        {"NaN falloff colour means none",
         [](Item& i) { i.falloffColour = Colour(NAN, 0, 0, 1); },
         [](const Params& p) { return p.falloffColour == Colour(0, 0, 0, 0); }},
        {"NaN falloff distance means none", [](Item& i) { i.reflectionFalloff = NAN; },
         [](const Params& p) { return p.reflectionFalloff == 0.0f; }},
        {"negative falloff distance means none", [](Item& i) { i.reflectionFalloff = -1.0f; },
         [](const Params& p) { return p.reflectionFalloff == 0.0f; }},
        {"anisotropy v 0 becomes 1", [](Item& i) { i.anisotropyU = 50; i.anisotropyV = 0; },
         [](const Params& p) { return p.anisotropyU == 50 && p.anisotropyV == 1; }},
        {"negative anisotropy u becomes 1", [](Item& i) { i.anisotropyU = -2; },
         [](const Params& p) { return p.anisotropyU == 1; }},
        {"NaN anisotropy becomes 1", [](Item& i) { i.anisotropyV = NAN; },
         [](const Params& p) { return p.anisotropyV == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Item item;
        c.set(item);
        // The temporary material lives until the end of this full expression, so the reference
        // from GetParameters is still good while holds reads it. Storing that reference for a
        // later line would leave it dangling.
        EXPECT_TRUE(c.holds(Make(item)->GetParameters()));
    }
}

TEST_F(ORNMaterial, OcclusionSettingsAndDepthLimits) {
    Item item;
    item.ambientOcclusion = true;
    // Too large for 16 bits: wrapping would leave 70000 - 65536 = 4464, a plausible count that
    // would hide the mistake.
    item.aoSamples = 70000;
    item.aoMaxDistance = NAN;
    item.aoFactor = 0.5f;
    // 4 is not negative and so stands as the material's own limit. The 200 below, read as a signed
    // byte, is -56 and selects the global fallback, 12 - 1 = 11.
    item.reflectionMaxDepth = 4;
    item.refractionMaxDepth = 200;
    Interface::TraceOptions options;
    options.maxRayLevel = 12;
    // Set before the material is built, so the expectation holds whether the level is read at
    // construction or at the query.
    Globals::GetRenderSettings().SetTraceOptions(options);
    const auto material = Make(item);
    EXPECT_FALSE(material->UseGlobalAOSettings());
    EXPECT_FALSE(material->UpdateSamplesForAO());
    EXPECT_EQ(material->GetNoOcclusionSamples(), 65535) << "saturated, not wrapped";
    EXPECT_EQ(material->GetMaxOcclusionDistance(), -1.0f);
    EXPECT_EQ(material->GetOcclusionFactor(), 0.5f);
    EXPECT_EQ(material->GetReflectionDepthLimit(), 4);
    EXPECT_EQ(material->GetRefractionDepthLimit(), 11) << "negative: the maximum level minus 1";
}

// The cache a hit reads its slots through: scalar base (1 - a) + mean(m) alpha a, colour
// base (1 - a) + (base (1 - alpha) + m) a with the base's alpha, m black with alpha 0 where no map
// is in use. Maps on the first, a middle and the last slot, an amount without a map, a map at
// amount 0, and the untouched slots between them.
TEST_F(ORNMaterial, TheHitsMapCacheBlendsEachSlotWithItsOwnMap) {
    const auto material = Make();
    constexpr unsigned Last = ORNShaderMaterial::SlotCount - 1;
    material->SetMap(0, {Constant(Colour(0.2f, 0.4f, 0.6f, 0.5f)), 1.0f});
    // An amount without a map acts differently on the two forms. The scalar fades towards black, 2
    // (1 - 0.5) + 0 = 1, while the colour stays at its base, because alpha 0 lets the base through
    // in full.
    material->SetMap(5, {nullptr, 0.5f});
    material->SetMap(13, {Constant(Colour(0.9f, 0.1f, 0.3f, 1.0f)), 0.25f});
    material->SetMap(20, {Constant(Colour(1, 1, 1, 1)), 0.0f});
    // Alpha 2 must be clamped to 1. The scalar is then 2 * 0.25 + (2 / 3) * 1 * 0.75 = 1, where an
    // unclamped alpha would give 1.5. Red is 1 * 0.25 + 0.5 * 0.75 = 0.625.
    material->SetMap(Last, {Constant(Colour(0.5f, 0.5f, 1.0f, 2.0f)), 0.75f});
    const ORNShaderMaterial::SampleBase::MapSampleCache cache(*material, nowhere);
    const Colour base(1, 0.5f, 0.25f, 0.75f);
    struct Case {
        unsigned slot;
        float scalar; // of base 2
        Colour colour;
    };
    // Slot 0 at amount 1 shows both formulas: the scalar is mean 0.4 times alpha 0.5 = 0.2, and
    // red is 1 * (1 - 0.5) + 0.2 = 0.7. The resulting alpha is the base's 0.75 in every row,
    // unlike EvaluateMap, which returns the map's.
    const Case cases[] = {{0, 0.2f, Colour(0.7f, 0.65f, 0.725f, 0.75f)},
                          {1, 2.0f, base},
                          {5, 1.0f, base},
                          {13, 1.5f + 0.25f * 1.3f / 3.0f, Colour(0.975f, 0.4f, 0.2625f, 0.75f)},
                          {20, 2.0f, base},
                          {26, 2.0f, base},
                          {Last, 1.0f, Colour(0.625f, 0.5f, 0.8125f, 0.75f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_NEAR(cache.Scalar(c.slot, 2.0f), c.scalar, 1e-6f);
        ExpectColour(cache.ColourRead(c.slot, base), c.colour);
    }
}

// A cache evaluates a slot's map at most once, however often and in whichever form the slot is
// read, and never the map of a slot nobody reads; a slot read first as a colour and then as a
// scalar gives the same blends as the other way round.
TEST_F(ORNMaterial, TheHitsMapCacheEvaluatesEachReadMapOnce) {
    // Counts lookups and passes them on to ConstantMap, so the blends stay those of a plain
    // constant map. The counter is mutable because the lookup operator is const.
    struct CountingMap final : ConstantMap {
        using ConstantMap::ConstantMap;
        Colour operator()(const ShadingContext& at) const override {
            ++evaluations;
            return ConstantMap::operator()(at);
        }
        mutable int evaluations = 0;
    };
    const auto material = Make();
    auto* const read = new CountingMap(Colour(0.2f, 0.4f, 0.6f, 0.5f));
    auto* const unread = new CountingMap(Colour(1, 1, 1, 1));
    // The test holds both maps itself, before they go into any slot, so the counters can be read
    // through the raw pointers up to the last line.
    const SceneNodeRef<SceneNode> keepRead(read), keepUnread(unread);
    material->SetMap(Slot::DiffuseColourSlot, {read, 0.5f});
    material->SetMap(Slot::RoughnessSlot, {unread, 1.0f});
    const Colour base(1, 0.5f, 0, 0.25f);
    for (const bool colourFirst : {true, false}) {
        SCOPED_TRACE(colourFirst ? "colour first" : "scalar first");
        // Both passes share the one map, so its count starts again here. The cache has to be new
        // as well, since an old one would answer from the lookup it already made.
        read->evaluations = 0;
        const ORNShaderMaterial::SampleBase::MapSampleCache cache(*material, nowhere);
        EXPECT_EQ(read->evaluations, 0) << "looked up before any read";
        // Three rounds of one colour and one scalar read make six reads of the same slot, yet the
        // count below must be 1. Red is 1 * 0.5 + (1 * 0.5 + 0.2) * 0.5 = 0.85 in either order, so
        // neither form may store its blended result over the map's sample.
        for (int k = 0; k < 3; ++k) {
            if (colourFirst)
                ExpectColour(cache.ColourRead(Slot::DiffuseColourSlot, base),
                             Colour(0.85f, 0.575f, 0.3f, 0.25f));
            EXPECT_NEAR(cache.Scalar(Slot::DiffuseColourSlot, 2.0f), 1.1f, 1e-6f);  // 1 + 0.4 0.5 0.5
            if (!colourFirst)
                ExpectColour(cache.ColourRead(Slot::DiffuseColourSlot, base),
                             Colour(0.85f, 0.575f, 0.3f, 0.25f));
        }
        EXPECT_EQ(cache.Scalar(Slot::DiffuseWeightSlot, 3.0f), 3.0f) << "an empty slot";
        EXPECT_EQ(read->evaluations, 1);
    }
    // This counter is never reset, so it covers both passes: a filled slot at full amount costs
    // nothing until it is read.
    EXPECT_EQ(unread->evaluations, 0);
}

// Covers the three forms of EvaluateMap: blend with a scalar, blend with a colour, and the map's
// raw colour together with its amount. The rules differ from the cache's: the scalar ignores the
// map's alpha, giving 0.4 at amount 1 where the cache gives 0.2, and a blended colour takes the
// map's alpha instead of the base's.
TEST_F(ORNMaterial, MapsBlendWithTheirParameterByAmount) {
    const auto material = Make();
    // Colour (0.2, 0.4, 0.6) with alpha 0.5: mean 0.4.
    ConstantMap* map = Constant(Colour(0.2f, 0.4f, 0.6f, 0.5f));
    const Colour base(1, 0.5f, 0, 0.25f);
    struct Case {
        float amount;
        float scalar;
        Colour colour;
        Colour raw;
    };
    // Scalar: 0.4 a + 2 (1 - a). Colour: (b (1 - 0.5) + m) a + b (1 - a), alpha 0.5.
    const Case cases[] = {
        {1.0f, 0.4f, Colour(0.7f, 0.65f, 0.6f, 0.5f), Colour(0.2f, 0.4f, 0.6f, 0.5f)},
        {0.5f, 1.2f, Colour(0.85f, 0.575f, 0.3f, 0.5f), Colour(0.2f, 0.4f, 0.6f, 0.5f)},
        {0.0f, 2.0f, base, Colour(0, 0, 0, 0)},
        {-1.0f, 2.0f, base, Colour(0.2f, 0.4f, 0.6f, 0.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        material->SetMap(Slot::RoughnessSlot, {map, c.amount});
        EXPECT_NEAR(material->EvaluateMap(nowhere, Slot::RoughnessSlot, 2.0f), c.scalar, 1e-6f);
        ExpectColour(material->EvaluateMap(nowhere, Slot::RoughnessSlot, base), c.colour);
        // Primed with a value no row uses, so a lookup that left the amount unwritten would fail,
        // also in the row where the map is not in use.
        float amount = -5;
        ExpectColour(material->EvaluateMap(nowhere, Slot::RoughnessSlot, &amount), c.raw);
        EXPECT_EQ(amount, c.amount);
    }
    EXPECT_EQ(material->EvaluateMap(nowhere, Slot::DiffuseWeightSlot, 3.0f), 3.0f) << "empty";

    SCOPED_TRACE("alpha clamped to 1 hides the base");
    // Without the clamp the base would be weighted by 1 - 7 = -6 and red would come out as -6 + 1
    // = -5. The returned alpha is the clamped 1 as well.
    material->SetMap(Slot::DiffuseColourSlot, {Constant(Colour(1, 1, 1, 7)), 1.0f});
    ExpectColour(material->EvaluateMap(nowhere, Slot::DiffuseColourSlot, base), Colour(1, 1, 1, 1));
}

TEST_F(ORNMaterial, ReflectiveTransparentOpaqueAndCutOut) {
    // The two maps bracket the cut-out threshold. One half in all channels still keeps the
    // surface, and a drop to 0.49 in green alone is enough to cut it.
    ConstantMap* grey = Constant(Colour(0.5f, 0.5f, 0.5f, 1));
    ConstantMap* darker = Constant(Colour(0.5f, 0.49f, 0.5f, 1));
    struct Case {
        const char* name;
        std::function<void(Item&)> set;
        std::function<void(ORNShaderMaterial&)> maps;
        // The last four values of each row follow this order. They are separate answers: a
        // material that casts no shadows is neither transparent nor opaque to shadows.
        bool reflective, transparent, opaque, cutout;
    };
    const auto none = [](ORNShaderMaterial&) {};
    const auto redReflection = [](Item& i) { i.reflectionColour = Colour(1, 0, 0, 1); };
    // Reflection needs a colour that is not black, or a map on it, and also an index other than 1,
    // an index map, or custom reflectivity. Whether a map's amount counts depends on the question:
    // a transparency map at amount 0 still makes the material transparent, and a mask at amount 0
    // still cuts but no longer affects shadow opacity.
    const Case cases[] = {
        {"defaults", [](Item&) {}, none, false, false, true, false},
        {"black reflection colour", [](Item& i) { i.ior = 1.5f; }, none, false, false, true, false},
        {"red reflection, index 1", redReflection, none, false, false, true, false},
        {"red reflection, index 1.5", [&](Item& i) { redReflection(i); i.ior = 1.5f; }, none,
         true, false, true, false},
        {"red reflection, index map", redReflection,
         [&](ORNShaderMaterial& m) { m.SetMap(Slot::IndexOfRefractionSlot, {grey, 0.5f}); },
         true, false, true, false},
        {"reflectivity 0", [&](Item& i) { redReflection(i); i.ior = 1.5f; i.reflectivity = 0; },
         none, false, false, true, false},
        {"reflection colour map",
         [](Item& i) { i.ior = 1.5f; },
         [&](ORNShaderMaterial& m) { m.SetMap(Slot::ReflectionColourSlot, {grey, 1}); }, true,
         false, true, false},
        {"custom, glancing only",
         [&](Item& i) { redReflection(i); i.customReflectivity = true; i.facingReflectivity = 0; },
         none, true, false, true, false},
        {"custom, both 0",
         [&](Item& i) {
             // Index 2 alone would make the red reflection count, as 1.5 does above. With custom
             // reflectivity on, the facing and glancing values decide instead, and both are 0.
             redReflection(i);
             i.customReflectivity = true;
             i.facingReflectivity = 0;
             i.glancingReflectivity = 0;
             i.ior = 2;
         },
         none, false, false, true, false},
        {"transparency", [](Item& i) { i.transparency = 0.1f; }, none, false, true, false, false},
        {"transparency map at amount 0", [](Item&) {},
         [&](ORNShaderMaterial& m) { m.SetMap(Slot::TransparencySlot, {grey, 0}); }, false, true,
         false, false},
        {"casts no shadows", [](Item& i) { i.castsShadows = false; }, none, false, false, false,
         false},
        {"grey cut-out mask cuts nothing", [](Item&) {},
         [&](ORNShaderMaterial& m) { m.SetMap(Slot::CutoutSlot, {grey, 1}); }, false, false,
         false, false},
        {"darker mask cuts", [](Item&) {},
         [&](ORNShaderMaterial& m) { m.SetMap(Slot::CutoutSlot, {darker, 1}); }, false, false,
         false, true},
        {"mask at amount 0 still cuts, yet stays opaque", [](Item&) {},
         [&](ORNShaderMaterial& m) { m.SetMap(Slot::CutoutSlot, {darker, 0}); }, false, false,
         true, true},
        {"reserved slots change nothing", [](Item&) {},
         [&](ORNShaderMaterial& m) {
             // The same two maps have an effect in the transparency and cut-out slots, so
             // unchanged answers show that slots 4 and 5 are not consulted.
             m.SetMap(4, {darker, 1});
             m.SetMap(5, {grey, 1});
         },
         false, false, true, false},
    };
    // The context keeps only a pointer to this ray, so the ray is declared first and outlives it.
    ShadowRay ray(Point(0, 0, 1), Vector(0, 0, -1), Normal(0, 0, 1), nullptr);
    Context context;
    context.ray = &ray;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Item item;
        c.set(item);
        const auto material = Make(item);
        // Maps go in after construction, so the answers below must take in later SetMap calls and
        // not just the item the material was built from.
        c.maps(*material);
        EXPECT_EQ(material->IsReflective(), c.reflective);
        EXPECT_EQ(material->HasTransparency(), c.transparent);
        EXPECT_EQ(material->IsOpaqueToShadows(), c.opaque);
        EXPECT_EQ(material->IsCutout(context), c.cutout);
    }
}

// For a glossy surface the count is samples * multiplier * importance, times contribution unless
// the context keeps samples, cut to a whole number and held between 1 and 1024. For example 4 *
// 2.5 = 10, and 8 * 0.25 = 2.
TEST_F(ORNMaterial, GlossyRayCounts) {
    struct Case {
        const char* name;
        float glossiness;
        std::uint32_t samples;
        float multiplier;
        float importance, contribution;
        bool keepSamples;
        bool glossinessMap;
        int rays;
    };
    // Glossiness 1 without a map is a mirror, so its 64 samples are ignored. 8 * 0.1 = 0.8 ends at
    // the lower bound of 1, and so do 0xFFFFFFF0, which reads as -16, and a NaN product. The
    // bounds have to act on the float: converting 2e30 or NaN to an integer first is undefined
    // behaviour in C++.
    const Case cases[] = {
        {"a mirror traces one", 1, 64, 1, 1, 1, true, false, 1},
        {"a mapped mirror is glossy", 1, 64, 1, 1, 1, true, true, 64},
        {"8 at importance 0.1 truncates to 1", 0.5f, 8, 1, 0.1f, 1, true, false, 1},
        {"8 at importance 0.5", 0.5f, 8, 1, 0.5f, 1, true, false, 4},
        {"the multiplier scales", 0.5f, 4, 2.5f, 1, 1, true, false, 10},
        {"contribution counts without keep-samples", 0.5f, 8, 1, 1, 0.25f, false, false, 2},
        {"contribution ignored with keep-samples", 0.5f, 8, 1, 1, 0.25f, true, false, 8},
        {"at most 1024", 0.5f, 100000, 1, 1, 1, true, false, 1024},
        {"a huge multiplier stays at 1024", 0.5f, 2, 1e30f, 1, 1, true, false, 1024},
        {"a count read negative gives 1", 0.5f, 0xFFFFFFF0u, 1, 1, 1, true, false, 1},
        {"a NaN multiplier gives 1", 0.5f, 8, NAN, 1, 1, true, false, 1},
        {"no samples gives 1", 0.5f, 0, 1, 1, 1, true, false, 1},
    };
    ConstantMap* grey = Constant(Colour(0.5f, 0.5f, 0.5f, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written for every row, because the setting is global and would otherwise keep the
        // previous row's multiplier.
        SetGlossyMultiplier(c.multiplier);
        Item item;
        item.reflectionGlossiness = c.glossiness;
        item.glossySamples = c.samples;
        const auto material = Make(item);
        if (c.glossinessMap)
            material->SetMap(Slot::ReflectionGlossinessSlot, {grey, 0.5f});
        Context context;
        context.importance = c.importance;
        context.contribution = c.contribution;
        context.fullDetail = c.keepSamples;
        EXPECT_EQ(material->GetAdjustedNumReflSamples(context), c.rays);
    }
}

TEST_F(ORNMaterial, ReplacementTakesChangedFieldsAndReportsThem) {
    // taken is checked on the surviving node after the replacement. swapped marks rows where the
    // same predicate must fail on the incoming node; it is false where the predicate also fits the
    // defaults and so could not tell the two nodes apart.
    struct Case {
        const char* name;
        std::function<void(Item&)> change;
        bool retrace;
        std::function<bool(const ORNShaderMaterial::Parameters&)> taken;
        bool swapped;
    };
    using Params = ORNShaderMaterial::Parameters;
    // Three outcomes occur: taken with a retrace, taken without one, and neither compared nor
    // taken. Glossy samples fall into the first or second group by glossiness, since a mirror
    // traces one ray whatever its count says. The reservedFlag used here is not the reservedByte
    // that switches anisotropy in the earlier table.
    const Case cases[] = {
        {"nothing", [](Item&) {}, false, [](const Params&) { return true; }, false},
        {"diffuse alpha", [](Item& i) { i.diffuseColour.a = 0.5f; }, true,
         [](const Params& p) { return p.diffuseColour.a == 0.5f; }, true},
        {"falloff colour", [](Item& i) { i.falloffColour = Colour(1, 1, 1, 1); }, true,
         [](const Params& p) { return p.falloffColour == Colour(1, 1, 1, 1); }, true},
        {"outside index", [](Item& i) { i.fresnelBase = 1.33f; }, true,
         [](const Params& p) { return p.outsideIndex == 1.33f; }, true},
        {"Phong exponent", [](Item& i) { i.lobePower = 8; }, true,
         [](const Params& p) { return p.phongExponent == 8; }, true},
        {"refraction depth", [](Item& i) { i.refractionMaxDepth = 2; }, true,
         [](const Params& p) { return p.refractionDepthLimit == 2; }, true},
        {"visible in reflections", [](Item& i) { i.visibleInReflections = true; }, true,
         [](const Params& p) { return p.visibleInReflections; }, true},
        {"reflection cut-off is neither compared nor taken",
         [](Item& i) { i.reflectionCutoff = 0.5f; }, false,
         [](const Params& p) { return p.reflectionCutoff == 0.0f; }, false},
        {"the reserved byte is neither compared nor taken", [](Item& i) { i.reservedFlag = true; },
         false, [](const Params& p) { return p.reserved == 0; }, false},
        {"glossy samples of a mirror are taken quietly", [](Item& i) { i.glossySamples = 16; },
         false, [](const Params& p) { return p.glossySamples == 16; }, true},
        {"glossy samples of a glossy surface retrace",
         [](Item& i) { i.glossySamples = 16; i.reflectionGlossiness = 0.5f; }, true,
         [](const Params& p) { return p.glossySamples == 16 && p.reflectionGlossiness == 0.5f; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto material = Make();
        Item changed;
        c.change(changed);
        const auto incoming = Make(changed);
        const SceneChangeInvalidation result = material->ReplaceNodeWith(incoming.get());
        // Compares the whole flag word, so an additional flag fails just as a missing retrace
        // does.
        EXPECT_EQ(result.GetFlags(), c.retrace ? unsigned(FullRetrace) : 0u);
        EXPECT_TRUE(c.taken(material->GetParameters()));
        if (c.swapped) {
            // Replacement exchanges values instead of copying them: the incoming node ends up with
            // what the surviving one held before. Code that drops the incoming node afterwards
            // must not expect its parameters to be intact.
            EXPECT_FALSE(c.taken(incoming->GetParameters()))
                << "the dropped node holds the old value";
        }
    }
    // The occlusion values are checked apart from the table because they are read through the
    // material's own queries, whereas the table's predicates see only Parameters.
    const auto material = Make();
    Item occluded;
    occluded.aoSamples = 4;
    occluded.ambientOcclusion = true;
    const auto incoming = Make(occluded);
    EXPECT_EQ(material->ReplaceNodeWith(incoming.get()).GetFlags(), unsigned(FullRetrace));
    EXPECT_EQ(material->GetNoOcclusionSamples(), 4) << "occlusion settings are taken as well";
}

TEST_F(ORNMaterial, AGlossinessMapMakesTheCountMatterAndEveryMapChangeRetraces) {
    const auto material = Make();
    ConstantMap* grey = Constant(Colour(0.5f, 0.5f, 0.5f, 1));
    // A sample that takes in the first slot, the last one and reserved slot 4. Even a slot that
    // changes none of the material's answers asks for a full retrace when its map changes.
    for (unsigned slot : {0u, 4u, 13u, 23u, 27u}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(material->HandleMapChange(slot).GetFlags(), unsigned(FullRetrace));
    }
    // The glossiness value itself stays at 1, so only this map stops the surface from being a
    // mirror. Without it, the change from 1 to 9 samples below would be taken quietly, as in the
    // replacement table.
    EXPECT_TRUE(material->SetMap(Slot::ReflectionGlossinessSlot, {grey, 0.25f})
                    .RequiresFullRetrace());
    Item more;
    more.glossySamples = 9;
    const auto incoming = Make(more);
    EXPECT_TRUE(material->ReplaceNodeWith(incoming.get()).RequiresFullRetrace());
    // The incoming material has nothing in this slot, so exchanging slots along with the
    // parameters would leave a null map here.
    EXPECT_EQ(material->GetMap(Slot::ReflectionGlossinessSlot).map, grey)
        << "replacement leaves the slots alone";
}

} // namespace
