/*
 * Checks how an exposure and its offset reach colours through the tone mapper that Exposure holds.
 * Three tests call a mapper on known colours or watch the toneMapper pointer, so a setter's effect
 * shows as a changed result or a changed address. The last one works on the exposure shared
 * through PixelSampleStatics and reads what its setters write to the log.
 */
#include "scene/Exposure.h"

#include "LogCapture.h"
#include "scene/PixelSampleStatics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Vorel;

// Alpha is compared exactly because the mappers tested here pass it through or set it to 1; only
// r, g and b are subject to rounding.
void ExpectColour(const Colour& actual, const Colour& expected) {
    EXPECT_NEAR(actual.r, expected.r, 1e-6f);
    EXPECT_NEAR(actual.g, expected.g, 1e-6f);
    EXPECT_NEAR(actual.b, expected.b, 1e-6f);
    EXPECT_EQ(actual.a, expected.a);
}

TEST(Exposure, IdentityUntilAScalingMapperIsChosen) {
    Exposure exposure;
    exposure.SetExposure(std::log(2.0f));
    const Colour c(0.8f, 0.4f, 0.2f, 0.5f);
    EXPECT_EQ(exposure.GetToneMapperType(), ToneMapperType::Identity);
    ExpectColour((*exposure.toneMapper)(c), c);

    // The colour is divided by e^(exposure + offset): ln 2 halves 0.8 to 0.4, and a further ln 2
    // of offset brings it to 0.2.
    exposure.SetToneMapper(ToneMapperType::Simple);
    ExpectColour((*exposure.toneMapper)(c), Colour(0.4f, 0.2f, 0.1f, 0.5f));
    exposure.SetExposureOffset(std::log(2.0f));
    ExpectColour((*exposure.toneMapper)(c), Colour(0.2f, 0.1f, 0.05f, 0.5f));

    exposure.SetToneMapper(static_cast<ToneMapperType>(3));
    EXPECT_EQ(exposure.GetToneMapperType(), ToneMapperType::Simple) << "3 keeps the mapper";
}

TEST(Exposure, RebuildsTheMapperOnlyWhenItMust) {
    Exposure exposure;
    exposure.SetToneMapper(ToneMapperType::Better);
    exposure.SetExposure(0.5f);
    // Kept for comparison alone: after a rebuild the old mapper may be gone, so this pointer must
    // not be dereferenced.
    const ToneMapper* before = exposure.toneMapper.get();
    exposure.SetExposure(0.5f);
    EXPECT_EQ(exposure.toneMapper.get(), before) << "the same exposure keeps the mapper";
    exposure.SetExposureOffset(0);
    EXPECT_NE(exposure.toneMapper.get(), before) << "an offset always rebuilds it";
    EXPECT_EQ(exposure.GetToneMapperType(), ToneMapperType::Better);
}

TEST(Exposure, BetterMapperCompressesTheValue) {
    const BetterToneMapper unit(1.0f);
    struct Case {
        const char* name;
        Colour in, out;
    };
    const Case cases[] = {
        {"V = 1 becomes 0.5, opaque", Colour(1, 1, 1, 0.25f), Colour(0.5f, 0.5f, 0.5f, 1)},
        {"black keeps its alpha", Colour(0, 0, 0, 0.25f), Colour(0, 0, 0, 0.25f)},
        // V = 2 becomes 2/3; hue and saturation stay.
        {"a colour keeps hue and saturation", Colour(2, 1, 0, 0.3f),
         Colour(2.0f / 3.0f, 1.0f / 3.0f, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectColour(unit(c.in), c.out);
    }
    // k = 3: V = 1 becomes 1/4.
    ExpectColour(BetterToneMapper(3.0f)(Colour(1, 0, 0, 1)), Colour(0.25f, 0, 0, 1));
    // A factor of 1 changes nothing, and values above 1 are not clamped: 7 stays 7.
    ExpectColour(SimpleToneMapper(1.0f)(Colour(0.3f, 2, 7, 0.1f)), Colour(0.3f, 2, 7, 0.1f));
}

TEST(Exposure, SharedExposureLogsEachChange) {
    // The shared exposure outlives a single test, so start from a fresh one.
    PixelSampleStatics::GetExposure() = Exposure();
    KorvaneTest::LogCapture log;
    PixelSampleStatics::SetExposure(1.5f);
    PixelSampleStatics::SetExposureOffset(-0.25f);
    PixelSampleStatics::ResetExposureValues();
    // The log shows the sum, 1.5 - 0.25 = 1.25, and the reset writes one line although it clears
    // both values.
    EXPECT_EQ(log.text, "New exposure: 1.5\nNew exposure: 1.25\nNew exposure: 0\n");
    EXPECT_EQ(PixelSampleStatics::GetExposure().exposure, 0.0f);
    EXPECT_EQ(PixelSampleStatics::GetExposure().exposureOffset, 0.0f);
}

} // namespace
