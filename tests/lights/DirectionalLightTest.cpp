/*
 * Checks how a directional light lights a point, in and out of its beam, and what it reports when
 * another light replaces it. Most tests build an interface item from one base beam, alter a field
 * or two, make a light from it and query a sample. The sample carries its own point and is tied to
 * the light by Set before its channels are evaluated, so the context passed in may be for another
 * point or null. The base beam runs along z, with the lit side at negative z.
 */
#include "lights/DirectionalLight.h"

#include "LightKindTestSupport.h"
#include "interface/Lights.h"
#include "scene/SceneNodeRef.h"

#include <gtest/gtest.h>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

// A beam of radius 10 with its hotspot at radius 5.
Interface::DirectionalLight BeamItem() {
    Interface::DirectionalLight item;
    item.attenuation = InverseSquare(1);
    item.cone.hotspot = 5;
    item.cone.falloff = 10;
    return item;
}

} // namespace

// Attenuation takes the distance from the light's plane: at z = -2 it is 1 / 2^2 = 0.25, also for
// (4, 3, -2), which lies on the hotspot's edge at radius 5. Radius 7.5 is halfway from 5 to 10 and
// gives a factor of 0.5. Behind the plane a bounded beam gives nothing, while an unbounded one
// still attenuates by distance, 1 / 3^2 at z = 3.
TEST(DirectionalLight, LightsItsBeamFromItsPlane) {
    struct Case {
        const char* name;
        bool infinite, unbounded, blocked;
        Point p;
        // In each case lit equals unshadowed times (1 - shadowAmount): halfway through the
        // falloff, 1 x (1 - 0.5) = 0.5.
        float lit, unshadowed, shadowAmount;
    };
    // Outside the beam only the shadowing takes the beam's factor: the unshadowed channels keep
    // the attenuated light and the shadow amount is full.
    const Case cases[] = {
        {"on the axis, 2 in front", false, false, false, {0, 0, -2}, 0.25f, 0.25f, 0},
        {"off the axis: the plane's distance counts", false, false, false, {4, 3, -2}, 0.25f,
         0.25f, 0},
        {"halfway through the falloff", false, false, false, {7.5f, 0, -1}, 0.5f, 1, 0.5f},
        {"outside the beam", false, false, false, {20, 0, -2}, 0, 0.25f, 1},
        {"behind the plane", false, false, false, {0, 0, 3}, 0, 0, 0},
        {"a sun: no attenuation", true, false, false, {0, 0, -2}, 1, 1, 0},
        {"a sun behind its plane", true, false, false, {0, 0, 3}, 1, 1, 0},
        {"blocked", false, false, true, {0, 0, -2}, 0, 0.25f, 1},
        {"blocked outside an unbounded beam is not shadowed", false, true, true, {20, 0, -2},
         0.25f, 0.25f, 0},
        {"behind the plane of an unbounded beam", false, true, false, {0, 0, 3}, 1.0f / 9,
         1.0f / 9, 0},
    };
    // Declared before the lights so that it outlives them, as each light is built with it.
    SceneNodeMap map;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::DirectionalLight item = BeamItem();
        item.cone.noAttenuation = c.infinite;
        item.cone.overshoot = c.unbounded;
        const SceneNodeRef<DirectionalLight> light(new DirectionalLight(item, map));
        DirectionalLight::Sample sample(c.p);
        sample.Set(*light, nullptr);
        if (c.blocked)
            sample.SetBlocked();
        // The recorded point counts, not the context's.
        const SampleContext elsewhere = At(Point(100, 100, 100));
        ExpectChannels(sample.EvaluateLightChannels(&elsewhere), c.lit, c.unshadowed,
                       c.shadowAmount);
    }
}

TEST(DirectionalLight, ARectangularBeamTakesItsAspectOnOneAxis) {
    Interface::DirectionalLight item = BeamItem();
    item.cone.hotspot = 0;
    item.cone.shape = LightProperties::Directional::Shape::Rectangular;
    item.cone.aspect = 2;
    SceneNodeMap map;
    const SceneNodeRef<DirectionalLight> light(new DirectionalLight(item, map));
    struct Case {
        Point p;
        bool inside;
    };
    // The falloff of 10 is the half width along x, and the aspect of 2 divides it to 5 along y.
    // Each edge is probed 0.1 to either side.
    const Case cases[] = {{{9.9f, 0, -1}, true},
                          {{10.1f, 0, -1}, false},
                          {{0, 4.9f, -1}, true},
                          {{0, 5.1f, -1}, false}};
    for (const Case& c : cases) {
        DirectionalLight::Sample sample(c.p);
        sample.Set(*light, nullptr);
        // Only the sign is tested: with a hotspot of 0 the light fades from the centre outwards,
        // so points just inside the edge are very dim.
        EXPECT_EQ(sample.EvaluateLightChannels(nullptr).lit.r > 0, c.inside)
            << c.p.x << ", " << c.p.y;
    }
}

TEST(DirectionalLight, TheSampleKeepsAUnitWorldDirection) {
    SceneNodeMap map;
    const SceneNodeRef<DirectionalLight> light(new DirectionalLight(BeamItem(), map));
    // No light is set here, since the direction is held by the sample itself.
    DirectionalLight::Sample sample(Point(0, 0, -1));
    EXPECT_EQ(sample.GetWorldDirection(nullptr), Vector(0, 0, 0)) << "until the ray is known";
    // Under a light scaled by 3 the shadow ray's world direction has length 3.
    sample.SetWorldDirection(Vector(0, 3, 0));
    EXPECT_EQ(sample.GetWorldDirection(nullptr), Vector(0, 1, 0));
}

TEST(DirectionalLight, Replacement) {
    SceneNodeMap map;
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing. Each one
        // edits a fresh copy of the base beam.
        void (*change)(Interface::DirectionalLight&);
        unsigned reported;
    };
    const Case cases[] = {
        {"identical", [](Interface::DirectionalLight&) {}, NoChanges},
        {"the radius", [](Interface::DirectionalLight& i) { i.cone.falloff = 20; }, GIUpdate},
        {"a sun now", [](Interface::DirectionalLight& i) { i.cone.noAttenuation = true; },
         FullRetrace},
        {"the shadow colour",
         [](Interface::DirectionalLight& i) { i.shadowing.shadowColour.r = 1; }, GIUpdate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneNodeRef<DirectionalLight> light(new DirectionalLight(BeamItem(), map));
        Interface::DirectionalLight changed = BeamItem();
        c.change(changed);
        const SceneNodeRef<DirectionalLight> incoming(new DirectionalLight(changed, map));
        EXPECT_EQ(light->ReplaceNodeWith(incoming.get()).GetFlags(), c.reported);
        // The reference is a third light built from the same item, not the incoming one, whose
        // values the replacement may have exchanged. The three fields compared match the three
        // kinds of change in the table.
        const DirectionalLight fresh(changed, map);
        EXPECT_EQ(light->falloff, fresh.falloff);
        EXPECT_EQ(light->infinite, fresh.infinite);
        EXPECT_EQ(light->shadowColour.r, fresh.shadowColour.r);
    }
}
