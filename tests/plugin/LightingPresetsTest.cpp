#include "plugin/LightingPresetSender.h"
#include "plugin/LightingPresets_Parameters.h"

#include "interface/StreamErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Utilities::LightingPresets_Parameters;
using Vorel::Interface::Subclassable_Detail::Subclassable;

struct Direction {
    float x, y, z;
};

// Row vector times the 3 x 3 part.
Direction Apply(const Vorel::Matrix& m, const Direction& p) {
    return {p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0),
            p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1),
            p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2)};
}

// The light shines along its -z: the transform must turn that onto -s / |s|, and be a rotation.
TEST(SunTransform, TurnsTheLightsAxisAgainstTheSunDirection) {
    // Within 1e-4 rad of the vertical the float acos of a cosine near 1 is good to about
    // ulp(1) / sin(angle), and an axis shorter than 1e-4 is left as it is: there the light may be
    // off by up to 2e-4.
    const struct {
        Direction s;
        float tolerance;
    } cases[] = {{{0, 0, 1}, 1e-5f},     {{1, 0, 0}, 1e-5f},           {{0.3f, -0.5f, 0.8f}, 1e-5f},
                 {{0, 2, -1}, 1e-5f},    {{-3, -4, 0}, 1e-5f},         {{0.01f, 0.02f, -5}, 1e-5f},
                 {{1e-4f, 0, 1}, 2e-4f}, {{0.001f, 0.002f, -5}, 2e-4f}};
    for (const auto& c : cases) {
        const Direction& s = c.s;
        SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y) + "," + std::to_string(s.z));
        LightingPresets_Parameters p;
        p.sun_direction = Vorel::Vector(s.x, s.y, s.z);
        const Vorel::Matrix m = Utilities::Get_Directional_Light_Transform_From_Sunlight(p);
        const float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
        const Direction d = Apply(m, {0, 0, -1});
        EXPECT_NEAR(d.x, -s.x / length, c.tolerance);
        EXPECT_NEAR(d.y, -s.y / length, c.tolerance);
        EXPECT_NEAR(d.z, -s.z / length, c.tolerance);
        for (int row = 0; row < 3; ++row)
            for (int other = 0; other < 3; ++other) {
                const float dot =
                    m(row, 0) * m(other, 0) + m(row, 1) * m(other, 1) + m(row, 2) * m(other, 2);
                EXPECT_NEAR(dot, row == other ? 1.0f : 0.0f, 1e-5f) << row << "." << other;
            }
        EXPECT_EQ(m[9], 0.0f);
        EXPECT_EQ(m[10], 0.0f);
        EXPECT_EQ(m[11], 0.0f);
    }
}

// Overhead needs no turn; straight below leaves no axis, and the half turn is -I.
TEST(SunTransform, StraightUpAndStraightDown) {
    LightingPresets_Parameters p;
    p.sun_direction = Vorel::Vector(0, 0, 1);
    const Vorel::Matrix up = Utilities::Get_Directional_Light_Transform_From_Sunlight(p);
    p.sun_direction = Vorel::Vector(0, 0, -1);
    const Vorel::Matrix down = Utilities::Get_Directional_Light_Transform_From_Sunlight(p);
    for (int i = 0; i < 9; ++i) {
        const float diagonal = i % 4 == 0 ? 1.0f : 0.0f;
        EXPECT_NEAR(up[i], diagonal, 1e-6f) << i;
        EXPECT_NEAR(down[i], -diagonal, 1e-6f) << i;
    }
}

TEST(SunTransform, UsableDirections) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        Vorel::Vector s;
        bool isUsable;
    } cases[] = {{{0, 0, 1}, true},         {{1e-3f, 0, 0}, true}, {{0, 0, 0}, false},
                 {{1e-4f, 0, 0}, false},    {{inf, 0, 1}, false},  {{nan, 0, 1}, false},
                 {{3e19f, 3e19f, 0}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(Utilities::IsUsableSunDirection(c.s), c.isUsable)
            << c.s.x << "," << c.s.y << "," << c.s.z;
}

TEST(SkylightMultiplier, PassesThroughItsThreePoints) {
    using KorvaneRubyExtension::PresetObjects::ScaledSkylightMultiplier;
    EXPECT_EQ(ScaledSkylightMultiplier(0.0f), 0.0f);
    EXPECT_NEAR(ScaledSkylightMultiplier(0.45f), 4.0f, 1e-5f);
    EXPECT_NEAR(ScaledSkylightMultiplier(1.0f), 8.0f, 1e-5f);
    // -160/99 x^2 + 952/99 x at x = 0.2.
    EXPECT_NEAR(ScaledSkylightMultiplier(0.2f), (-160.0 * 0.04 + 952.0 * 0.2) / 99.0, 1e-5);
}

struct FailingExporter {
    std::size_t failAt;
    std::vector<std::string> sent;

    void Record(const std::string& what) {
        if (sent.size() + 1 == failAt)
            throw Vorel::VorelIOException();
        sent.push_back(what);
    }
    void SendCommand(std::shared_ptr<Subclassable> object) {
        Record("code " + std::to_string(object->subclass_code()));
    }
    void SetParent(std::uint32_t, std::uint32_t child) {
        Record("parent " + std::to_string(child));
    }
    void SetTransform(std::uint32_t id, const Vorel::Matrix&) {
        Record("transform " + std::to_string(id));
    }
};

LightingPresets_Parameters SunPreset() {
    LightingPresets_Parameters p;
    p.sun_direction = Vorel::Vector(0, 0, 1);
    p.IBL_file = LightingPresets_Parameters::USE_SKETCHUP_SUNLIGHT;
    p.bgFile = L"back.png";
    p.dl_id = 201;
    p.sl_id = 202;
    return p;
}

// A failed send stops the preset: what went before stays sent, nothing after is tried, and a
// background image's fresh id is drawn only once the sequence reaches it.
TEST(LightingPresetSender, StopsAtTheFirstFailedSend) {
    FailingExporter complete{0, {}};
    KorvaneRubyExtension::SendLightingPreset(complete, SunPreset());
    ASSERT_EQ(complete.sent.size(), 14u);
    EXPECT_EQ(complete.sent[1], "parent 201");
    EXPECT_EQ(complete.sent[2], "transform 201");
    EXPECT_EQ(complete.sent[5], "parent 202");

    for (std::size_t failAt : {1u, 2u, 3u, 4u, 5u, 6u, 14u}) {
        SCOPED_TRACE(failAt);
        FailingExporter exporter{failAt, {}};
        const std::uint32_t before = KorvaneRubyExtension::TakeNextItemID();
        EXPECT_THROW(KorvaneRubyExtension::SendLightingPreset(exporter, SunPreset()),
                     Vorel::VorelIOException);
        EXPECT_EQ(exporter.sent, std::vector<std::string>(complete.sent.begin(),
                                                          complete.sent.begin() + (failAt - 1)));
        const std::uint32_t drawn = KorvaneRubyExtension::TakeNextItemID() - before - 1;
        EXPECT_EQ(drawn, failAt >= 4 ? 1u : 0u) << "the background image's id";
    }
}

} // namespace
