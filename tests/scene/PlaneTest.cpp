/*
 * Checks the plane: its tangent frame and coordinates, its hits with single rays and with packets
 * of four, its effect on shadow rays, and its construction from a protocol item. Most tests build
 * a plane, send it rays with known answers and read the results that Intersect writes to the ray.
 * A packet works on copies of ray state, so UpdateToRays must run before its results can be read
 * from the rays. Single-ray results serve as the reference for packets, except that one lane
 * starting on the plane ends the whole packet.
 */
#include "scene/Plane.h"

#include "TestDoubles.h"
#include "scene/RayQuad.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <random>

namespace {

using namespace Vorel;
using KorvaneTest::TestEyeRay;
using KorvaneTest::TestShadowRay;

constexpr float Inf = std::numeric_limits<float>::infinity();

// A material whose one interesting property, whether it stops shadow rays, is picked by the test.
struct OpaqueMaterial : Material {
    explicit OpaqueMaterial(bool isOpaque) : opaque(isOpaque) {}
    bool IsOpaqueToShadows() const override { return opaque; }
    bool opaque;
};

// The ground z = 0 over [-10, 10]^2, held as the scene would hold it.
struct Ground {
    Ground() : node(new Plane(7, Normal(0, 0, 1), 0, Point(-10, -10, 0), Point(10, 10, 0))) {}
    // The downcast is valid because the constructor puts nothing but a Plane in node.
    Plane& plane() const { return static_cast<Plane&>(*node); }
    const Primitive* primitive() const { return &plane().GetPrimitive(); }
    SceneNodeRef<SceneNode> node;
};

void ExpectNear(const Vector& a, const Vector& b) {
    EXPECT_NEAR(a.x, b.x, 1e-6f);
    EXPECT_NEAR(a.y, b.y, 1e-6f);
    EXPECT_NEAR(a.z, b.z, 1e-6f);
}

TEST(PlaneFrame, TangentsAndPlaneCoordinates) {
    Ground ground;
    const PlanePrimitive& primitive = ground.plane().GetPrimitive();
    // The bitangent is normal x tangent: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0).
    ExpectNear(primitive.GetTangentT(), Vector(0, 1, 0));
    ExpectNear(primitive.GetBitangent(), Vector(-1, 0, 0));
    // The coordinates are measured along tangent, then bitangent, so (2, 3, 0) becomes (3, -2): y
    // comes first, and x has its sign flipped.
    const Point2 st = primitive.PlaneCoordinates(Point(2, 3, 0));
    EXPECT_FLOAT_EQ(st.x, 3);
    EXPECT_FLOAT_EQ(st.y, -2);
    const Point back = primitive.GetPosition(st);
    EXPECT_FLOAT_EQ(back.x, 2);
    EXPECT_FLOAT_EQ(back.y, 3);

    // A plane facing x, at x = 2, where the tangent can no longer be the y axis used for the
    // ground.
    SceneNodeRef<SceneNode> wall(new Plane(8, Normal(1, 0, 0), 2, Point(), Point()));
    const PlanePrimitive& side = static_cast<Plane&>(*wall).GetPrimitive();
    ExpectNear(side.GetTangentT(), Vector(0, 0, 1));
    ExpectNear(side.GetBitangent(), Vector(0, -1, 0));
    // Off the world origin, the plane's own origin n * d is where (0, 0) lies.
    const Point origin = side.GetPosition(Point2(0, 0));
    EXPECT_FLOAT_EQ(origin.x, 2);
    EXPECT_EQ(side.GetEdge(0), Vector(0, 0, 0));
    // The box is made of the two corners handed in and is not derived from the plane, which lies
    // at x = 2.
    EXPECT_TRUE(static_cast<Plane&>(*wall).GetBoundingBox() == BoundingBox(Point(), Point()));
}

TEST(PlaneHit, SingleRays) {
    Ground ground;
    const Primitive* self = ground.primitive();
    // Just an address that differs from self. There is no Primitive behind it, so nothing may read
    // through it.
    const Primitive* other = reinterpret_cast<const Primitive*>(&ground); // any other primitive
    // heldHit and heldDistance are a hit already on the ray before the test, and distance is
    // compared only where hit is true.
    struct Case {
        const char* name;
        Point origin;
        Vector direction;
        const Primitive* originPrimitive;
        const Primitive* heldHit;
        float heldDistance, nearDistance, farDistance;
        bool hit;
        float distance;
    };
    // The ground is 5 below most origins, so the limits sit around 5: far 4.9 and near 5.1 both
    // reject it, and a held hit at 5 stays because a new one must be strictly nearer. The ray
    // starting on the plane has an origin 5 above it, so its origin primitive alone rules out the
    // hit. At 1e-5 the hit is refused although near is 0. The slanted ray falls 0.8 per unit and
    // meets the ground after 2 / 0.8 = 2.5.
    const Case cases[] = {
        {"straight down", {2, 3, 5}, {0, 0, -1}, nullptr, nullptr, Inf, RayEpsilon, Inf, true, 5},
        {"starting on the plane",
         {2, 3, 5},
         {0, 0, -1},
         self,
         nullptr,
         Inf,
         RayEpsilon,
         Inf,
         false,
         0},
        {"at 1e-5", {2, 3, 1e-5f}, {0, 0, -1}, nullptr, nullptr, Inf, 0, Inf, false, 0},
        {"behind the origin",
         {2, 3, 5},
         {0, 0, 1},
         nullptr,
         nullptr,
         Inf,
         RayEpsilon,
         Inf,
         false,
         0},
        {"parallel", {2, 3, 5}, {1, 0, 0}, nullptr, nullptr, Inf, RayEpsilon, Inf, false, 0},
        {"in the plane", {2, 3, 0}, {1, 0, 0}, nullptr, nullptr, Inf, RayEpsilon, Inf, false, 0},
        {"nearer hit held", {2, 3, 5}, {0, 0, -1}, nullptr, other, 4, RayEpsilon, Inf, false, 4},
        {"same distance held", {2, 3, 5}, {0, 0, -1}, nullptr, other, 5, RayEpsilon, Inf, false, 5},
        {"farther hit held", {2, 3, 5}, {0, 0, -1}, nullptr, other, 6, RayEpsilon, Inf, true, 5},
        {"beyond far", {2, 3, 5}, {0, 0, -1}, nullptr, nullptr, Inf, RayEpsilon, 4.9f, false, 0},
        {"before near", {2, 3, 5}, {0, 0, -1}, nullptr, nullptr, Inf, 5.1f, Inf, false, 0},
        {"slanted",
         {0, 0, 2},
         {0.6f, 0, -0.8f},
         nullptr,
         nullptr,
         Inf,
         RayEpsilon,
         Inf,
         true,
         2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEyeRay ray(c.origin, c.direction, c.originPrimitive);
        if (c.heldHit)
            ray.SetIntersection(c.heldHit, c.heldDistance, Point2(9, 9));
        ray.nearDistance = c.nearDistance;
        ray.farDistance = c.farDistance;
        // Arbitrary marks: the plane must leave this interval as it found it, whether it hits or
        // not.
        ray.tMin = 0.25f;
        ray.tMax = 0.5f;
        EXPECT_EQ(ground.plane().Intersect(ray), c.hit);
        EXPECT_EQ(ray.tMin, 0.25f);
        EXPECT_EQ(ray.tMax, 0.5f);
        if (c.hit) {
            EXPECT_EQ(ray.hitPrimitive, self);
            EXPECT_FLOAT_EQ(ray.hitDistance, c.distance);
            // Checks hitST by turning it back into a position and comparing that with the point
            // along the ray, so the test does not depend on how the frame is oriented.
            const Point p = ray.origin + ray.direction * c.distance;
            const Point onPlane = self->GetPosition(ray.hitST);
            EXPECT_NEAR(onPlane.x, p.x, 1e-5f);
            EXPECT_NEAR(onPlane.y, p.y, 1e-5f);
        } else if (c.heldHit) {
            // A miss must leave the earlier hit in place.
            EXPECT_EQ(ray.hitPrimitive, c.heldHit);
        } else {
            EXPECT_EQ(ray.hitPrimitive, nullptr);
        }
    }

    // Hiding must work in both the single and the packet path, so the same ray, which would
    // otherwise hit at 5, goes through each.
    ground.plane().SetHidden(true);
    TestEyeRay down({2, 3, 5}, {0, 0, -1}, nullptr);
    EXPECT_FALSE(ground.plane().Intersect(down));
    TestEyeRay rays[4] = {down, down, down, down};
    RayQuad packet(&rays[0], &rays[1], &rays[2], &rays[3], true);
    EXPECT_FALSE(AnyLane(ground.plane().Intersect(packet)));
}

TEST(PlaneHit, ShadowRaysAndTheOpaqueFlag) {
    Ground ground;
    SceneNodeRef<SceneNode> opaque(new OpaqueMaterial(true));
    SceneNodeRef<SceneNode> clear(new OpaqueMaterial(false));
    // Commit before the material is set, so that the second Commit has nothing to do and returns
    // false.
    ground.plane().Commit();
    ground.plane().SetMaterial(static_cast<Material*>(opaque.get()));
    // Setting a material leaves the node committed; the flag must still follow it.
    EXPECT_FALSE(ground.plane().Commit());
    EXPECT_TRUE(ground.plane().GetPrimitive().IsOpaqueToShadows());

    const Normal up(0, 0, 1);
    TestShadowRay shadow({1, 1, 5}, {0, 0, -1}, up, 10, nullptr);
    TestShadowRay behind = shadow;
    // With the light behind the surface, the plane still reports the hit but does not mark the ray
    // as blocked.
    behind.lightBehind = true;
    TestEyeRay eye({1, 1, 5}, {0, 0, -1}, nullptr);
    EXPECT_TRUE(ground.plane().Intersect(shadow));
    EXPECT_TRUE(shadow.blocked);
    EXPECT_TRUE(ground.plane().Intersect(behind));
    EXPECT_FALSE(behind.blocked);

    // Lanes 0 and 1 reach the plane at 5, lane 2 ends at 2 and misses, and lane 3 is an eye ray
    // mixed in with the shadow rays.
    TestShadowRay s0({1, 1, 5}, {0, 0, -1}, up, 10, nullptr), s1 = s0, s2 = s0;
    s1.lightBehind = true;
    s2.farDistance = 2; // misses: stays unstopped
    RayQuad packet(&s0, &s1, &s2, &eye, true);
    const int hits = SignMask(ground.plane().Intersect(packet));
    // Lane 0 is the lowest bit, so hits in lanes 0, 1 and 3 read as 1011.
    EXPECT_EQ(hits, 0b1011);
    // Of the three lanes that hit, only lane 0 is stopped: lane 1 has its light behind, and the
    // eye ray in lane 3 records a hit instead.
    EXPECT_EQ(packet.stoppedMask[0], 0xFFFFFFFFu);
    EXPECT_EQ(packet.stoppedMask[1], 0u);
    EXPECT_EQ(packet.stoppedMask[2], 0u);
    EXPECT_EQ(packet.stoppedMask[3], 0u);
    packet.UpdateToRays();
    EXPECT_TRUE(s0.blocked);
    EXPECT_FALSE(s1.blocked);
    EXPECT_EQ(eye.hitPrimitive, ground.primitive());

    // Swapping in the clear material must also lower the flag: the ray still hits but is no longer
    // blocked.
    ground.plane().SetMaterial(static_cast<Material*>(clear.get()));
    ground.plane().Commit();
    TestShadowRay passes({1, 1, 5}, {0, 0, -1}, up, 10, nullptr);
    EXPECT_TRUE(ground.plane().Intersect(passes));
    EXPECT_FALSE(passes.blocked);
}

TEST(PlaneHit, PacketMatchesSingleRays) {
    // The normal is tilted and not of unit length, so no axis drops out and both paths must treat
    // its length alike.
    SceneNodeRef<SceneNode> node(
        new Plane(9, Normal(0.3f, -0.2f, 0.9f), 0.7f, Point(-5, -5, -5), Point(5, 5, 5)));
    const Plane& plane = static_cast<Plane&>(*node);
    std::mt19937 random(99);
    std::uniform_real_distribution<float> coordinate(-4, 4);
    // Used as a marker for a different primitive; nothing may read through it.
    const auto* heldHit = reinterpret_cast<const Primitive*>(&random); // some other primitive
    int hits = 0;
    for (int round = 0; round < 2000; ++round) {
        // Placeholder values, overwritten below, because the array needs its rays constructed.
        TestEyeRay single[4] = {{{0, 0, 0}, {0, 0, 1}, nullptr},
                                {{0, 0, 0}, {0, 0, 1}, nullptr},
                                {{0, 0, 0}, {0, 0, 1}, nullptr},
                                {{0, 0, 0}, {0, 0, 1}, nullptr}};
        for (TestEyeRay& ray : single) {
            ray.origin = Point(coordinate(random), coordinate(random), coordinate(random));
            // Every seventh round has a zero z component. The held hits of every third round and
            // the short far distances of every fifth overlap with it; round 105, for instance, has
            // all three.
            ray.direction = Normalize(Vector(coordinate(random), coordinate(random),
                                             round % 7 == 0 ? 0.0f : coordinate(random)));
            if (round % 3 == 0)
                ray.SetIntersection(heldHit, std::abs(coordinate(random)), Point2());
            if (round % 5 == 0)
                ray.farDistance = std::abs(coordinate(random));
        }
        // Copied before any intersection, since Intersect writes its hit to the ray and the second
        // path would then start from a different state.
        TestEyeRay packed[4] = {single[0], single[1], single[2], single[3]};
        RayQuad packet(&packed[0], &packed[1], &packed[2], &packed[3], false);
        const int mask = SignMask(plane.Intersect(packet));
        packet.UpdateToRays();
        for (int lane = 0; lane < 4; ++lane) {
            SCOPED_TRACE(testing::Message() << "round " << round << " lane " << lane);
            TestEyeRay& ray = single[lane];
            const bool hit = plane.Intersect(ray);
            // A differing hit mask ends the test here, as comparing distances would mean nothing
            // after it.
            ASSERT_EQ(((mask >> lane) & 1) != 0, hit);
            if (hit) {
                ++hits;
                // Compared exactly, without a tolerance: the packet must give the same floats as
                // the single ray.
                EXPECT_EQ(packed[lane].hitDistance, ray.hitDistance);
                EXPECT_EQ(packed[lane].hitST.x, ray.hitST.x);
                EXPECT_EQ(packed[lane].hitST.y, ray.hitST.y);
                EXPECT_EQ(packed[lane].hitPrimitive, ray.hitPrimitive);
            }
        }
    }
    // Guards against passing with nothing compared: of the 8000 rays, more than 1000 must hit.
    EXPECT_GT(hits, 1000);
}

TEST(PlaneHit, OneLaneStartingOnThePlaneStopsThePacket) {
    Ground ground;
    // On their own the other three rays would hit at distance 5. This one, in lane 1, names the
    // ground as its origin primitive, and that alone makes the packet report no hit in any lane.
    TestEyeRay onPlane({1, 1, 0}, {0, 0, 1}, ground.primitive());
    TestEyeRay a({1, 1, 5}, {0, 0, -1}, nullptr), b = a, c = a;
    RayQuad packet(&a, &onPlane, &b, &c, false);
    EXPECT_FALSE(AnyLane(ground.plane().Intersect(packet)));
}

TEST(PlaneHit, DifferentialCoordinates) {
    Ground ground;
    const Primitive& primitive = *ground.primitive();
    // The direction has length 2 and is not normalised; the ray still lands on (2, 3, 0), whose
    // plane coordinates are (3, -2).
    const Point2 st = primitive.IntersectDifferential(BasicRay({2, 3, 5}, {0, 0, -2}));
    EXPECT_FLOAT_EQ(st.x, 3);
    EXPECT_FLOAT_EQ(st.y, -2);
    // Parallel: the distance becomes the largest float with its sign, not infinity or NaN.
    const Point2 far = primitive.IntersectDifferential(BasicRay({0, 0, 5}, {1, 0, 0}));
    // The distance is (0 - 5) / 0, minus infinity, held to -FLT_MAX. The point then lies at x =
    // -FLT_MAX, and the bitangent (-1, 0, 0) turns that into +FLT_MAX.
    EXPECT_EQ(far.x, 0.0f);
    EXPECT_EQ(far.y, FLT_MAX);
}

} // namespace

namespace {

TEST(PlaneFromProtocol, TakesTheItemAsSent) {
    // With normal (0, 0, 2) and d = 4 the plane is where 2z = 4. Had the normal been scaled to
    // unit length with d kept, it would lie at z = 4 and the ray below would hit after 1 instead
    // of 3.
    Vorel::Interface::Plane item(Vorel::Vector(0, 0, 2), 4, Vorel::Point(3, 3, 0),
                                 Vorel::Point(-3, -3, 0));
    item.id = 42;
    Vorel::SceneNodeRef<Vorel::SceneNode> node(new Vorel::Plane(item));
    const auto& plane = static_cast<const Vorel::Plane&>(*node);
    EXPECT_EQ(plane.GetID(), 42u);
    // Corners as given, not sorted; the normal as sent, not normalised: n . p = d at z = 2.
    EXPECT_TRUE(plane.GetBoundingBox() ==
                Vorel::BoundingBox(Vorel::Point(3, 3, 0), Vorel::Point(-3, -3, 0)));
    KorvaneTest::TestEyeRay down({0, 0, 5}, {0, 0, -1}, nullptr);
    ASSERT_TRUE(plane.Intersect(down));
    EXPECT_FLOAT_EQ(down.hitDistance, 3);
}

} // namespace

namespace {

// A zero normal from the stream leaves the plane without a frame; it must then never report a
// hit rather than one at infinity or with NaN coordinates.
TEST(PlaneFromProtocol, ZeroNormalNeverHits) {
    // The two distances give different bad quotients when divided by the zero normal's dot
    // product: 0 / 0 is NaN and 1 / 0 is infinite. Both must be rejected.
    for (float distance : {0.0f, 1.0f}) {
        SCOPED_TRACE(distance);
        Vorel::SceneNodeRef<Vorel::SceneNode> node(new Vorel::Plane(
            5, Vorel::Normal(0, 0, 0), distance, Vorel::Point(), Vorel::Point()));
        const auto& plane = static_cast<const Vorel::Plane&>(*node);
        KorvaneTest::TestEyeRay ray({0, 0, 5}, {0, 0, -1}, nullptr);
        EXPECT_FALSE(plane.Intersect(ray));
        // The single ray missed, so it carries no hit and can be copied into all four lanes for
        // the packet path.
        KorvaneTest::TestEyeRay lanes[4] = {ray, ray, ray, ray};
        Vorel::RayQuad packet(&lanes[0], &lanes[1], &lanes[2], &lanes[3], true);
        EXPECT_FALSE(Vorel::AnyLane(plane.Intersect(packet)));
    }
}

} // namespace
