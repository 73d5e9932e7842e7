/*
 * Checks that DisplayByteTable turns colours into exactly the bytes that the colour manager itself
 * would give. Expected computes the reference the long way, from device colour through clamping to
 * packing, and Probes supplies the inputs, crowded around the places where a byte changes. The
 * first test runs both through each kind of manager and compares table and reference bit for bit.
 * The second pins down which managers a table may be built for and which ones an existing table
 * still fits.
 */
#include "render/DisplayByteTable.h"

#include "core/DefaultColourCorrection.h"
#include "core/GammaColourCorrection.h"
#include "render/FillPixelsFrom2DFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
namespace CC = Vorel::ColourCorrection;

// The display path without the table: the manager's device colour, held to [0, 1], packed.
std::uint32_t Expected(const CC::ColourCorrectionManager& manager, const Colour& c) {
    const Colour d = manager.LinearToDeviceColour(c);
    // Values below 0 become 0 and values above 1 become 1, infinities included, so
    // PackDisplayPixel is handed no value outside its range by this path.
    auto unit = [](float v) { return v <= 1.0f ? (v >= 0.0f ? v : 0.0f) : 1.0f; };
    return PackDisplayPixel(Colour(unit(d.r), unit(d.g), unit(d.b), unit(d.a)));
}

// Where the bytes step: around (k / 256)^gamma, a few floats either side, and the special values.
std::vector<float> Probes(float gamma) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values = {std::nanf(""), -std::nanf(""), inf, -inf, -1.0f, -0.0f, 0.0f,
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::min(), 1.0f, 1e30f,
                                 std::numeric_limits<float>::max()};
    for (int k = 0; k <= 256; ++k) {
        // The manager's curve undoes this power, so x is where the device value reaches k / 256.
        // With gamma 2 and k = 128, that is 0.5 squared, or 0.25.
        float x = std::pow(float(k) / 256.0f, gamma);
        // Eight steps down and then 17 values upwards put x in the middle with eight floats on
        // each side, so a table that is off by a single float is caught. For k = 0 the steps down
        // stay at 0.
        for (int i = 0; i < 8; ++i)
            x = std::nextafter(x, 0.0f);
        for (int i = 0; i < 17; ++i, x = std::nextafter(x, inf))
            values.push_back(x);
    }
    // The fixed seed repeats the same probes in each run, so a failure can be reproduced. The
    // uniform draws go past 1 to reach the clamp, and the exponential ones, from e^-30 to e^4,
    // cover the very small values that uniform draws hardly touch.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.25f);
    std::uniform_real_distribution<float> exponent(-30.0f, 4.0f);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(unit(random));
        values.push_back(std::exp(exponent(random)));
    }
    return values;
}

TEST(DisplayByteTable, GivesTheManagersOwnBytesEverywhere) {
    struct Case {
        std::string name;
        std::shared_ptr<CC::ColourCorrectionManager> manager;
        float gamma;  // where the probes gather
    };
    const Case cases[] = {
        {"gamma 2.2", std::make_shared<CC::GammaColourCorrection>(2.2f, 2.2f, 2.2f), 2.2f},
        {"gamma 1.8", std::make_shared<CC::GammaColourCorrection>(1.8f, 1.0f, 1.0f), 1.8f},
        {"gamma 1", std::make_shared<CC::GammaColourCorrection>(1.0f, 2.2f, 2.2f), 1.0f},
        {"gamma 0.45", std::make_shared<CC::GammaColourCorrection>(0.45f, 2.2f, 2.2f), 0.45f},
        {"no correction", std::make_shared<CC::DefaultColourCorrection>(), 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<const DisplayByteTable> table = DisplayByteTable::Build(*c.manager);
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(table->IsFor(*c.manager));
        const std::vector<float> probes = Probes(c.gamma);
        // Stops after ten wrong colours, so a broken table does not bury the log under some
        // 200,000 failures.
        int mismatches = 0;
        for (std::size_t i = 0; i < probes.size() && mismatches < 10; ++i) {
            // Each channel sees a different value, so a channel mix-up shows too.
            const Colour colour(probes[i], probes[(i + 1) % probes.size()],
                                probes[(i + 2) % probes.size()], probes[(i + 3) % probes.size()]);
            const std::uint32_t expected = Expected(*c.manager, colour);
            EXPECT_EQ(table->Pack(colour), expected)
                << "at (" << colour.r << ", " << colour.g << ", " << colour.b << ", " << colour.a
                << ")";
            EXPECT_EQ(DisplayByteTable::PackThrough(*c.manager, colour), expected);
            mismatches += table->Pack(colour) != expected;
        }
    }
}

// A display correction that swaps channels: grey probes cannot tell it from the identity.
class MixingCorrection final : public CC::DefaultColourCorrection {
public:
    Colour LinearToDeviceColour(const Colour& c) const override {
        // For a grey colour r, g and b are equal, so the swap changes nothing. Only a colour with
        // differing channels gives it away.
        return Colour(c.g, c.b, c.r, c.a);
    }
};

TEST(DisplayByteTable, IsBuiltOnlyForManagersItCanVouchFor) {
    const CC::GammaColourCorrection gamma22(2.2f, 2.2f, 2.2f);
    // Shares just the first argument, the display gamma, with gamma22. The table must accept it,
    // because the other two do not affect LinearToDeviceColour.
    const CC::GammaColourCorrection gamma22OtherFiles(2.2f, 1.0f, 1.8f);
    const CC::GammaColourCorrection gamma18(1.8f, 2.2f, 2.2f);
    const CC::DefaultColourCorrection identity;
    const std::unique_ptr<const DisplayByteTable> table = DisplayByteTable::Build(gamma22);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->IsFor(gamma22OtherFiles)) << "only the display gamma matters";
    EXPECT_FALSE(table->IsFor(gamma18));
    EXPECT_FALSE(table->IsFor(identity));

    // A kind derived from a known one may change anything: it gets no table.
    const MixingCorrection mixing;
    EXPECT_EQ(DisplayByteTable::Build(mixing), nullptr);
}

} // namespace
