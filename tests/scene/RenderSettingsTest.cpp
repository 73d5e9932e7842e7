/*
 * Feeds option blocks to RenderSettings and checks both results of a setter: the values the
 * getters return afterwards, and the SceneChangeInvalidation that says how much has to be redone.
 * Many blocks pass through ThroughTheWire first, so a field lost on that trip would show up as
 * well. The exposure in PixelSampleStatics and the global scene are shared by all settings
 * objects, which is why the fixture restores them and some loops reset them for each case. Further
 * tests cover clipping of regions, division into tiles, image sizes, copies and the device gamma.
 */
#include "scene/RenderSettings.h"

#include "LogCapture.h"
#include "WireRoundTrip.h"
#include "core/Logstream.h"
#include "scene/Material.h"
#include "scene/PixelSampleStatics.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;
using KorvaneTest::LogCapture;
using KorvaneTest::ThroughTheWire;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// SetExposureControl compares against the tone mapper currently in the shared exposure, so one
// left over from an earlier test would change the flags the next test receives.
class RenderSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { PixelSampleStatics::GetExposure() = Exposure(); }
    void TearDown() override {
        PixelSampleStatics::GetExposure() = Exposure();
        // Also removes materials that a test added to the global scene, even when that test ended
        // early.
        Globals::GetScene()->Reset();
    }
};

