#include "maps/SkyMap.h"

#include "TestMaps.h"
#include "interface/Maps.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using namespace Vorel;
using KorvaneTest::Record;
using KorvaneTest::RecordingHolder;

constexpr double Pi = 3.14159265358979323846;

Interface::Maps::Sky SunAt(float zenith, float azimuth, float turbidity = 3,
                           float discSize = 0.01f) {
    Interface::Maps::Sky sky;
    sky.useSunAngles = true;
    sky.sunZenith = zenith;
    sky.sunAzimuth = azimuth;
    sky.turbidity = turbidity;
    sky.sunRadius = discSize;
    sky.groundColour = Colour(0.5f, 0.25f, 0.125f, 0.75f);
    sky.coordinates.environmentMapping = 1;
    return sky;
}

// The lookup position of a direction of the sky's frame (zenith angle, azimuth atan2(y, x)).
SimpleShadingContext Towards(double zenith, double azimuth) {
    const double u = 0.5 + (azimuth + Pi / 2) / (2 * Pi);
    return SimpleShadingContext(Record(float(u - std::floor(u)), float(1 - zenith / Pi)));
}

bool FiniteAndNotNegative(const Colour& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && c.r >= 0 && c.g >= 0 &&
           c.b >= 0 && (c.a == 1 || c.a == 0.75f);
}

double Luminance(const Colour& c) {
    return c.r + c.g + c.b;
}

