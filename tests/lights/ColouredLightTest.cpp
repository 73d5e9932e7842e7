// The colour and projector trait, and the shadow rays the shadow trait builds.

#include "lights/LightTraits.h"

#include "interface/Mapping.h"
#include "interface/Maps.h"
#include "maps/ColourMap2D.h"
#include "scene/ProbeRays.h"
#include "scene/SceneNodeRef.h"

#include <gtest/gtest.h>

#include <cfloat>

using namespace Vorel;

namespace {

// Gives the lookup's (u, v) as red and green, alpha 0.5, and checks the footprint is a point.
class UVMap final : public ColourMap2D {
public:
    explicit UVMap(const Interface::Map& item) : ColourMap2D(item) {}
    Colour operator()(const ShadingContext& context) const override {
        const UVWParameter record = context.GetUVWParameter(0);
        EXPECT_EQ(record.widthU, 0.0f);
        EXPECT_EQ(record.widthV, 0.0f);
        EXPECT_EQ(record.uvw.w, 0.0f);
        // Blue and alpha are fixed, so a test can tell a multiplied channel from a replaced one.
        return Colour(record.uvw.u, record.uvw.v, 0.25f, 0.5f);
    }
};

class Projector : public LightTrait::ColouredLight {};

// Tests keep the returned reference in a local declared before their lights, so the map outlives
// the lights that are given its raw pointer.
SceneNodeRef<ColourMap2D> SphericalUVMap() {
    Interface::Maps::Constant item;
    item.coordinates.environmentMapping = Interface::Mapping::Spherical;
    return SceneNodeRef<ColourMap2D>(new UVMap(item));
}

} // namespace

