/*
 * Checks a point light's lighting, photon colour and replacement, for the most part against
 * numbers worked out by hand. Each test starts from the item PointItem gives, changes the fields
 * it is about and constructs a PointLight from it. The light at a point is then read through a
 * PointSample, which has to be set on its light before it is evaluated at a SampleContext;
 * ChannelsAt does both for an unblocked sample. The photon test also changes the global render
 * settings, which it must put back for the tests that follow.
 */
#include "lights/PointLight.h"

#include "LightKindTestSupport.h"
#include "interface/Lights.h"
#include "interface/commands/RenderOptions.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"
#include "scene/SceneNodeRef.h"

#include "../scene/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

// 1000 cd straight down, 500 sideways, 0 straight up.
const std::string Downlight = "IESNA:LM-63-2002\r\nTILT=NONE\r\n1 1000 1 3 1 1 2 0 0 0\r\n"
                              "1 1 100\r\n0 90 180\r\n0\r\n1000 500 0\r\n";

// Two items made with the same r0 are alike in every field, id included. Replacement relies on
// this: whatever its cases report comes from the one field they change.
Interface::PointLight PointItem(float r0) {
    Interface::PointLight item;
    item.id = 7;
    item.attenuation = InverseSquare(r0);
    return item;
}

// Nothing here calls SetBlocked, so the channels are those of an unshadowed point.
LightChannels ChannelsAt(const PointLight& light, const Point& worldPoint) {
    PointLight::PointSample sample;
    sample.Set(light, nullptr);
    const SampleContext ctx = At(worldPoint);
    return sample.EvaluateLightChannels(&ctx);
}

// Row vectors: a light turned a quarter about x (y to z, z to -y), scaled by 2, then moved.
const Matrix TurnedScaledMoved(2, 0, 0, 0, 0, 2, 0, -2, 0, 3, -1, 5);

// TurnedScaledMoved written out by hand, so that the expected points do not come from Matrix
// itself. The two must be changed together. The light's own origin maps to (3, -1, 5).
Point Mapped(const Point& p) {
    return Point(2 * p.x + 3, -2 * p.z - 1, 2 * p.y + 5);
}

} // namespace

TEST(PointLight, ChannelOneFollowsTheInverseSquareLawWhereverTheLightIs) {
    struct Case {
        const char* name;
        Point p; // in light space
    };
    // With r0 = 1.5 the distances 0.5, 1.5, 3 and 3 give (r0 / d)^2 = 9, 1, 0.25 and 0.25, so the
    // law is tested inside r0, on it and beyond it.
    const Case cases[] = {{"below at 0.5", {0, 0, -0.5f}},
                          {"beside at 1.5", {1.5f, 0, 0}},
                          {"above at 3", {0, 0, 3}},
                          {"off every axis", {1, -2, 2}}};
    const float r0 = 1.5f;
    // Declared before the lights, so it is destroyed after them.
    SceneNodeMap map;
    const SceneNodeRef<PointLight> plain(new PointLight(PointItem(r0), map));
    const SceneNodeRef<PointLight> placed(new PointLight(PointItem(r0), map));
    placed->SetTransform(TurnedScaledMoved);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float d = Length(AsVector(c.p));
        const float expected = (r0 / d) * (r0 / d);
        // The tolerance is relative, because the expected values differ by a factor of 36.
        ExpectChannels(ChannelsAt(*plain, c.p), expected, expected, 0, expected * 1e-5f);
        // Distances count in the light's own space, so the placed light lights the mapped point
        // as the plain light lights the original.
        ExpectChannels(ChannelsAt(*placed, Mapped(c.p)), expected, expected, 0, expected * 1e-5f);
    }
}

TEST(PointLight, SamplesPointAtTheLightInTheWorld) {
    SceneNodeMap map;
    const SceneNodeRef<PointLight> light(new PointLight(PointItem(1), map));
    light->SetTransform(TurnedScaledMoved);
    PointLight::PointSample sample;
    sample.Set(*light, nullptr);
    const SampleContext ctx = At(Mapped(Point(0, 0, -2))); // 4 below the light in the world
    // The point maps to (3, 3, 5) and the light stands at (3, -1, 5), so the way to the light is
    // (0, -4, 0), which comes back with length 1 as (0, -1, 0).
    const Vector direction = sample.GetWorldDirection(&ctx);
    EXPECT_NEAR(direction.x, 0, 1e-6f);
    EXPECT_NEAR(direction.y, -1, 1e-6f);
    EXPECT_NEAR(direction.z, 0, 1e-6f);
    const Vector inLightSpace = sample.GetLightSpaceDirection(&ctx);
    // This vector keeps its length and is measured before the light's scale of 2: from (0, 0, -2)
    // up to the light is 2, though the two are 4 apart in the world.
    EXPECT_NEAR(inLightSpace.z, 2, 1e-5f);
    EXPECT_EQ(sample.GetWorldDirection(nullptr), Vector(0, 0, 0)) << "no point, no direction";
    ExpectChannels(sample.EvaluateLightChannels(nullptr), 0, 0, 0);
}

