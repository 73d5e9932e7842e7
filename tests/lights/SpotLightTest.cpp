/*
 * Checks how a spotlight turns cone angles into a beam, how that beam and the inverse square law
 * decide the light at a point, and what a light reports when another takes its place. SpotItem
 * makes the settings, a SpotLight is constructed from them, and ChannelsAt reads the light at a
 * world point through the light's sample. The photon colour stays black until SetNumPhotonSamples
 * gives a path count, so the tests that read it call that first.
 */
#include "lights/SpotLight.h"

#include "LightKindTestSupport.h"
#include "interface/Lights.h"
#include "lights/DirectionalLight.h"
#include "scene/SceneNodeRef.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

// The angles are full openings in degrees and the light halves them, so a hotspot of 30 becomes a
// half angle of 15 degrees. The decay starts at 1, which gives full light at depth 1 and a quarter
// at depth 2.
Interface::SpotLight SpotItem(float hotspotDegrees, float falloffDegrees, bool exponential) {
    Interface::SpotLight item;
    item.attenuation = InverseSquare(1);
    item.cone.hotspot = hotspotDegrees;
    item.cone.falloff = falloffDegrees;
    item.cone.directionalFlag = exponential;
    return item;
}

// The light sits at the origin and shines along -z in these tests, so a point's depth in the beam
// is its negated z.
LightChannels ChannelsAt(const SpotLight& light, const Point& worldPoint) {
    SpotLight::Sample sample;
    sample.Set(light, nullptr);
    const SampleContext ctx = At(worldPoint);
    return sample.EvaluateLightChannels(&ctx);
}

} // namespace

// A hotspot of 270 and a falloff of 400 must give the same beam as 180 and 180, so the angles have
// to be limited before their tangents are taken.
TEST(SpotLight, ConeAnglesBecomeTheBeam) {
    struct Case {
        const char* name;
        float hotspotDegrees, falloffDegrees;
        bool exponential;
        float falloff, halfAngle, hotspot, exponent;
    };
    // The falloff is the tangent of half its angle, and the hotspot is its own tangent as a share
    // of that: for 30 in 60, 0.26795 / 0.57735 = 0.4641. The exponent brings the light to one half
    // at the hotspot's edge: for 45 in 90, ln 0.5 / ln(1 - 0.41421) = 1.2961. A hotspot of 1
    // leaves no falloff to shape, and the exponent is 0.
    const Case cases[] = {
        {"30 in 60", 30, 60, false, 0.57735f, 0.261799f, 0.4641f, 0},
        {"the plug-in's spread 90", 45, 90, true, 1, 0.392699f, 0.41421f, 1.2961f},
        // The half angle's tangent is -2.29e7 in single precision; by size it is a wide beam.
        {"the plug-in's spread 180", 180, 180, true, 2.2877332e7f, 1.5707964f, 1, 0},
        {"angles past a half turn", 270, 400, false, 2.2877332e7f, 1.5707964f, 1, 0},
    };
    SceneNodeMap map;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpotLight light(SpotItem(c.hotspotDegrees, c.falloffDegrees, c.exponential), map);
        // The tolerance is relative, because the expected values run from 0.577 to 2.29e7.
        EXPECT_NEAR(light.falloff, c.falloff, c.falloff * 1e-4f);
        EXPECT_NEAR(light.hotspotHalfAngle, c.halfAngle, 1e-6f);
        EXPECT_NEAR(light.GetHotspot(), c.hotspot, 1e-4f);
        EXPECT_NEAR(light.GetFalloffExponent(), c.exponent, 1e-4f);
    }
}