TEST_F(RenderSettingsTest, FreshSettings) {
    const RenderSettings settings;
    struct Case {
        const char* name;
        // Getters of different types share one table by widening to double. A float widens
        // exactly, so fractions are expected as 0.18f; the double 0.18 is a slightly different
        // number and would fail.
        double actual;
        double expected;
    };
    // The shadow ray level is 16 times the ray level: 10 gives 160.
    const Case cases[] = {
        {"width", double(settings.GetWidth()), 720},
        {"height", double(settings.GetHeight()), 405},
        {"ray level", double(settings.GetMaxRayLevel()), 10},
        {"shadow ray level", double(settings.GetMaxShadowRayLevel()), 160},
        {"photons to use", double(settings.GetNumPhotonsToUse()), 100},
        {"photon paths", double(settings.GetNumPhotonPaths()), 10000},
        {"GI subsampling", double(settings.GetGISubsampling()), 4},
        {"bucket overlap", double(settings.GetBucketOverlap()), 2},
        {"always retrace", double(settings.AlwaysRetrace()), 0},
        {"uses GI", double(settings.DoWeUseGI()), 0},
        {"renderer mode", double(settings.IsRendererMode()), 1},
        {"interactive", double(settings.IsInteractiveRendering()), 1},
        {"middle grey", settings.MiddleGrey(), 0.18f},
        {"contrast", settings.Contrast(), 1},
        {"saturation", settings.Saturation(), 0},
        {"tone-map background", double(settings.ToneMapBackground()), 1},
        {"automatic exposure", double(settings.AutomaticExposure()), 0},
        {"active elements", double(settings.GetActiveElements()), 1},
        {"automatic memory limit", double(settings.IsAutomaticMemoryLimit()), 1},
        {"occlusion factor", settings.GetDefaultOcclusionFactor(), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
    // These values are optional, and unset differs from an empty region or a clamp of zero.
    EXPECT_FALSE(settings.GetRegion());
    EXPECT_FALSE(settings.GetCurrentRegion());
    EXPECT_FALSE(settings.GetOverlappingCurrentRegion());
    EXPECT_FALSE(settings.GetGIGeometryTermClamping());
}

TEST_F(RenderSettingsTest, TraceOptionsFromTheWire) {
    RenderSettings settings;
    I::TraceOptions options;
    // Does not fit in 8 bits: 300 - 256 = 44 is what gets stored. That is still deeper than the
    // initial 10, so a retrace is due.
    options.maxRayLevel = 300;
    options.minSamples = 2;
    options.maxSamples = 16;
    options.contrastThreshold = Colour(0.1f, 0.2f, 0.3f, 0.4f);
    options.rendererMode = false;
    options.memoryLimits.memoryLimitMode = 2;
    // Above 2147483647, so passing through a signed 32-bit integer would turn it negative.
    options.memoryLimits.manualMemoryLimit = 3000000000u;
    options.traceFlag = true;
    EXPECT_TRUE(settings.SetTraceOptions(ThroughTheWire(options)).RequiresFullRetrace());

    EXPECT_EQ(settings.GetMaxRayLevel(), 44) << "the ray level keeps the low 8 bits";
    // Derived from the stored level and not from the one sent: 44 * 16 = 704.
    EXPECT_EQ(settings.GetMaxShadowRayLevel(), 704u);
    EXPECT_EQ(settings.GetMinSamples(), 2);
    EXPECT_EQ(settings.GetMaxSamples(), 16);
    EXPECT_EQ(settings.GetContrastThreshold().b, 0.3f);
    EXPECT_FALSE(settings.IsRendererMode());
    EXPECT_TRUE(settings.IsManualMemoryLimit());
    EXPECT_EQ(settings.GetManualMemoryLimit(), 3000000000u) << "unsigned, as on the wire";
    EXPECT_TRUE(settings.AlwaysRetrace());
    // The options just set the trace flag to true, so an override of false shows that it takes
    // precedence and is not merely combined with the flag.
    settings.SetAlwaysRetraceOverride(false);
    EXPECT_FALSE(settings.AlwaysRetrace()) << "the command line's override wins";
}

TEST_F(RenderSettingsTest, OnlyADeeperRayDepthRetraces) {
    struct Case {
        std::uint32_t before, after;
        bool isRetrace;
    };
    // The last row is stored as 44 rather than 300, which is still deeper than 5. A shallower
    // depth, as in 10 to 5, reports no change.
    const Case cases[] = {{10, 10, false}, {10, 11, true}, {10, 5, false}, {5, 300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
        RenderSettings settings;
        I::TraceOptions first;
        first.maxRayLevel = c.before;
        // Sets the baseline only; its own result depends on the initial depth and is not checked.
        settings.SetTraceOptions(first);
        I::TraceOptions second;
        second.maxRayLevel = c.after;
        // These fields change in every row, so the rows without a retrace also prove that they
        // cause no invalidation.
        second.maxSamples = 64;
        second.glossySamplesMultiplier = 3;
        second.interactiveRendering = false;
        const SceneChangeInvalidation result = settings.SetTraceOptions(ThroughTheWire(second));
        EXPECT_EQ(result.RequiresFullRetrace(), c.isRetrace);
        EXPECT_EQ(result.HasNoChanges(), !c.isRetrace) << "nothing else counts";
        EXPECT_EQ(settings.GetMaxSamples(), 64) << "every field is stored";
        EXPECT_EQ(settings.GetGlossySamplesMultiplier(), 3);
        EXPECT_FALSE(settings.IsInteractiveRendering());
    }
}

// Leaves the remaining fields at their defaults, so a case differs from its baseline just in what
// it sets. Tone mapper 0 selects Simple and 1 selects Better.
I::ExposureControl Control(bool enabled, std::uint32_t toneMapper = 1) {
    I::ExposureControl control;
    control.enabled = enabled;
    control.toneMapper = toneMapper;
    return control;
}

TEST_F(RenderSettingsTest, ExposureControlCostsAndToneMappers) {
    struct Case {
        const char* name;
        // Applied in order to new settings before the control under test; an empty list means that
        // control is the first one they receive.
        std::vector<I::ExposureControl> before;
        I::ExposureControl control;
        std::uint32_t expected;
        ToneMapperType mapperAfter;
    };
    I::ExposureControl contrast = Control(true);
    contrast.contrast = 1.5f;
    I::ExposureControl offset = Control(true);
    offset.exposureOffset = 0.5f;
    I::ExposureControl background = Control(true);
    background.toneMapBackground = 0;
    I::ExposureControl automatic = Control(true);
    automatic.automaticExposureType = 1;
    I::ExposureControl automaticOffset = automatic;
    automaticOffset.exposureOffset = 0.25f;
    I::ExposureControl offSaturation = Control(false);
    offSaturation.saturation = 0.5f;
    I::ExposureControl offContrast = Control(false);
    offContrast.contrast = 2;
    I::ExposureControl offGrey = Control(false);
    offGrey.middleGrey = 0.3f;
    // The flag is stored while tone mapping is off and takes effect only once it is enabled.
    // Comparing the flag alone would see no difference between this control and automaticNowOn,
    // yet a reset is expected.
    I::ExposureControl automaticWhileOff = Control(false);
    automaticWhileOff.automaticExposureType = 1;
    I::ExposureControl automaticNowOn = automaticWhileOff;
    automaticNowOn.enabled = true;

    // While mapping is on, a changed contrast or automatic exposure coming into effect needs
    // ToneMapReset, and the other changes tried need ReToneMap. While it is off, saturation and
    // contrast still cost a ReToneMap, but middle grey costs nothing.
    const Case cases[] = {
        {"off on an identity mapper", {}, Control(false), NoChanges, ToneMapperType::Identity},
        {"switched off from simple", {Control(true, 0)}, Control(false), ReToneMap,
         ToneMapperType::Identity},
        {"switched on, mapper type 0", {}, Control(true, 0), ReToneMap, ToneMapperType::Simple},
        {"switched on, mapper type 1", {}, Control(true, 1), ReToneMap, ToneMapperType::Better},
        {"another mapper type", {Control(true, 1)}, Control(true, 0), ReToneMap,
         ToneMapperType::Simple},
        {"only the contrast", {Control(true)}, contrast, ToneMapReset, ToneMapperType::Better},
        {"only the offset", {Control(true)}, offset, ReToneMap, ToneMapperType::Better},
        {"only the background flag", {Control(true)}, background, ReToneMap,
         ToneMapperType::Better},
        {"automatic exposure switched on", {Control(true)}, automatic, ToneMapReset,
         ToneMapperType::Better},
        {"automatic exposure already on", {automatic}, automaticOffset, ReToneMap,
         ToneMapperType::Better},
        {"automatic exposure on once mapping is", {automaticWhileOff}, automaticNowOn,
         ToneMapReset, ToneMapperType::Better},
        {"off: saturation changed", {}, offSaturation, ReToneMap, ToneMapperType::Identity},
        {"off: contrast changed", {}, offContrast, ReToneMap, ToneMapperType::Identity},
        {"off: middle grey changed", {}, offGrey, NoChanges, ToneMapperType::Identity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exposure outlives the settings object, so new settings alone would not give a clean
        // start.
        PixelSampleStatics::GetExposure() = Exposure();
        RenderSettings settings;
        for (const I::ExposureControl& before : c.before)
            settings.SetExposureControl(before);
        const SceneChangeInvalidation result = settings.SetExposureControl(ThroughTheWire(c.control));
        EXPECT_EQ(result.GetFlags(), c.expected);
        EXPECT_EQ(PixelSampleStatics::GetExposure().GetToneMapperType(), c.mapperAfter);
        // Holds for the rows with NoChanges too: an update that costs nothing must still be
        // stored, or the next comparison would run against old values.
        EXPECT_EQ(settings.Contrast(), c.control.contrast) << "the control is stored";
        EXPECT_EQ(settings.AutomaticExposureType(), c.control.automaticExposureType);
    }
}

TEST_F(RenderSettingsTest, ExposureControlSetsTheSharedExposure) {
    RenderSettings settings;
    Exposure& exposure = PixelSampleStatics::GetExposure();
    // A value other than 0 makes it visible whether the setter keeps the exposure or clears it.
    exposure.SetExposure(0.75f);
    LogCapture log;

    I::ExposureControl automatic = Control(true);
    automatic.automaticExposureType = 1;
    automatic.exposureOffset = -0.5f;
    settings.SetExposureControl(automatic);
    EXPECT_EQ(exposure.exposureOffset, -0.5f);
    EXPECT_EQ(exposure.exposure, 0.75f) << "automatic exposure keeps its value";
    // The logged number is exposure plus offset: 0.75 - 0.5 = 0.25.
    EXPECT_EQ(log.CountOf("New exposure: 0.25\n"), 1) << log.text;

    I::ExposureControl manual = Control(true);
    manual.exposureOffset = 1;
    settings.SetExposureControl(manual);
    EXPECT_EQ(exposure.exposure, 0.0f) << "without automatic exposure it starts from 0";
    // Manual control starts from 0 and adds the offset of 1, so the scale is exp(0 + 1). Had the
    // old 0.75 been kept, it would be exp(1.75).
    EXPECT_FLOAT_EQ(static_cast<const SimpleToneMapper&>(*exposure.toneMapper).exposureScale,
                    std::exp(1.0f));
}

TEST_F(RenderSettingsTest, ExposureControlWithUnusableValuesIsRefused) {
    struct Case {
        const char* name;
        float offset, middleGrey, saturation, contrast;
    };
    const Case cases[] = {{"NaN offset", NaN, 0.18f, 0, 1},
                          {"infinite offset", Inf, 0.18f, 0, 1},
                          {"middle grey 0", 0, 0, 0, 1},
                          {"negative middle grey", 0, -0.2f, 0, 1},
                          {"NaN middle grey", 0, NaN, 0, 1},
                          {"NaN saturation", 0, 0.18f, NaN, 1},
                          {"infinite contrast", 0, 0.18f, 0, -Inf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelSampleStatics::GetExposure() = Exposure();
        RenderSettings settings;
        // Differs from the defaults in contrast and from the bad control in tone mapper, so the
        // checks can tell a kept control from both a reset and a partly applied one.
        I::ExposureControl kept = Control(true, 0);
        kept.contrast = 1.25f;
        settings.SetExposureControl(kept);
        I::ExposureControl bad = Control(true, 1);
        // Each row has a single unusable value among the four, so every refusal can be traced to
        // that one field.
        bad.exposureOffset = c.offset;
        bad.middleGrey = c.middleGrey;
        bad.saturation = c.saturation;
        bad.contrast = c.contrast;
        LogCapture log;
        EXPECT_TRUE(settings.SetExposureControl(ThroughTheWire(bad)).HasNoChanges());
        // Counting line ends shows that a refusal writes exactly one line, with no exposure
        // message beside it.
        EXPECT_EQ(log.CountOf("\n"), 1) << log.text;
        EXPECT_EQ(log.CountOf("Exposure control refused: "), 1) << log.text;
        EXPECT_EQ(settings.Contrast(), 1.25f) << "the stored control stays";
        EXPECT_EQ(settings.MiddleGrey(), 0.18f);
        // The shared exposure must be untouched as well, so all values have to be checked before
        // the first one is written.
        EXPECT_EQ(PixelSampleStatics::GetExposure().GetToneMapperType(), ToneMapperType::Simple);
        EXPECT_EQ(PixelSampleStatics::GetExposure().exposureOffset, 0.0f);
    }
}

TEST(CompareAndSwap, EveryPairOfSetAndUnset) {
    struct Case {
        const char* name;
        std::optional<float> stored, incoming;
        bool isChange;
        // A true exchange happens only when both sides are set and differ: 2 and 3 become 3 and 2.
        // If the incoming side is unset, the stored value is cleared and not handed back; if the
        // stored side is unset, the incoming value is copied and stays. Callers therefore cannot
        // count on finding the old value in incoming.
        std::optional<float> storedAfter, incomingAfter;
    };
    const Case cases[] = {
        {"both unset", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt},
        {"both equal", 2.0f, 2.0f, false, 2.0f, 2.0f},
        {"both set, different", 2.0f, 3.0f, true, 3.0f, 2.0f},
        {"incoming unset", 2.0f, std::nullopt, true, std::nullopt, std::nullopt},
        {"stored unset", std::nullopt, 3.0f, true, 3.0f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on copies, because the call can change both of its arguments and the table is
        // const.
        std::optional<float> stored = c.stored;
        std::optional<float> incoming = c.incoming;
        // The flag passed in is returned on a change, so the caller decides what a difference
        // costs.
        EXPECT_EQ(CompareAndSwap(stored, incoming, GIUpdate).GetFlags(),
                  c.isChange ? GIUpdate : NoChanges);
        EXPECT_EQ(stored, c.storedAfter);
        EXPECT_EQ(incoming, c.incomingAfter);
    }
}

TEST_F(RenderSettingsTest, GIOptionsAlwaysRetrace) {
    RenderSettings settings;
    I::GIOptions options;
    options.useGI = true;
    options.photonsToUse = 250;
    options.geometryTermClamping = 0.5f;
    EXPECT_EQ(settings.SetGIOptions(ThroughTheWire(options)).GetFlags(), FullRetrace);
    // No comparison with the stored options takes place, so resending identical ones also costs a
    // full retrace.
    EXPECT_EQ(settings.SetGIOptions(ThroughTheWire(options)).GetFlags(), FullRetrace)
        << "the same options again";
    EXPECT_TRUE(settings.DoWeUseGI());
    EXPECT_EQ(settings.GetNumPhotonsToUse(), 250u);
    EXPECT_EQ(settings.GetGIGeometryTermClamping(), 0.5f);
    // An unset clamp has to travel as unset and clear the stored 0.5, rather than being taken for
    // a field to leave alone.
    options.geometryTermClamping.reset();
    settings.SetGIOptions(ThroughTheWire(options));
    EXPECT_FALSE(settings.GetGIGeometryTermClamping());
}

class AOMaterial : public Material {
public:
    bool UseGlobalAOSettings() const override { return usesGlobal; }
    // Counts the question and answers with the same switch as UseGlobalAOSettings. A material that
    // ignores the global settings is thus still asked about a new factor, but its false leads to
    // no retrace.
    bool UpdateSamplesForAO() override {
        ++updateCalls;
        return usesGlobal;
    }
    bool usesGlobal = false;
    int updateCalls = 0;
};

TEST_F(RenderSettingsTest, OcclusionOptionsRetraceOnlyForMaterialsThatUseThem) {
    struct Case {
        const char* name;
        bool usesGlobal;
        std::uint16_t samples;
        float distance, factor;
        bool isRetrace;
    };
    // The last row equals the initial settings: no samples, distance 0 and factor 1. In the others
    // a single value departs from that.
    const Case cases[] = {{"samples, used", true, 8, 0, 1, true},
                          {"distance, used", true, 0, 2, 1, true},
                          {"factor, used", true, 0, 0, 0.5f, true},
                          {"samples, not used", false, 8, 0, 1, false},
                          {"factor, not used", false, 0, 0, 0.5f, false},
                          {"nothing changed", true, 0, 0, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene& scene = *Globals::GetScene();
        // Takes out the previous material, which would otherwise still be found and could cause a
        // retrace of its own.
        scene.Reset();
        auto* material = new AOMaterial();
        material->SetID(50);
        material->usesGlobal = c.usesGlobal;
        // Keeps a reference of the test's own, so the material does not depend on the scene alone
        // while its counter is read.
        SceneNodeRef<SceneNode> held(material);
        // The settings look for materials through the global scene, so one outside its graph would
        // never be asked.
        scene.AddToSceneGraph(&scene, material);

        RenderSettings settings;
        I::OcclusionOptions options;
        options.aoSamples = c.samples;
        options.aoMaxDistance = c.distance;
        options.aoFactor = c.factor;
        EXPECT_EQ(settings.SetOcclusionOptions(ThroughTheWire(options)).RequiresFullRetrace(),
                  c.isRetrace);
        EXPECT_EQ(material->updateCalls, c.factor != 1 ? 1 : 0)
            << "materials are asked only when the factor changes";
        EXPECT_EQ(settings.GetDefaultNoOcclusionSamples(), c.samples);
        EXPECT_EQ(settings.GetDefaultOcclusionFactor(), c.factor);
        scene.Reset();
    }
}

TEST_F(RenderSettingsTest, RegionsStayInsideTheImage) {
    RenderSettings settings;
    // The corners arrive in the wrong order and are sorted for each axis: x becomes 100 to 300 and
    // y 50 to 200.
    settings.SetRegion(Pixel::Region(Pixel::Position(300, 200), Pixel::Position(100, 50)));
    EXPECT_EQ(*settings.GetRegion(), Pixel::Region(100, 50, 300, 200));

    // A tile at the lower right corner that reaches past the 720 x 405 image. The overlap of 2
    // moves its left and top edges out to 638 and 382, while the right and bottom edges stay at
    // the image border.
    settings.SetCurrentRegion(Pixel::Region(640, 384, 768, 512));
    EXPECT_EQ(*settings.GetCurrentRegion(), Pixel::Region(640, 384, 720, 405));
    EXPECT_EQ(*settings.GetOverlappingCurrentRegion(), Pixel::Region(638, 382, 720, 405));

    settings.SetCurrentRegion(Pixel::Region(0, 128, 128, 256));
    // Set after the current region, and the overlapping region still follows it: 128 - 3 = 125,
    // 128 + 3 = 131 and 256 + 3 = 259, with the left edge held at 0.
    settings.SetBucketOverlap(3);
    EXPECT_EQ(*settings.GetOverlappingCurrentRegion(), Pixel::Region(0, 125, 131, 259))
        << "never below 0 at the left edge";
}

std::vector<Pixel::Region> Tiles(const Pixel::RegionDice& dice) {
    std::vector<Pixel::Region> tiles;
    for (const Pixel::Region& tile : dice)
        tiles.push_back(tile);
    return tiles;
}

TEST_F(RenderSettingsTest, RenderDice) {
    RenderSettings settings;
    const Pixel::RegionDice buckets = settings.GetRenderDice();
    // Tiles are 128 pixels wide and high, and a partly filled one counts: 720 / 128 = 5.6 gives 6
    // columns and 405 / 128 = 3.2 gives 4 rows.
    EXPECT_EQ(buckets.columns, 6u);
    EXPECT_EQ(buckets.rows, 4u);
    const std::vector<Pixel::Region> tiles = Tiles(buckets);
    ASSERT_EQ(tiles.size(), 24u);
    EXPECT_EQ(tiles.back(), Pixel::Region(640, 384, 720, 405)) << "80 x 21 after clipping";

    // Outside renderer mode the region is not divided: one tile takes on its full size, 100 x 50.
    settings.SetRendererMode(false);
    settings.SetRegion(Pixel::Region(10, 20, 110, 70));
    const Pixel::RegionDice single = settings.GetRenderDice();
    EXPECT_EQ(single.columns, 1u);
    EXPECT_EQ(single.rows, 1u);
    EXPECT_EQ(single.tileWidth, 100u);
    EXPECT_EQ(single.tileHeight, 50u);
    EXPECT_EQ(Tiles(single), std::vector<Pixel::Region>{Pixel::Region(10, 20, 110, 70)});

    settings.SetRendererMode(true);
    // After clipping 120 x 105 pixels are left, which fit in a single tile; without it the counts
    // would include tiles outside the image.
    settings.SetRegion(Pixel::Region(600, 300, 1000, 1000));
    const Pixel::RegionDice clipped = settings.GetRenderDice();
    EXPECT_EQ(clipped.area, Pixel::Region(600, 300, 720, 405))
        << "a region reaching beyond the image is clipped to it";
    EXPECT_EQ(clipped.columns, 1u);
    EXPECT_EQ(clipped.rows, 1u);

    // The number of columns comes from dividing by the tile width, so a width of 0 needs its own
    // answer: no columns and nothing to iterate over.
    settings.SetBucketSize(Pixel::Position(0, 64));
    EXPECT_EQ(settings.GetRenderDice().columns, 0u) << "no tile width, no columns";
}

TEST_F(RenderSettingsTest, ImageOptions) {
    RenderSettings settings;
    I::ImageOptions options(1920, 1080, L"out.png");
    EXPECT_TRUE(settings.SetImageOptions(ThroughTheWire(options)));
    EXPECT_EQ(settings.GetWidth(), 1920);
    EXPECT_EQ(settings.GetOutputFile(), L"out.png");
    EXPECT_EQ(settings.GetImageRegion(), Pixel::Region(0, 0, 1920, 1080));

    for (const auto& size : {std::pair<unsigned, unsigned>{0, 10}, {10, 0}}) {
        LogCapture log;
        // One zero side is enough for a refusal, and both old sizes stay, so neither may be stored
        // before both are checked.
        EXPECT_FALSE(settings.SetImageOptions(I::ImageOptions(size.first, size.second, L"x")));
        EXPECT_EQ(log.CountOf("Image options refused: "), 1) << log.text;
        EXPECT_EQ(settings.GetWidth(), 1920) << "the old size stays";
        EXPECT_EQ(settings.GetHeight(), 1080);
    }

    // The byte 0xE9 becomes the character U+00E9. It has to be widened as an unsigned value: where
    // char is signed, a direct conversion would extend the sign and give a different character.
    settings.SetOutputFile(std::string("caf\xE9.png"));
    EXPECT_EQ(settings.GetOutputFile(), std::wstring(L"caf\u00E9.png")) << "one character per byte";
}

TEST_F(RenderSettingsTest, CopiesAreIndependent) {
    RenderSettings original;
    RenderSettings copy(original);
    // Changes an ordinary setting and the override, so the checks on the original cover both after
    // copy construction.
    copy.SetWidth(64);
    copy.SetAlwaysRetraceOverride(true);
    EXPECT_EQ(original.GetWidth(), 720);
    EXPECT_FALSE(original.AlwaysRetrace());
    // Assignment has to copy just as independently: a later width of 32 in copy leaves the 64 in
    // original.
    original = copy;
    copy.SetWidth(32);
    EXPECT_EQ(original.GetWidth(), 64);
}

TEST_F(RenderSettingsTest, MiddleGreyFollowsTheDeviceGamma) {
    RenderSettings& settings = Globals::GetRenderSettings();
    // These are the process-wide settings, which the fixture does not restore, so the test saves
    // them here and puts them back at its end. The check in between is an EXPECT, which does not
    // leave the test on failure, so that line is still reached.
    const RenderSettings saved = settings;
    I::ExposureControl control;
    control.middleGrey = 0.25f;
    settings.SetExposureControl(control);
    // The start-up colour manager has a device gamma of 2.2.
    EXPECT_FLOAT_EQ(RenderSettings().MiddleGreyGammaAdjusted(), float(std::pow(0.25, 2.2)))
        << "any instance reads the process-wide middle grey";
    settings = saved;
}

} // namespace
