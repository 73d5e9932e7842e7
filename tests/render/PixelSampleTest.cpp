/*
 * Checks how a pixel turns its samples into display colours, statistics, exposure readings and
 * text, and how its sample list behaves. Most tests add samples that are already traced and
 * collapsed, choose picture settings and a tone mapper, then read the pixel. The faster ways of
 * reading, both colours at once or from running sums, are compared bit for bit with the plain walk
 * over the samples. Exposure and render settings are shared by the whole process, so a test sets
 * them before reading, and the fixture restores them.
 */
#include "render/PixelSample.h"

#include "interface/commands/SceneCommands.h"
#include "render/FrameBufferSample.h"
#include "scene/RenderSettings.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/SceneGlobals.h"

#include "../scene/LogCapture.h"
#include "RenderTestSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace Vorel;
using KorvaneTest::TwoColours;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// The most negative finite float; numeric_limits::min() would be the smallest positive normal one.
constexpr float Lowest = -std::numeric_limits<float>::max();
constexpr float Highest = std::numeric_limits<float>::max();

// A NaN in either colour fails the check, as no comparison with NaN holds.
void ExpectNear(const Colour& actual, const Colour& expected, const std::string& what) {
    EXPECT_NEAR(actual.r, expected.r, 1e-6f) << what;
    EXPECT_NEAR(actual.g, expected.g, 1e-6f) << what;
    EXPECT_NEAR(actual.b, expected.b, 1e-6f) << what;
    EXPECT_NEAR(actual.a, expected.a, 1e-6f) << what;
}

// A pixel with its own samples, each coloured as tracing would leave it, and the process-wide
// exposure and settings put back afterwards.
class PixelSampleTest : public ::testing::Test {
protected:
    void TearDown() override {
        PixelSampleStatics::GetExposure() = Exposure();
        Globals::GetRenderSettings() = RenderSettings();
    }

    // The pixel is given a bare pointer, so the fixture keeps the sample alive in owned, even
    // after the pixel is cleared or drops it. The sample is traced and collapsed before it joins,
    // so the pixel never holds one without colours. The returned pointer stays good until the
    // fixture goes.
    FrameBufferSample* Add(const ElementColours& colours, bool background = false) {
        auto sample = std::make_unique<RenderElementsFrameBufferSample>(
            0.5f, 0.5f, SampleAllocator::NewSampleHeap());
        KorvaneTest::Trace(*sample, colours, background);
        sample->Collapse();
        pixel += sample.get();
        owned.push_back(std::move(sample));
        return owned.back().get();
    }
    FrameBufferSample* Add(const Colour& colour, bool background = false) {
        return Add(ElementColours(colour), background);
    }

    // Saturation 0 and contrast 1 are neutral. The tests set the tone mapper or exposure after
    // this call, so that theirs is the one in force when the pixel is read.
    static void SetPicture(float saturation, float contrast, std::uint32_t toneMapBackground,
                           std::uint32_t automaticExposureType = 0) {
        Interface::ExposureControl control;
        control.enabled = true;
        control.saturation = saturation;
        control.contrast = contrast;
        control.toneMapBackground = toneMapBackground;
        control.automaticExposureType = automaticExposureType;
        Globals::GetRenderSettings().SetExposureControl(control);
    }

    // A mapper that halves: e^(ln 2) = 2.
    static void HalvingToneMapper() {
        // The offset is cleared as well, since it adds to the exposure and would change the
        // factor: 0.8 must come out as 0.4.
        Exposure& exposure = PixelSampleStatics::GetExposure();
        exposure.SetToneMapper(ToneMapperType::Simple);
        exposure.SetExposureOffset(0);
        exposure.SetExposure(std::log(2.0f));
    }

    PixelSample pixel;
    std::vector<std::unique_ptr<FrameBufferSample>> owned;
};