TEST(SpotLight, LightsItsBeamWithTheInverseSquareLaw) {
    struct Case {
        const char* name;
        float hotspotDegrees, falloffDegrees;
        bool exponential, unbounded;
        Point p;
        // Inside the beam, unshadowed is the attenuated light before the beam factor k, and lit is
        // the same light times k.
        float lit, unshadowed, shadowAmount;
    };
    // Outside the beam the attenuation itself is 0, so every colour channel is black while the
    // shadow amount, 1 - k, is full.
    // The distance that attenuates is the one along the axis. Outside the beam the attenuation
    // itself is 0, so every colour channel is black while the shadow amount, 1 - k, is full.
    const Case cases[] = {
        {"on the axis at 2", 30, 60, false, false, {0, 0, -2}, 0.25f, 0.25f, 0},
        {"on the axis at 4", 30, 60, false, false, {0, 0, -4}, 0.0625f, 0.0625f, 0},
        {"at the hotspot's edge", 30, 60, false, false, {0.2679492f, 0, -1}, 1, 1, 0},
        {"halfway through the falloff", 30, 60, false, false, {0, 0.4226497f, -1}, 0.5f, 1,
         0.5f},
        {"outside the beam", 30, 60, false, false, {2, 0, -1}, 0, 0, 1},
        {"behind the light", 30, 60, false, false, {0, 0, 2}, 0, 0, 0},
        {"behind an unbounded light", 30, 60, false, true, {0, 0, 2}, 0.25f, 0.25f, 0},
        {"level with the light, off the axis", 30, 60, false, false, {1e-3f, 0, 0}, 0, 0, 1},
        {"the plug-in's spread 90, past its hotspot", 45, 90, true, false, {0.5f, 0, -1},
         0.40722f, 1, 1 - 0.40722f},
        {"the plug-in's spread 180, 45 degrees off", 180, 180, true, false, {1, 0, -1}, 1, 1, 0},
    };
    SceneNodeMap map;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::SpotLight item = SpotItem(c.hotspotDegrees, c.falloffDegrees, c.exponential);
        // With this set, the point 2 behind the light gets the full quarter instead of nothing.
        item.cone.overshoot = c.unbounded;
        const SceneNodeRef<SpotLight> light(new SpotLight(item, map));
        ExpectChannels(ChannelsAt(*light, c.p), c.lit, c.unshadowed, c.shadowAmount, 1e-4f);
    }
}

// The root of aspect 4 is 2, which stretches the beam along x and shrinks it along y. At depth 1
// the edges lie at 2 * 0.57735 = 1.1547 and 0.57735 / 2 = 0.2887, and the points sit one per cent
// to either side of them.
TEST(SpotLight, ARectangularBeamEndsAtTheRootOfItsAspect) {
    Interface::SpotLight item = SpotItem(0, 60, false);
    item.cone.shape = LightProperties::Directional::Shape::Rectangular;
    item.cone.aspect = 4;
    SceneNodeMap map;
    const SceneNodeRef<SpotLight> light(new SpotLight(item, map));
    const float edge = std::tan(3.1415927f / 6);
    struct Case {
        Point p;
        bool lit;
    };
    const Case cases[] = {{{0.99f * 2 * edge, 0, -1}, true},
                          {{1.01f * 2 * edge, 0, -1}, false},
                          {{0, 0.99f * 0.5f * edge, -1}, true},
                          {{0, 1.01f * 0.5f * edge, -1}, false}};
    for (const Case& c : cases) {
        // In normalised light space the rectangle is the square from -1 to 1, so the larger
        // coordinate decides.
        const Vector beam = light->NormalisedLightSpace(c.p);
        EXPECT_EQ(std::fmax(std::fabs(beam.x), std::fabs(beam.y)) <= 1, c.lit)
            << c.p.x << ", " << c.p.y;
        EXPECT_EQ(ChannelsAt(*light, c.p).unshadowed.r > 0, c.lit) << c.p.x << ", " << c.p.y;
    }
}

// A decay start of 40 gives 1600, and 100 paths share it: 16 in red, 8 in green and 4 in blue. A
// count of 0 must give black rather than a division by zero.
TEST(SpotLight, PhotonsShareColourTimesDecayStartSquaredOverThePaths) {
    Interface::SpotLight item = SpotItem(60, 90, false);
    item.attenuation.decayStart = 40;
    SceneNodeMap map;
    const SceneNodeRef<SpotLight> light(new SpotLight(item, map));
    ExpectColour(light->photonColour, Colour(0, 0, 0, 1), 0, "before any paths");
    light->SetNumPhotonSamples(100);
    const float b = 1600.0f / 100;
    ExpectColour(light->photonColour, Colour(b, b * 0.5f, b * 0.25f, 1), 1e-5f, "100 paths");
    light->SetNumPhotonSamples(0);
    ExpectColour(light->photonColour, Colour(0, 0, 0, 1), 0, "no paths");
}