// CIE XYZ of a colour the sky made, through the inverse of its XYZ-to-RGB matrix.
std::array<double, 3> Xyz(const Colour& rgb) {
    const double m[3][3] = {
        {3.241, -1.5374, -0.4986}, {-0.9692, 1.876, 0.0416}, {0.0556, -0.204, 1.057}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    const double in[3] = {rgb.r, rgb.g, rgb.b};
    std::array<double, 3> xyz = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            xyz[i] += (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det * in[j];
        }
    return xyz;
}

// Illuminance (lux, with luminance in cd/m^2) on a horizontal plane from the whole sky above it:
// the midpoint rule over zenith angle and azimuth of Y cos(theta).
double SkyIlluminance(const SkyMap& map) {
    const int rings = 256, sectors = 512;
    const double dTheta = Pi / 2 / rings, dPhi = 2 * Pi / sectors;
    double sum = 0;
    for (int i = 0; i < rings; ++i) {
        const double theta = (i + 0.5) * dTheta;
        for (int j = 0; j < sectors; ++j) {
            const double phi = (j + 0.5) * dPhi;
            const Vector d(float(std::sin(theta) * std::cos(phi)),
                           float(std::sin(theta) * std::sin(phi)), float(std::cos(theta)));
            sum += Xyz(map.Evaluate(d))[1] * std::cos(theta) * std::sin(theta) * dTheta * dPhi;
        }
    }
    return sum;
}

TEST(SkyMap, SunAtSolarNoonStandsAtLatitudeMinusDeclination) {
    struct Case {
        float latitude;
        int day;
    };
    const Case cases[] = {{0, 81}, {30, 172}, {52, 355}, {-40, 1}, {-10, 200}, {65, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "latitude " << c.latitude << " day " << c.day);
        const double J = c.day;
        // Solar time 12: the clock time that undoes the equation of time, at the meridian.
        const double correction =
            0.17 * std::sin(4 * Pi * (J - 80) / 373) - 0.129 * std::sin(2 * Pi * (J - 8) / 355);
        Interface::Maps::Sky sky;
        sky.latitude = c.latitude;
        sky.longitude = 15;
        sky.standardMeridian = float(15 * Pi / 180);
        sky.dayOfYear = c.day;
        sky.timeOfDay = float(12 - correction);
        sky.turbidity = 3;
        const SkyMap map(sky, SceneNodeMap());
        const double declination = 0.4093 * std::sin(2 * Pi * (J - 81) / 368);
        EXPECT_NEAR(map.GetSunZenith(), std::abs(c.latitude * Pi / 180 - declination), 2e-4);
        if (std::abs(c.latitude * Pi / 180 - declination) > 0.01) { // else the sun is overhead
            EXPECT_NEAR(map.GetSunAzimuth(), 0, 2e-4) << "due south or north at noon";
        }
    }

    // With the angles given, location and time do not matter.
    Interface::Maps::Sky given = SunAt(0.7f, 0.3f);
    given.latitude = 51;
    given.timeOfDay = 17;
    given.dayOfYear = 100;
    const SkyMap map(given, SceneNodeMap());
    EXPECT_EQ(map.GetSunZenith(), 0.7f);
    EXPECT_EQ(map.GetSunAzimuth(), 0.3f);
}

// Straight up, the sky is the zenith's luminance and chromaticity: turned back into XYZ with the
// inverse of the XYZ-to-RGB matrix, its Y and its (x, y) must be the model's zenith values.
TEST(SkyMap, ZenithColourCarriesTheZenithValues) {
    struct Case {
        float zenith, turbidity;
    };
    const Case cases[] = {{0.3f, 2.5f}, {0.8f, 5}, {1.2f, 10}, {1.5f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sun " << c.zenith << " T " << c.turbidity);
        const SkyMap map(SunAt(c.zenith, 1.0f, c.turbidity), SceneNodeMap());
        const Colour rgb = map(SimpleShadingContext(Record(0.5f, 1.0f)));
        const std::array<double, 3> xyz = Xyz(rgb);
        const double sum = xyz[0] + xyz[1] + xyz[2];
        EXPECT_NEAR(xyz[1], map.GetZenithLuminance(), 1e-4 * map.GetZenithLuminance());
        EXPECT_NEAR(xyz[0] / sum, map.GetZenithChromaticityX(), 1e-5);
        EXPECT_NEAR(xyz[1] / sum, map.GetZenithChromaticityY(), 1e-5);
        EXPECT_GT(map.GetZenithLuminance(), 0);
        EXPECT_EQ(rgb.a, 1);
    }
}

TEST(SkyMap, SymmetricAboutTheSunAndBrighterTowardsIt) {
    const float sunZenith = 0.9f;
    const float sunAzimuth = 0.6f;
    const SkyMap map(SunAt(sunZenith, sunAzimuth), SceneNodeMap());
    for (const double zenith : {0.3, 0.9, 1.3, 1.55}) {
        for (const double offset : {0.4, 1.2, 2.5}) {
            SCOPED_TRACE(testing::Message() << "zenith " << zenith << " offset " << offset);
            const Colour left = map(Towards(zenith, sunAzimuth - offset));
            const Colour right = map(Towards(zenith, sunAzimuth + offset));
            EXPECT_NEAR(left.r, right.r, 1e-3 * (1 + std::abs(left.r)));
            EXPECT_NEAR(left.g, right.g, 1e-3 * (1 + std::abs(left.g)));
            EXPECT_NEAR(left.b, right.b, 1e-3 * (1 + std::abs(left.b)));
        }
        const Colour towards = map(Towards(zenith, sunAzimuth + 0.3));
        const Colour away = map(Towards(zenith, sunAzimuth + Pi));
        EXPECT_GT(Luminance(towards), Luminance(away)) << "zenith " << zenith;
    }
}

TEST(SkyMap, SunDiscShowsTheSunsColour) {
    const SkyMap map(SunAt(0.8f, -0.4f, 3, 0.05f), SceneNodeMap());
    const Colour sun = map(Towards(0.8, -0.4));
    EXPECT_TRUE(sun == map.GetSunColour());
    EXPECT_EQ(sun.a, 1);
    EXPECT_GT(Luminance(sun), Luminance(map(Towards(0.8, -0.4 + 0.2)))) << "the disc outshines";
    // The same direction through Evaluate, in the sky's own frame.
    const Vector towardsSun(std::sin(0.8f) * std::cos(-0.4f), std::sin(0.8f) * std::sin(-0.4f),
                            std::cos(0.8f));
    EXPECT_TRUE(map.Evaluate(towardsSun) == sun);
}

// The sky's luminance is in cd/m^2, and so is the sun's: overhead under the clearest sky the
// model allows, the disc has the luminance measured for the sun at noon, about 1.6e9 cd/m^2.
TEST(SkyMap, TheSunDiscHasTheSunsLuminanceInTheSkysUnits) {
    const SkyMap map(SunAt(0, 0, 2), SceneNodeMap());
    const double sunLuminance = Xyz(map.GetSunColour())[1];
    EXPECT_GT(sunLuminance, 1.2e9);
    EXPECT_LT(sunLuminance, 2.0e9);
}

// On a horizontal plane under a clear sky with the sun 45 degrees from the zenith, measurements
// give the direct sun about 3 to 10 times the diffuse sky's illuminance. The disc is the lighting
// preset's half a degree; the sky without it comes from the same map with the sun turned off,
// which leaves the sky as it is.
TEST(SkyMap, TheSunOutshinesItsSkyOnTheGroundAsInClearDaylight) {
    const float zenith = float(Pi / 4), radius = float(0.5 * Pi / 180);
    const SkyMap map(SunAt(zenith, 0.3f, 3, radius), SceneNodeMap());
    Interface::Maps::Sky withoutSun = SunAt(zenith, 0.3f, 3, radius);
    withoutSun.sunMultiplier = 0;
    const double sky = SkyIlluminance(SkyMap(withoutSun, SceneNodeMap()));
    // The disc's solid angle 2 pi (1 - cos r), seen at the sun's zenith angle.
    const double sun =
        Xyz(map.GetSunColour())[1] * 2 * Pi * (1 - std::cos(radius)) * std::cos(zenith);
    EXPECT_GT(sun / sky, 3) << "sun " << sun << " lx, sky " << sky << " lx";
    EXPECT_LT(sun / sky, 10) << "sun " << sun << " lx, sky " << sky << " lx";
}

// Over the whole range of sun heights and turbidities, the protocol's default 0 included, every
// direction gives a finite, non-negative colour.
TEST(SkyMap, FiniteAndNotNegativeEverywhere) {
    for (const float turbidity : {0.0f, 1.0f, 2.5f, 10.0f, NAN}) {
        for (float zenith = 0; zenith <= 3.0f; zenith += 0.125f) {
            for (const float exact : {zenith, float(Pi / 2)}) {
                const SkyMap map(SunAt(exact, 0.2f, turbidity, 0.01f), SceneNodeMap());
                for (float v = 0; v <= 1.0f; v += 0.0625f) {
                    for (float u = 0; u <= 1.0f; u += 0.125f) {
                        const Colour c = map(SimpleShadingContext(Record(u, v)));
                        ASSERT_TRUE(FiniteAndNotNegative(c))
                            << "T " << turbidity << " sun " << exact << " at (" << u << ", " << v
                            << "): " << c.r << " " << c.g << " " << c.b << " " << c.a;
                    }
                }
                ASSERT_TRUE(FiniteAndNotNegative(map.GetSunColour()));
            }
        }
    }
}

TEST(SkyMap, TurbidityHeldInTheModelsRange) {
    struct Case {
        float sent, used;
    };
    const Case cases[] = {{0, 2}, {1, 2}, {NAN, 2}, {INFINITY, 2}, {4, 4}, {50, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        const SkyMap map(SunAt(0.5f, 0, c.sent), SceneNodeMap());
        const SkyMap reference(SunAt(0.5f, 0, c.used), SceneNodeMap());
        EXPECT_EQ(map.GetTurbidity(), c.used);
        EXPECT_TRUE(map(Towards(1.0, 2.0)) == reference(Towards(1.0, 2.0)));
    }
    const SkyMap unset(SunAt(0.5f, 0, 0), SceneNodeMap());
    EXPECT_GT(Luminance(unset(Towards(0.2, 2.0))), 0) << "an unset turbidity still shows a sky";
}

TEST(SkyMap, GroundAndNight) {
    const Interface::Maps::Sky day = SunAt(0.6f, 0);
    const SkyMap map(day, SceneNodeMap());
    const Colour ground = map(SimpleShadingContext(Record(0.3f, 0.5f)));
    EXPECT_EQ(ground.a, 0.75f) << "the horizon itself is ground";
    EXPECT_GT(ground.r, 0);
    EXPECT_FLOAT_EQ(ground.g, ground.r * 0.5f) << "lit light times the ground colour";
    EXPECT_TRUE(map(SimpleShadingContext(Record(0.9f, 0.1f))) == ground) << "uniformly lit";

    // Without the sun's share the ground is darker, the sky unchanged.
    Interface::Maps::Sky noSun = day;
    noSun.sunMultiplier = 0;
    const SkyMap dimmed(noSun, SceneNodeMap());
    EXPECT_LT(dimmed(SimpleShadingContext(Record(0.3f, 0.2f))).r, ground.r);
    EXPECT_TRUE(dimmed(Towards(0.3, 2)) == map(Towards(0.3, 2)));
    EXPECT_TRUE(dimmed(Towards(0.6, 0)) == Colour(0, 0, 0, 1)) << "a black disc";

    Interface::Maps::Sky off = day;
    off.skyMultiplier = 0;
    const SkyMap black(off, SceneNodeMap());
    for (const float v : {0.2f, 0.8f})
        EXPECT_EQ(Luminance(black(SimpleShadingContext(Record(0.3f, v)))), 0);
    EXPECT_EQ(Luminance(black(Towards(0.6, 0))), 0);

    for (const float zenith : {1.6f, 1.65f, 2.5f, 3.1f}) {
        SCOPED_TRACE(zenith);
        const SkyMap night(SunAt(zenith, 0.3f), SceneNodeMap());
        EXPECT_TRUE(night(Towards(0.4, 1)) == Colour(0, 0, 0, 1));
        EXPECT_TRUE(night(Towards(1.4, 0.3)) == Colour(0, 0, 0, 1)) << "no sun either";
        EXPECT_TRUE(night(SimpleShadingContext(Record(0.1f, 0.2f))) == Colour(0, 0, 0, 0.75f));
        EXPECT_TRUE(night.GetSunColour() == Colour(0, 0, 0, 1));
    }
}

TEST(SkyMap, ReplacementComparesTheInputs) {
    using Edit = void (*)(Interface::Maps::Sky&);
    const Edit edits[] = {
        [](Interface::Maps::Sky& s) { s.sunZenith = 1.0f; },
        [](Interface::Maps::Sky& s) { s.sunAzimuth = 1.0f; },
        [](Interface::Maps::Sky& s) { s.turbidity = 4; },
        [](Interface::Maps::Sky& s) { s.sunRadius = 0.1f; },
        [](Interface::Maps::Sky& s) { s.groundColour.a = 1; },
        [](Interface::Maps::Sky& s) { s.skyMultiplier = 2; },
        [](Interface::Maps::Sky& s) { s.sunMultiplier = 2; },
        [](Interface::Maps::Sky& s) { s.latitude = 10; },
        [](Interface::Maps::Sky& s) { s.longitude = 10; },
        [](Interface::Maps::Sky& s) { s.timeOfDay = 10; },
        [](Interface::Maps::Sky& s) { s.dayOfYear = 10; },
        [](Interface::Maps::Sky& s) { s.standardMeridian = 1; },
    };
    // A night sky first: its values must compare equal when re-sent, or every unchanged scene
    // would restart the render.
    for (const float zenith : {2.0f, 0.6f}) {
        SCOPED_TRACE(zenith);
        const Interface::Maps::Sky sent = SunAt(zenith, 0.2f);
        SceneNodeRef<SkyMap> map(new SkyMap(sent, SceneNodeMap()));
        RecordingHolder<1> holder(GIUpdate);
        holder.SetMap(0, {map.get(), 1});
        SceneNodeRef<SkyMap> again(new SkyMap(sent, SceneNodeMap()));
        EXPECT_TRUE(map->ReplaceNodeWith(again.get()).HasNoChanges());
        for (const Edit& edit : edits) {
            Interface::Maps::Sky changed = sent;
            edit(changed);
            SceneNodeRef<SkyMap> other(new SkyMap(changed, SceneNodeMap()));
            const Colour wanted = (*other)(Towards(0.5, 1.5));
            EXPECT_EQ(map->ReplaceNodeWith(other.get()).GetFlags(), unsigned(GIUpdate));
            EXPECT_TRUE((*map)(Towards(0.5, 1.5)) == wanted) << "the cache follows the values";
            SceneNodeRef<SkyMap> back(new SkyMap(sent, SceneNodeMap()));
            map->ReplaceNodeWith(back.get());
        }
    }
}

TEST(SkyMap, IsHighDynamicRange) {
    EXPECT_TRUE(SkyMap(SunAt(0.5f, 0), SceneNodeMap()).IsHDR());
}

} // namespace