// Without samples the averages are transparent black rather than a division by zero. The
// intensities are the starting values of a running maximum and minimum, so the first real
// intensity replaces both.
TEST_F(PixelSampleTest, AnEmptyPixel) {
    for (unsigned e = 0; e < 16; ++e)
        ExpectNear(pixel.GetColour(nullptr, Element(e)), Colour(0, 0, 0, 0), "element");
    EXPECT_FALSE(pixel.GetContributionToAutoexposure().has_value());
    EXPECT_EQ(pixel.GetMaxIntensity(), Lowest);
    EXPECT_EQ(pixel.GetMinIntensity(), Highest);
    ExpectNear(pixel.GetRawColour(Element(0)), Colour(0, 0, 0, 0), "raw");
    ExpectNear(pixel.GetStdDeviation(), Colour(0, 0, 0, 0), "deviation");
}

TEST_F(PixelSampleTest, DisplayColourClampsThenAverages) {
    Add(Colour(0.2f, 0.4f, 0.6f, 1));
    Add(Colour(1.5f, NaN, -1, 1));
    // Each sample is clamped before the average: red is (0.2 + 1) / 2 = 0.6, green (0.4 + 1) / 2 =
    // 0.7 and blue (0.6 + 0) / 2 = 0.3. Clamping the average instead would give red 0.85.
    ExpectNear(pixel.GetColour(nullptr, Element(0)), Colour(0.6f, 0.7f, 0.3f, 1),
               "NaN clamps to 1, the rest to [0, 1]");
    const Colour raw = pixel.EvaluateColour(nullptr, Element(0), true);
    // (0.2 + 1.5) / 2 = 0.85. Only red is compared, since the NaN now reaches green.
    EXPECT_NEAR(raw.r, 0.85f, 1e-6f) << "noClamp lets 1.5 through";
}