TEST(SpotLight, Replacement) {
    SceneNodeMap map;
    struct Case {
        const char* name;
        void (*change)(Interface::SpotLight&);
        // Compared as a whole, so a superfluous flag fails just as a missing one does.
        unsigned reported;
        bool photonsRefreshed;
    };
    const Case cases[] = {
        {"identical", [](Interface::SpotLight&) {}, NoChanges, false},
        {"only the hotspot angle", [](Interface::SpotLight& i) { i.cone.hotspot = 20; },
         GIUpdate | GIRegeneration, false},
        {"only the colour", [](Interface::SpotLight& i) { i.attenuation.colour.g = 1; }, GIUpdate,
         true},
        {"only the shadow start", [](Interface::SpotLight& i) { i.shadowing.shadowBias = 3; },
         FullRetrace, false},
        // Photons carry the beam factor: a new beam needs new photons, not new colours.
        {"a rectangular beam of aspect 16",
         [](Interface::SpotLight& i) {
             i.cone.shape = LightProperties::Directional::Shape::Rectangular;
             i.cone.aspect = 16;
         },
         GIUpdate | GIRegeneration, false},
        {"only the aspect", [](Interface::SpotLight& i) { i.cone.aspect = 16; },
         GIUpdate | GIRegeneration, false},
        {"only the falloff angle", [](Interface::SpotLight& i) { i.cone.falloff = 80; },
         GIUpdate | GIRegeneration, false},
        {"only the exponential falloff",
         [](Interface::SpotLight& i) { i.cone.directionalFlag = true; }, GIUpdate | GIRegeneration,
         false},
        {"only the unbounded beam", [](Interface::SpotLight& i) { i.cone.overshoot = true; },
         GIUpdate | GIRegeneration, false},
        {"only the diffuse switch",
         [](Interface::SpotLight& i) { i.effects.affectsDiffuse = false; }, GIUpdate, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneNodeRef<SpotLight> light(new SpotLight(SpotItem(30, 60, false), map));
        // Without a path count the photon colour would be black before and after, and a refresh
        // could not be seen.
        light->SetNumPhotonSamples(100);
        const Colour before = light->photonColour;
        Interface::SpotLight changed = SpotItem(30, 60, false);
        c.change(changed);
        const SceneNodeRef<SpotLight> incoming(new SpotLight(changed, map));
        EXPECT_EQ(light->ReplaceNodeWith(incoming.get()).GetFlags(), c.reported);
        EXPECT_EQ(light->photonColour.r != before.r || light->photonColour.g != before.g,
                  c.photonsRefreshed);
        // What changed is now this light's, and the discarded light holds the old values.
        const SpotLight fresh(changed, map);
        EXPECT_EQ(light->hotspotHalfAngle, fresh.hotspotHalfAngle);
        EXPECT_EQ(light->colour.g, fresh.colour.g);
        EXPECT_EQ(light->shadowRayStart, fresh.shadowRayStart);
        EXPECT_EQ(light->flags, fresh.flags);
    }
}

TEST(SpotLight, AnotherKindTakesItsPlaceInEveryReference) {
    SceneNodeMap map;
    const SceneNodeRef<SceneNode> sun(new DirectionalLight(Interface::DirectionalLight(), map));
    SceneNodeRef<SceneNode> holder(new SpotLight(SpotItem(30, 60, false), map));
    // A raw pointer, so that it does not keep the old light alive. It must not be used after the
    // replacement below.
    SceneNode* old = holder.get();
    EXPECT_EQ(old->ReplaceNodeWith(sun.get()).GetFlags(), unsigned(FullRetrace | GIRegeneration));
    EXPECT_EQ(holder.get(), sun.get());
    // No reference holds the old light any more: it has freed itself.
}