// The map's colour multiplies red, green and blue but replaces alpha. Along -y it gives (0.5, 0.5,
// 0.25, 0.5), which turns (2, 4, 8, 0.75) into (1, 2, 2, 0.5); a multiplied alpha would be 0.375.
// The amount acts as a switch: 0 turns the map off, and 0.25 gives the same result as 1.
TEST(ColouredLight, TheProjectorTintsByDirection) {
    const SceneNodeRef<ColourMap2D> map = SphericalUVMap();
    struct Case {
        const char* name;
        bool withMap;
        float amount;
        Vector direction;
        // A negative red marks a case whose red is not compared.
        Colour expected;
    };
    // Spherical mapping: looking along -y is u = 0.5, the horizon v = 0.5, straight up v = 1.
    const Case cases[] = {
        {"no map", false, 1, {0, -1, 0}, {2, 4, 8, 0.75f}},
        {"amount 0 ignores the map", true, 0, {0, -1, 0}, {2, 4, 8, 0.75f}},
        {"along -y", true, 1, {0, -1, 0}, {1, 2, 2, 0.5f}},
        {"the direction's length does not count", true, 1, {0, -30, 0}, {1, 2, 2, 0.5f}},
        {"the amount scales nothing", true, 0.25f, {0, -1, 0}, {1, 2, 2, 0.5f}},
        {"straight up", true, 1, {0, 0, 7}, {-1, 4, 2, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Projector light;
        light.colour = Colour(2, 4, 8, 0.75f);
        if (c.withMap)
            light.SetMap(0, {map.get(), c.amount});
        const Colour got = light.GetDirectionalColour(c.direction);
        EXPECT_NEAR(got.g, c.expected.g, 1e-5f);
        EXPECT_NEAR(got.b, c.expected.b, 1e-5f);
        EXPECT_EQ(got.a, c.expected.a);
        if (c.expected.r >= 0) { // straight up has no azimuth: any u will do
            EXPECT_NEAR(got.r, c.expected.r, 1e-5f);
        }
    }
}

TEST(ColouredLight, ReplacementExchangesTheColourButNotTheProjector) {
    const SceneNodeRef<ColourMap2D> map = SphericalUVMap();
    Projector light, same;
    EXPECT_TRUE(light.ReplaceWith(same).HasNoChanges());

    Projector incoming;
    incoming.colour = Colour(1, 1, 1, 0.5f);
    incoming.SetMap(0, {map.get(), 1});
    // Comparing the whole flag word also shows that no other change is reported, although the
    // incoming light carries a map as well.
    EXPECT_EQ(light.ReplaceWith(incoming).GetFlags(), unsigned(GIUpdate));
    EXPECT_EQ(light.colour.a, 0.5f);
    EXPECT_EQ(incoming.colour.a, 1.0f) << "the discarded light holds the old colour";
    EXPECT_EQ(light.GetMap(0).map, nullptr) << "slots change only through SetMap";
    // The slot itself still counts while it is empty.
    EXPECT_EQ(light.NumberOfMaps(), 1u);
}

TEST(ShadowableLight, ShadowRaysStopJustShortOfTheLight) {
    struct Case {
        const char* name;
        float rayStart;
        bool bothSides;
        Normal normal;
        Vector towardsLight;
        float distance;
        float nearDistance, farDistance;
        bool lightBehind;
    };
    // The far end is the distance times 0.99999, so 10 becomes 9.9999 and 2 becomes 1.99998, and
    // FLT_MAX stays finite. The near end is the larger of the ray start and 1e-5. The distance is
    // not measured in lengths of towardsLight: a vector of length 3 still gives 9.9999. The light
    // is behind when the vector points against the normal, as (0, 1, -1) does with (0, 0, 1); at a
    // right angle, as in the unbounded case, it is not.
    const Case cases[] = {
        {"length 10", 0, false, {0, 0, 1}, {0, 0, 3}, 10, 1e-5f, 9.9999f, false},
        {"starting at 0.5", 0.5f, true, {0, 0, 1}, {0, 0, 3}, 10, 0.5f, 9.9999f, false},
        {"a start below the margin keeps the margin", 1e-7f, false, {0, 0, 1}, {0, 0, 3}, 10,
         1e-5f, 9.9999f, false},
        {"light behind the surface", 0, false, {0, 0, 1}, {0, 1, -1}, 2, 1e-5f, 1.99998f, true},
        {"unbounded", 0, false, {0, 0, 1}, {1, 0, 0}, FLT_MAX, 1e-5f, FLT_MAX * 0.99999f,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LightTrait::ShadowableLight light;
        light.shadowRayStart = c.rayStart;
        light.shadowBothSides = c.bothSides;
        const ShadowRay ray =
            light.GenerateShadowRay(Point(0, 0, 0), c.towardsLight, c.normal, nullptr, c.distance);
        EXPECT_NEAR(Length(ray.direction), 1.0f, 1e-6f) << "normalised";
        // The tolerance is far below the margin, so a near distance of 1e-7 would not pass for
        // 1e-5.
        EXPECT_NEAR(ray.nearDistance, c.nearDistance, 1e-9f);
        // A relative comparison, because the expected values run from about 2 up to nearly
        // FLT_MAX.
        EXPECT_FLOAT_EQ(ray.farDistance, c.farDistance);
        EXPECT_EQ(ray.hitsBothSides, c.bothSides);
        EXPECT_EQ(ray.lightBehind, c.lightBehind);
    }
}

TEST(ShadowableLight, ThePointFormRunsToTheEndPoint) {
    LightTrait::ShadowableLight light;
    // The points lie 10 apart along z, so the distance comes from them and the far end is again
    // 9.9999. The normal points away from the end point, which puts the light behind.
    const ShadowRay ray =
        light.GenerateShadowRay(Point(1, 2, 3), Point(1, 2, 13), Normal(0, 0, -1), nullptr);
    EXPECT_EQ(ray.origin, Point(1, 2, 3));
    EXPECT_EQ(ray.direction, Vector(0, 0, 1));
    EXPECT_FLOAT_EQ(ray.farDistance, 9.9999f);
    EXPECT_TRUE(ray.lightBehind);
}