TEST_F(PixelSampleTest, ToneMappingByElementAndBackground) {
    HalvingToneMapper();
    struct Case {
        const char* name;
        unsigned element;
        bool background;
        std::uint32_t toneMapBackground;
        float expected;
    };
    // The sample is 0.8 throughout, so 0.4 means the mapper ran and 0.8 that it was skipped.
    // Element 3 shows the alpha of 1, unmapped. The background flag matters only when the setting
    // leaves backgrounds out; surfaces are mapped either way.
    const Case cases[] = {
        {"image element", 0, false, 1, 0.4f},
        {"element 15", 15, false, 1, 0.4f},
        {"an element that holds no light", 6, false, 1, 0.8f},
        {"alpha element", 3, false, 1, 1.0f},
        {"background, tone-mapped", 0, true, 1, 0.4f},
        {"background, not tone-mapped", 0, true, 0, 0.8f},
        {"surface while background is not", 0, false, 0, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetPicture(0, 1, c.toneMapBackground);
        // Set again in each case, after the picture settings, so that the halving exposure holds
        // when the pixel is read.
        HalvingToneMapper();
        pixel.Clear();
        Add(Colour(0.8f), c.background);
        EXPECT_NEAR(pixel.GetColour(nullptr, Element(c.element)).r, c.expected, 1e-6f);
    }
}

TEST_F(PixelSampleTest, SaturationAndContrastApplyToEveryElement) {
    // (0.5, 0.25, 0.25): value 0.5, saturation 0.5. Doubling the saturation gives (0.5, 0, 0);
    // contrast 2 then gives (0.5, -0.5, -0.5).
    SetPicture(1, 2, 1);
    PixelSampleStatics::GetExposure() = Exposure();
    Add(Colour(0.5f, 0.25f, 0.25f, 1));
    for (unsigned e : {0u, 7u, 15u}) {
        SCOPED_TRACE(e);
        ExpectNear(pixel.GetColour(nullptr, Element(e)), Colour(0.5f, -0.5f, -0.5f, 1),
                   "saturated and stretched");
    }
    // The sample stays in the pixel and only the settings change, so these steps must be applied
    // on reading and not stored in the sample.
    SetPicture(0, 1, 1);
    PixelSampleStatics::GetExposure() = Exposure();
    ExpectNear(pixel.GetColour(nullptr, Element(0)), Colour(0.5f, 0.25f, 0.25f, 1), "neutral");
}

// Updates read both display colours in one walk over the samples; each must be bit for bit
// what its own query answers, whatever the picture settings.
TEST_F(PixelSampleTest, BothDisplayColoursAtOnceAreTheSeparateOnes) {
    struct Case {
        const char* name;
        float saturation, contrast;
        std::uint32_t toneMapBackground;
        bool halving;
    };
    const Case cases[] = {{"neutral", 0, 1, 1, false},
                          {"saturated and stretched", 1, 2, 1, false},
                          {"tone-mapped, background kept", 0, 1, 0, true},
                          {"everything", -0.5f, 1.5f, 1, true}};
    // The samples cover what could part the two paths: a NaN and values outside [0, 1], a
    // background, and a sample whose elements differ.
    Add(Colour(0.2f, 0.4f, 0.6f, 1));
    Add(Colour(1.5f, NaN, -1, 1), true);
    Add(TwoColours(Colour(3, 0.5f, 0.1f, 0.5f), Colour(0.7f, 2, 0.2f, 1)));
    // Beauty samples are read without a virtual call: one of each kind.
    auto beauty = std::make_unique<BeautyFrameBufferSample>(0.5f, 0.5f,
                                                            SampleAllocator::NewSampleHeap());
    // Negative zero equals zero under ==, but its bits differ, so a path that loses the sign is
    // caught.
    KorvaneTest::Trace(*beauty, ElementColours(Colour(0.9f, -0.0f, 2.5f, 0.25f)), false);
    beauty->Collapse();
    pixel += beauty.get();
    owned.push_back(std::move(beauty));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetPicture(c.saturation, c.contrast, c.toneMapBackground);
        PixelSampleStatics::GetExposure() = Exposure();
        if (c.halving)
            HalvingToneMapper();
        for (unsigned e : {0u, 1u, 3u, 6u, 15u}) {
            SCOPED_TRACE(e);
            Colour clamped, unclamped;
            pixel.GetDisplayColours(Element(e), clamped, unclamped);
            const Colour expectedClamped = pixel.GetColour(nullptr, Element(e));
            const Colour expectedUnclamped = pixel.GetColour(nullptr, Element(e), true);
            // Compares bytes because NaN is unequal to itself, so == would reject two identical
            // results.
            EXPECT_EQ(std::memcmp(&clamped, &expectedClamped, sizeof(Colour)), 0);
            EXPECT_EQ(std::memcmp(&unclamped, &expectedUnclamped, sizeof(Colour)), 0);
        }
    }
}