TEST(PointLight, OneSidedLightsAndProfilesShapeTheLight) {
    struct Case {
        const char* name;
        bool oneSided, profile;
        Point p;
        float factor; // times C (1 / d)^2
    };
    // One-sided light falls off with the cosine from straight down: (1.732, 0, -1) has length 2,
    // so its cosine is 1 / 2. The profile's factors keep the ratio of its candelas, 1000 to 500 to
    // 0.
    const Case cases[] = {
        {"one-sided, straight below", true, false, {0, 0, -2}, 1},
        {"one-sided, 60 degrees off", true, false, {1.7320508f, 0, -1}, 0.5f},
        {"one-sided, at the horizon", true, false, {2, 0, 0}, 0},
        {"profile, straight down", false, true, {0, 0, -2}, 2.0944f},
        {"profile, sideways", false, true, {0, 2, 0}, 1.0472f},
        {"profile, straight up", false, true, {0, 0, 2}, 0},
    };
    SceneNodeMap map;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::PointLight item = PointItem(1);
        item.lowerHalfOnly = c.oneSided;
        if (c.profile)
            item.iesData = Downlight;
        const SceneNodeRef<PointLight> light(new PointLight(item, map));
        EXPECT_EQ(bool(light->iesFunction), c.profile);
        // Every point of the table lies 2 from the light, so (1 / d)^2 is 0.25. At 60 degrees off
        // that makes 0.5 * 0.25 = 0.125.
        const float expected = c.factor * 0.25f;
        ExpectChannels(ChannelsAt(*light, c.p), expected, expected, 0, 1e-4f);
    }
}

// A sized light's container asks for the factors of its positions all at once; each must be
// what EmissionFactor gives the position alone, to the bit.
TEST(PointLight, EmissionFactorsAnswerAsEmissionFactorDoes) {
    // Besides ordinary directions the list holds the edges: the horizon, where z is 0, straight
    // up, and the zero vector, whose distance is 0 too.
    const Vector vectors[] = {{0, 0, -2},  {1.7320508f, 0, -1}, {2, 0, 0},   {0, 0, 2},
                              {0.3f, -0.7f, -0.1f}, {0, 0, 0}, {-5, 4, -30}, {0, 2, 0}};
    constexpr std::uint32_t Count = sizeof vectors / sizeof vectors[0];
    // EmissionFactors takes one array per component, with entry k of each belonging to position k.
    float vx[Count], vy[Count], vz[Count], distance[Count];
    for (std::uint32_t k = 0; k < Count; ++k) {
        vx[k] = vectors[k].x;
        vy[k] = vectors[k].y;
        vz[k] = vectors[k].z;
        distance[k] = Length(vectors[k]);
    }
    SceneNodeMap map;
    for (const bool oneSided : {false, true})
        for (const bool profile : {false, true})
            for (const float exponent : {0.0f, 1.0f, 2.0f}) {
                SCOPED_TRACE(std::to_string(oneSided) + " " + std::to_string(profile) + " " +
                             std::to_string(exponent));
                Interface::PointLight item = PointItem(1.5f);
                item.attenuation.decayExponent = exponent;
                item.lowerHalfOnly = oneSided;
                if (profile)
                    item.iesData = Downlight;
                const SceneNodeRef<PointLight> light(new PointLight(item, map));
                float factors[Count];
                light->EmissionFactors(vx, vy, vz, distance, factors, Count);
                for (std::uint32_t k = 0; k < Count; ++k) {
                    const float alone = light->EmissionFactor(vectors[k], distance[k]);
                    // Compared as bytes because == would let 0 pass for -0 and would fail two
                    // identical NaNs.
                    EXPECT_EQ(std::memcmp(&factors[k], &alone, sizeof alone), 0)
                        << k << ": " << factors[k] << " against " << alone;
                }
            }
}

TEST(PointLight, ShadowingEntersOnlyTheLitChannel) {
    Interface::PointLight item = PointItem(1);
    item.shadowing.shadowDensity = 0.25f;
    SceneNodeMap map;
    const SceneNodeRef<PointLight> light(new PointLight(item, map));
    PointLight::PointSample sample;
    sample.Set(*light, nullptr);
    // The sample is marked by hand, so no occluder or shadow ray is needed. At distance 1 with r0
    // = 1 the full light is 1; a density of 0.25 takes away 0.25 and leaves 0.75 lit.
    sample.SetBlocked();
    const SampleContext ctx = At(Point(0, 0, -1));
    ExpectChannels(sample.EvaluateLightChannels(&ctx), 0.75f, 1, 0.25f);
}