// The running sums are a cache of the display terms: after each kind of change, one after the
// other on the same pixel, the summed colours must be bit for bit a full walk's, for the element
// the change concerns and for one read beside it (as the sampler's contrast reads element 0).
TEST_F(PixelSampleTest, RunningSumsAreAFullWalkAfterEveryKindOfChange) {
    // Mirrors the pixel's samples in order, so that a later step can pick out one that the pixel
    // still holds.
    std::vector<FrameBufferSample*> added;
    const auto addSome = [&](int n) {
        // The index restarts at 0 in each call, and the second of every three samples is
        // background. Values above 1 and a NaN make the clamped and unclamped sums differ.
        for (int i = 0; i < n; ++i)
            added.push_back(Add(TwoColours(Colour(0.3f * float(i), 1.7f, NaN, 0.5f),
                                           Colour(0.1f, 0.2f * float(i), 2, 1)),
                                i % 3 == 1));
    };
    const auto exposure = [](ToneMapperType type, float e) {
        Exposure& exposure = PixelSampleStatics::GetExposure();
        exposure.SetToneMapper(type);
        exposure.SetExposure(e);
    };
    struct Step {
        const char* name;
        unsigned element;
        std::function<void()> change;
    };
    // The steps build on each other and cannot be reordered freely: each starts from the samples
    // and settings left by those before it, so stale sums from any earlier step would show.
    const Step steps[] = {
        {"first samples", 0, [&] { addSome(3); }},
        {"more samples", 0, [&] { addSome(6); }},
        {"a simple tone mapper", 0, [&] { exposure(ToneMapperType::Simple, 0.5f); }},
        {"another exposure", 0, [&] { exposure(ToneMapperType::Simple, -0.25f); }},
        {"the better tone mapper", 0, [&] { exposure(ToneMapperType::Better, -0.25f); }},
        {"an exposure offset", 0, [] { PixelSampleStatics::GetExposure().SetExposureOffset(1); }},
        {"the first exposure again", 0, [&] {
             // Returns to settings used before, though the pixel has since been summed under
             // others. Sums must not be taken as current just because the settings are familiar.
             PixelSampleStatics::GetExposure().SetExposureOffset(0);
             exposure(ToneMapperType::Simple, 0.5f);
         }},
        {"saturation", 0, [] { SetPicture(0.5f, 1, 1); }},
        {"contrast", 0, [] { SetPicture(0.5f, 1.5f, 1); }},
        {"samples under saturation", 0, [&] { addSome(2); }},
        {"background not tone-mapped", 0, [] { SetPicture(0.5f, 1.5f, 0); }},
        {"no saturation, background tone-mapped", 0, [] { SetPicture(0, 1.5f, 1); }},
        {"another element", 1, [] {}},
        {"an element never tone-mapped", 6, [] {}},
        {"samples while another element shows", 1, [&] { addSome(1); }},
        {"the newest removed and as many added", 1, [&] {
             // Twelve samples become ten and then twelve again, so the count alone cannot reveal
             // that the sums are out of date.
             pixel.RemoveTrailing(2);
             added.resize(added.size() - 2);
             addSome(2);
         }},
        {"a held sample's colour changed", 1, [&] {
             // Writes into the sample behind the pixel's back. The pixel has no way to notice, so
             // the caller must call ForgetSums, or the next read would still include the old
             // colour.
             static_cast<RenderElementsFrameBufferSample*>(added[4])->cachedColours =
                 ElementColours(Colour(9, 0, 0.5f, 1));
             pixel.ForgetSums();
         }},
        {"cleared and filled again", 0, [&] {
             pixel.Clear();
             added.clear();
             addSome(4);
         }},
        {"the identity mapper", 0, [&] { exposure(ToneMapperType::Identity, 0); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Reading element 0 after the step's own element makes the sums switch between settings.
        // When the step's element is 0 already, the second read checks sums that are up to date.
        for (unsigned e : {step.element, 0u}) {
            SCOPED_TRACE(e);
            Colour clamped, unclamped;
            pixel.GetSummedDisplayColours(PixelSample::DisplaySteps::ForRunningSums(Element(e)),
                                          clamped, unclamped);
            // The plain walk is the reference; it runs after the summed read, so it cannot prepare
            // anything for it.
            const Colour walkedClamped = pixel.GetColour(nullptr, Element(e));
            const Colour walkedUnclamped = pixel.GetColour(nullptr, Element(e), true);
            EXPECT_EQ(std::memcmp(&clamped, &walkedClamped, sizeof(Colour)), 0)
                << ColourText(clamped) << " against " << ColourText(walkedClamped);
            EXPECT_EQ(std::memcmp(&unclamped, &walkedUnclamped, sizeof(Colour)), 0)
                << ColourText(unclamped) << " against " << ColourText(walkedUnclamped);
        }
    }
}

// Equal settings share an id, so that a pixel's sums outlive a redraw that changes nothing; any
// difference that changes a display term gives another.
TEST_F(PixelSampleTest, DisplaySettingsIdsNameTheSettings) {
    using Steps = PixelSample::DisplaySteps;
    // Steps made through ForRunningSums carry a non-zero id, leaving 0 for steps that are not tied
    // to any sums.
    const std::uint32_t plain = Steps::ForRunningSums(Element(0)).settingsId;
    EXPECT_NE(plain, 0u);
    EXPECT_EQ(Steps::ForRunningSums(Element(0)).settingsId, plain) << "the same settings";
    EXPECT_NE(Steps::ForRunningSums(Element(2)).settingsId, plain) << "another element";
    EXPECT_EQ(Steps(Element(0)).settingsId, 0u) << "steps for a walk name nothing";
    HalvingToneMapper();
    const std::uint32_t halving = Steps::ForRunningSums(Element(0)).settingsId;
    EXPECT_NE(halving, plain);
    HalvingToneMapper();  // a new mapper object of the same scale
    EXPECT_EQ(Steps::ForRunningSums(Element(0)).settingsId, halving);
    // The mapper is set again afterwards, so the treatment of the background is what sets this id
    // apart from the halving one.
    SetPicture(0, 1, 0);
    HalvingToneMapper();
    EXPECT_NE(Steps::ForRunningSums(Element(0)).settingsId, halving) << "background kept";
}

TEST_F(PixelSampleTest, AutomaticExposureReadsSurfacesOnly) {
    const ElementColours colours = TwoColours(Colour(0.2f, 0.6f, 0.4f, 1), Colour(0.9f));
    struct Case {
        const char* name;
        std::uint32_t toneMapBackground;
        std::uint32_t type;
        float expected;
    };
    // The image colour is used only with type 2 and a tone-mapped background; otherwise element 15
    // is read. The expected 0.6 is the largest channel of (0.2, 0.6, 0.4), not their mean of 0.4.
    const Case cases[] = {{"image colour when both hold", 1, 2, 0.6f},
                          {"element 15 otherwise", 1, 1, 0.9f},
                          {"element 15 without a tone-mapped background", 0, 2, 0.9f}};
    Add(colours);
    // Bright enough to change the reading if backgrounds were counted.
    Add(Colour(5), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetPicture(0, 1, c.toneMapBackground, c.type);
        ASSERT_TRUE(pixel.GetContributionToAutoexposure().has_value());
        EXPECT_NEAR(*pixel.GetContributionToAutoexposure(), c.expected, 1e-6f);
    }
    pixel.Clear();
    Add(Colour(1), true);
    EXPECT_FALSE(pixel.GetContributionToAutoexposure().has_value()) << "background only";
}

TEST_F(PixelSampleTest, Statistics) {
    Add(Colour(1, 0, 0, 1));
    Add(Colour(3, 0, 0, 0.5f));
    // Intensity is the mean of the channels times alpha: (1 + 0 + 0) / 3 * 1 = 1/3 and (3 + 0 + 0)
    // / 3 * 0.5 = 0.5.
    const auto [smallest, largest] = pixel.GetMinMaxIntensity();
    EXPECT_FLOAT_EQ(smallest, 1.0f / 3);
    EXPECT_FLOAT_EQ(largest, 0.5f);
    EXPECT_FLOAT_EQ(pixel.GetMinIntensity(), smallest);
    EXPECT_FLOAT_EQ(pixel.GetMaxIntensity(), largest);
    ExpectNear(pixel.GetRawColour(Element(0)), Colour(2, 0, 0, 0.75f), "mean");
    const Colour deviation = pixel.GetStdDeviation();
    // The squares are divided by the count less one: red 1 and 3 have mean 2, so (1 + 1) / 1 = 2.
    // Alpha 1 and 0.5 give 0.0625 + 0.0625 = 0.125.
    EXPECT_FLOAT_EQ(deviation.r, std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(deviation.g, 0);
    EXPECT_NEAR(deviation.a, std::sqrt(0.125f), 1e-6f);

    pixel.Clear();
    Add(Colour(7));
    // With one sample the count less one is 0, so this case has to give zero and not a NaN.
    ExpectNear(pixel.GetStdDeviation(), Colour(0, 0, 0, 0), "one sample");
}

TEST_F(PixelSampleTest, RemoveTrailingKeepsTheFirstSample) {
    struct Case {
        std::size_t count;
        std::size_t n;
        std::size_t removed;
    };
    // The number removed is the smaller of n and count - 1, and 0 for an empty pixel: 10 from 4
    // removes 3, and 40 from 33 removes 32. On an empty pixel, an unsigned count - 1 would wrap
    // round.
    const Case cases[] = {{4, 10, 3}, {4, 2, 2},  {1, 5, 0},   {0, 3, 0},
                          {3, 0, 0},  {9, 6, 6}, {5, 1, 1}, {33, 40, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " samples, remove " << c.n);
        pixel.Clear();
        std::vector<FrameBufferSample*> added;
        for (std::size_t i = 0; i < c.count; ++i)
            added.push_back(Add(Colour(float(i))));
        const std::vector<FrameBufferSample*> removed = pixel.RemoveTrailing(c.n);
        ASSERT_EQ(removed.size(), c.removed);
        for (std::size_t i = 0; i < removed.size(); ++i)
            EXPECT_EQ(removed[i], added[c.count - 1 - i]) << "newest first";
        EXPECT_EQ(pixel.GetNoSamplesInPixel(), c.count - c.removed);
    }
}

// A pixel's samples sit in a block that grows as they come: order, copies either way between
// lists without a block, with a full one and with a grown one, shrinking, and filling again
// after a clear.
TEST(PixelSampleList, KeepsOrderInPlaceAndPastFour) {
    // Forty samples are enough for the largest fill, 33 starting at 5, which ends at index 37.
    // They are only told apart by address, so they need neither heap nor colours.
    std::vector<std::unique_ptr<BeautyFrameBufferSample>> owned;
    for (int i = 0; i < 40; ++i)
        owned.push_back(std::make_unique<BeautyFrameBufferSample>(0.5f, 0.5f, nullptr));
    const auto sample = [&](std::size_t i) -> FrameBufferSample* { return owned[i].get(); };
    const auto fill = [&](PixelSampleList& list, std::size_t count, std::size_t first) {
        for (std::size_t i = 0; i < count; ++i)
            list.push_back(sample(first + i));
    };
    const auto holds = [&](const PixelSampleList& list, std::size_t count, std::size_t first) {
        if (list.size() != count || list.empty() != (count == 0))
            return false;
        std::size_t i = first;
        for (FrameBufferSample* held : list)
            if (held != sample(i++))
                return false;
        // Front, back and indexing are checked only when the list has something in it.
        return count == 0 ||
               (list.front() == sample(first) && list.back() == sample(first + count - 1) &&
                list[count / 2] == sample(first + count / 2));
    };
    // Sizes on both sides of four, and well past it, so that every pairing assigns between short
    // and grown lists.
    const std::size_t sizes[] = {0, 1, 4, 5, 9, 33};
    for (const std::size_t a : sizes)
        for (const std::size_t b : sizes) {
            SCOPED_TRACE(testing::Message() << a << " samples, then " << b);
            PixelSampleList list;
            // The fills start at 0, 5 and 3, so samples left over from an earlier fill are
            // recognised even when the sizes match.
            fill(list, a, 0);
            ASSERT_TRUE(holds(list, a, 0));
            const PixelSampleList copy(list);
            EXPECT_TRUE(holds(copy, a, 0));
            PixelSampleList other;
            fill(other, b, 5);
            list = other;
            EXPECT_TRUE(holds(list, b, 5));
            EXPECT_TRUE(holds(copy, a, 0)) << "a copy keeps its own samples";
            // Assigning a list to itself must not release the samples before they are copied.
            list = list;
            EXPECT_TRUE(holds(list, b, 5));
            list.resize(b / 2);
            EXPECT_TRUE(holds(list, b / 2, 5));
            list.clear();
            fill(list, a, 3);
            EXPECT_TRUE(holds(list, a, 3)) << "filled again after a clear";
        }
}

TEST_F(PixelSampleTest, ApplyToChildrenStopsAtTheFirstFalse) {
    Add(Colour(1));
    Add(Colour(2));
    Add(Colour(3));
    int calls = 0;
    EXPECT_FALSE(pixel.ApplyToChildren(
        Shader::Sample::Visitor([&](Shader::Sample*, const SampleContext*) {
            // True for the first call and false for the second, so the third sample must not be
            // visited.
            return ++calls < 2;
        }),
        nullptr));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(std::as_const(pixel).ApplyToChildren(
        Shader::Sample::ConstVisitor([&](const Shader::Sample*, const SampleContext*) {
            // The counter carries on from 2 and the visitor is always true, so all three samples
            // bring it to 5.
            return ++calls > 0;
        }),
        nullptr));
    EXPECT_EQ(calls, 5);
    EXPECT_THROW(pixel.ApplyToChildren(Shader::Sample::Visitor(), nullptr),
                 std::bad_function_call);
    PixelSample empty;
    // An empty visitor throws even when there is no sample to visit, so the mistake shows without
    // depending on the pixel's contents.
    EXPECT_THROW(empty.ApplyToChildren(Shader::Sample::Visitor(), nullptr),
                 std::bad_function_call);
}

TEST_F(PixelSampleTest, AppendsFromManyThreadsAllArrive) {
    constexpr int Threads = 8;
    constexpr int PerThread = 500;
    // One sample serves every append, as only the number of arrivals is counted; the pixels refer
    // to it and do not own it.
    BeautyFrameBufferSample shared(0, 0, nullptr);
    PixelSample pixels[3];
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&pixels, &shared, t] {
            // Starting at a different pixel per thread and rotating makes the threads append to
            // the same three pixels at once, so += must do its own locking or lose entries.
            for (int i = 0; i < PerThread; ++i)
                pixels[(t + i) % 3] += &shared;
        });
    // The counts are read only after all the threads have finished; the total must be 8 * 500 =
    // 4000.
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(pixels[0].GetNoSamplesInPixel() + pixels[1].GetNoSamplesInPixel() +
                  pixels[2].GetNoSamplesInPixel(),
              std::size_t(Threads * PerThread));
}

TEST_F(PixelSampleTest, DumpAndCounting) {
    pixel.screenX = 0.25f;
    pixel.screenY = 0.75f;
    Add(Colour(0.5f, 0.25f, 0, 1));
    SampleTreeOutputter out(pixel);
    std::ostringstream text;
    text << out;
    for (const char* line : {"PixelSample", "ScreenCoords: (0.25,0.75)",
                             "Colour: Colour(0.5, 0.25, 0, 1)", "FrameBufferSample"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line << " in\n" << text.str();
    SampleCounts counts;
    pixel.UpdateSampleCount(counts);
    // The pixel counts itself once, and its one sample does not add to the primary count here.
    EXPECT_EQ(counts.pixelSamples, 1u);
    EXPECT_EQ(counts.primarySamples, 0u);
}

TEST_F(PixelSampleTest, ExposureSettersLogTheSum) {
    KorvaneTest::LogCapture log;
    PixelSample::SetExposure(1.5f);
    PixelSample::SetExposureOffset(0.25f);
    // The log reports exposure plus offset, 1.5 + 0.25 = 1.75, not the value just set.
    EXPECT_NE(log.text.find("New exposure: 1.75"), std::string::npos) << log.text;
    // Same address, so both routes change one shared exposure, which TearDown then resets.
    EXPECT_EQ(&PixelSample::GetExposure(), &PixelSampleStatics::GetExposure());
}

} // namespace