TEST(PointLight, PhotonColour) {
    struct Case {
        const char* name;
        bool profile;
        bool interactiveGI;
        std::uint64_t paths;
        float expected;
    };
    // The profile's share belongs to each photon's direction, not to the colour all share.
    const Case cases[] = {{"no paths", false, false, 0, 0},
                          {"1,600 paths from 40", false, false, 1600, 1},
                          {"a profile shaping the directions", true, false, 1600, 1},
                          {"a profile shaping the colours instead", true, true, 1600, 1}};
    SceneNodeMap map;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The radius goes with the path count: 40 * 40 / 1600 = 1. With no paths the colour must
        // be 0, not the result of a division by zero.
        Interface::PointLight item = PointItem(40);
        item.attenuation.colour = Colour(1, 1, 1, 1);
        if (c.profile)
            item.iesData = "not a profile";
        LogCapture log;
        const SceneNodeRef<PointLight> light(new PointLight(item, map));
        Interface::GIOptions gi;
        gi.interactiveGI = c.interactiveGI;
        // The settings are global and have to be in place before SetNumPhotonSamples runs.
        Globals::GetRenderSettings().SetGIOptions(gi);
        light->SetNumPhotonSamples(c.paths);
        // Back to the defaults at once, so that interactiveGI does not reach the next case or
        // another test.
        Globals::GetRenderSettings() = RenderSettings();
        ExpectColour(light->photonColour, Colour(c.expected, c.expected, c.expected, 1), 1e-3f,
                     "photon colour");
    }
}

TEST(PointLight, Replacement) {
    struct Case {
        const char* name;
        bool fromProfile;
        void (*change)(Interface::PointLight&);
        unsigned reported;
        // True just where GIUpdate is reported alone; with GIRegeneration among the flags the old
        // photon colour stays.
        bool photonsRefreshed;
    };
    const Case cases[] = {
        {"identical", false, [](Interface::PointLight&) {}, NoChanges, false},
        {"identical with its profile", true, [](Interface::PointLight& i) { i.iesData = Downlight; },
         NoChanges, false},
        {"only one-sided", false, [](Interface::PointLight& i) { i.lowerHalfOnly = true; },
         FullRetrace | GIRegeneration, false},
        {"only the colour", false, [](Interface::PointLight& i) { i.attenuation.colour.b = 2; },
         GIUpdate, true},
        {"only the decay start", false,
         [](Interface::PointLight& i) { i.attenuation.decayStart = 2; }, GIUpdate, true},
        {"a profile arrives", false, [](Interface::PointLight& i) { i.iesData = Downlight; },
         GIUpdate | GIRegeneration, false},
        {"the profile goes", true, [](Interface::PointLight&) {}, GIUpdate | GIRegeneration,
         false},
        {"a size", false, [](Interface::PointLight& i) { i.area.width = 1; },
         FullRetrace | GIRegeneration, false},
    };
    SceneNodeMap map;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::PointLight before = PointItem(1);
        // Only the old light gets the profile here. A case that keeps it must set it again in
        // change, and "the profile goes" therefore needs an empty change.
        if (c.fromProfile)
            before.iesData = Downlight;
        Interface::PointLight changed = PointItem(1);
        c.change(changed);
        const SceneNodeRef<PointLight> light(new PointLight(before, map));
        // Without paths the photon colour would be 0 before and after, and a refresh could not be
        // seen.
        light->SetNumPhotonSamples(10);
        // Copied before the replacement, which alters the light in place.
        const Colour photons = light->photonColour;
        const auto profile = light->iesFunction;
        const SceneNodeRef<PointLight> incoming(new PointLight(changed, map));
        EXPECT_EQ(light->ReplaceNodeWith(incoming.get()).GetFlags(), c.reported);
        // Blue has to be compared, since the colour case changes no other channel.
        EXPECT_EQ(light->photonColour.b != photons.b || light->photonColour.r != photons.r,
                  c.photonsRefreshed);
        EXPECT_EQ(light->iesData, changed.iesData);
        EXPECT_EQ(bool(light->iesFunction), bool(changed.iesData));
        if (c.fromProfile && changed.iesData) {
            EXPECT_EQ(light->iesFunction, profile) << "the same text is not read again";
        }
        EXPECT_EQ(light->oneSided, changed.lowerHalfOnly);
        EXPECT_EQ(light->colour.b, changed.attenuation.colour.b);
        EXPECT_EQ(light->width, changed.area.width);
    }
}
