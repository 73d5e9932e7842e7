/*
 * Checks the ray classes and the four-lane RayQuad packet against worked numbers. The early tests
 * cover the distances a new ray starts with and its restart after a hit. The middle ones build
 * mirror and transmission rays from the parent in DownOntoPatch, whose intersection and
 * differentials have to be set before a child ray can take them over. The last ones load rays into
 * a packet, change its lanes, write results back and compare lanes with single rays. Several
 * comparisons use bit patterns, because -0 and +0 are equal as floats yet have opposite infinities
 * as reciprocals.
 */
#include "scene/EyeRays.h"

#include "TestDoubles.h"
#include "core/Scaling.h"
#include "core/Transform.h"
#include "scene/Plane.h"
#include "scene/ProbeRays.h"
#include "scene/RayQuad.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace {

using namespace Vorel;
using KorvaneTest::FlatPatch;
using KorvaneTest::PlacedObject;
using KorvaneTest::TestEyeRay;
using KorvaneTest::TestOcclusionRay;
using KorvaneTest::TestPhotonRay;
using KorvaneTest::TestReflectionRay;
using KorvaneTest::TestShadowRay;
using KorvaneTest::TestTransmissionRay;

constexpr float Inf = std::numeric_limits<float>::infinity();

// Copies the representation with memcpy, which is defined behaviour where a pointer cast would
// break aliasing rules. It tells -0.0f (0x80000000) from 0.0f (0), which a float comparison treats
// as equal.
std::uint32_t Bits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The tolerance applies to each component by itself, not to the length of the difference.
void ExpectNear(const Vector& a, const Vector& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

void ExpectNear(const Point& a, const Point& b, float tolerance = 1e-5f) {
    ExpectNear(AsVector(a), AsVector(b), tolerance);
}

TEST(RayDefaults, ConstructionAndKinds) {
    TestEyeRay eye({1, 2, 3}, {0, 0, 1}, nullptr);
    // 0x3727C5AC is the bit pattern of 1e-5f; tMin starts out equal to nearDistance, and tMax
    // below to farDistance.
    EXPECT_EQ(Bits(eye.nearDistance), 0x3727C5ACu);
    EXPECT_EQ(Bits(eye.tMin), 0x3727C5ACu);
    EXPECT_EQ(eye.farDistance, Inf);
    EXPECT_EQ(eye.tMax, Inf);
    EXPECT_EQ(eye.hitDistance, Inf);
    EXPECT_EQ(eye.hitPrimitive, nullptr);
    EXPECT_EQ(eye.level, 0);
    EXPECT_FALSE(eye.IsProbeRay());

    TestShadowRay shadow({0, 0, 0}, {0, 0, 1}, Normal(0, 0, 1), nullptr);
    // This is FLT_MAX, the largest finite float, whereas the eye ray above reaches to infinity.
    // Code that tests a far distance against infinity must not expect the same answer for both
    // kinds.
    EXPECT_EQ(Bits(shadow.farDistance), 0x7F7FFFFFu);
    EXPECT_TRUE(shadow.IsProbeRay());
    EXPECT_TRUE(shadow.IsShadowRay());
    // The offset rays coincide with the main ray here: the x ray has its origin and the y ray its
    // direction.
    EXPECT_EQ(shadow.differentials.xRay.origin, Point(0, 0, 0));
    EXPECT_EQ(shadow.differentials.yRay.direction, Vector(0, 0, 1));

    TestOcclusionRay occlusion({0, 0, 0}, Normal(0, 0, 1), {0, 0, 1}, 7.5f, nullptr);
    EXPECT_EQ(occlusion.farDistance, 7.5f);
    TestPhotonRay photon({0, 0, 0}, {0, 0, 1}, nullptr);
    EXPECT_TRUE(photon.IsPhotonRay());
    EXPECT_EQ(photon.weight, Colour(1, 1, 1, 1)) << "a path leaves its light with weight 1";
    EXPECT_EQ(photon.source, nullptr);

    // Kinds without differentials report fixed barycentric deltas.
    for (const Ray* ray : {static_cast<const Ray*>(&occlusion), static_cast<const Ray*>(&photon)}) {
        EXPECT_EQ(ray->GetDiffXBaryDelta(), Point2(0.001f, 0.001f));
        EXPECT_EQ(ray->GetDiffYBaryDelta(), Point2(0.001f, 0.001f));
    }
}

TEST(RayDefaults, NearDistanceGrowsWithTheOrigin) {
    TestEyeRay far({1e6f, 0, 0}, {0, 0, 1}, nullptr);
    // A float near 1e6 has a spacing of 0.0625, so a fixed start offset of 1e-5 would vanish
    // there. The call raises nearDistance in proportion to the origin instead: 1e6 * 1e-5 = 10.
    far.SetDirectionAndExitSide({0, 1, 0}, Normal(0, 0, 1), true);
    EXPECT_FLOAT_EQ(far.nearDistance, 10.0f);
    EXPECT_EQ(far.direction, Vector(0, 1, 0));
    far.SetDirectionAndExitSide({0, 1, 0}, Normal(0, 0, 1), true);
    far.nearDistance = 20;
    far.SetDirectionAndExitSide({0, 1, 0}, Normal(0, 0, 1), true);
    EXPECT_EQ(far.nearDistance, 20.0f); // never lowered

    // An origin of zero would scale to a near distance of zero, so the starting 1e-5 has to remain
    // as the lower bound.
    TestEyeRay atOrigin({0, 0, 0}, {0, 0, 1}, nullptr);
    atOrigin.SetDirectionAndExitSide({1, 0, 0}, Normal(0, 0, 1), false);
    EXPECT_EQ(Bits(atOrigin.nearDistance), 0x3727C5ACu);

    // The magnitude of a coordinate counts, not its sign, and a shadow ray gets the larger
    // distance from its constructor, with no call to SetDirectionAndExitSide.
    TestShadowRay farShadow({0, -1e6f, 0}, {0, 0, 1}, Normal(0, 0, 1), 5, nullptr);
    EXPECT_FLOAT_EQ(farShadow.nearDistance, 10.0f);
}

TEST(RayContinuation, ResetAcceptsOnlyHitsPastTheOldOne) {
    // A ground plane x = 1000: the hit at t = 10 lies 1000 from the world origin.
    SceneNodeRef<SceneNode> node(new Plane(3, Normal(1, 0, 0), 1000, Point(), Point()));
    const Plane& wall = static_cast<const Plane&>(*node);
    TestEyeRay ray({990, 0, 0}, {1, 0, 0}, nullptr);
    ASSERT_TRUE(wall.Intersect(ray));
    ASSERT_FLOAT_EQ(ray.hitDistance, 10);
    WorldSpaceSample* slot = nullptr;
    // Slot, far distance and level get values other than their defaults, so the checks can tell a
    // field that was reset from one that was kept.
    ray.resultSlot = &slot;
    ray.farDistance = 50;
    ray.level = 3;

    ray.ResetForContinuation();
    // The number fits 10 + 1000 * 1e-5 + 1e-5: the old hit distance, a part that grows with the
    // hit's coordinate and the basic offset.
    EXPECT_NEAR(ray.nearDistance, 10.01001f, 1e-5f);
    // The old hit becomes the new origin primitive, so it has to be copied before hitPrimitive is
    // cleared.
    EXPECT_EQ(ray.originPrimitive, &wall.GetPrimitive());
    EXPECT_EQ(ray.hitPrimitive, nullptr);
    EXPECT_EQ(ray.hitDistance, Inf);
    EXPECT_EQ(ray.hitST, Point2(0, 0));
    EXPECT_EQ(ray.resultSlot, nullptr);
    EXPECT_EQ(ray.farDistance, 50);
    EXPECT_EQ(ray.level, 3);
    // The plane still lies at t = 10, now before nearDistance. Finding it again would keep a
    // continued ray from making progress.
    EXPECT_FALSE(wall.Intersect(ray));
}

// An eye ray straight down onto a flat patch of an object scaled by 2, whose offset rays are
// parallel and shifted by 0.1 in x and in y.
struct DownOntoPatch {
    // The parent refers to patch as its hit primitive, so a copy of this struct would hold a
    // parent that still points into the old one.
    DownOntoPatch()
        : object(Scaling(2, 2, 2)), patch(&object, Vector(1, 0, 0), Vector(0, 1, 0)),
          parent({0.5f, 0.5f, 4}, {0, 0, -1}, nullptr) {
        parent.differentials.xRay = BasicRay({0.6f, 0.5f, 4}, {0, 0, -1});
        parent.differentials.yRay = BasicRay({0.5f, 0.6f, 4}, {0, 0, -1});
        // The patch is hit at its object-space (s, t) = (0.25, 0.25): world (0.5, 0.5, 0).
        parent.SetIntersection(&patch, 4, Point2(0.25f, 0.25f));
        // Meets both offset rays with the plane of the patch, so it has to follow their
        // assignment. Changing an offset ray later does not refresh the stored hit coordinates.
        parent.differentials.UpdateDifferentials(patch);
    }
    // Stays declared ahead of patch, which receives its address: members are built in declaration
    // order and destroyed in reverse.
    PlacedObject object;
    FlatPatch patch;
    TestEyeRay parent;
};

TEST(RayDifferentials, HitCoordinatesAndFootprint) {
    DownOntoPatch scene;
    // Offset rays meet the object's plane at world x + 0.1, that is object x + 0.05.
    EXPECT_NEAR(scene.parent.differentials.xHitST.x, 0.30f, 1e-6f);
    EXPECT_NEAR(scene.parent.differentials.xHitST.y, 0.25f, 1e-6f);
    // This is a difference between two hits, not a coordinate: the y ray meets the patch at t =
    // 0.30, and 0.30 - 0.25 = 0.05.
    EXPECT_NEAR(scene.parent.GetDiffYBaryDelta().y, 0.05f, 1e-6f);
    // Back in world space one pixel step moves the hit by the offset: (0.1, 0, 0).
    ExpectNear(scene.parent.GetdPdX(), Vector(0.1f, 0, 0));
    ExpectNear(scene.parent.GetdPdY(), Vector(0, 0.1f, 0));

    // Normal derivatives go to world space as normals: through the inverse transpose.
    scene.patch.dNdS = Vector(1, 0, 0);
    Normal dNdX, dNdY;
    scene.parent.GetdNdXdY(dNdX, dNdY);
    // The x step covers 0.05 in s, so dNdS contributes (0.05, 0, 0); the inverse transpose of a
    // scale by 2 halves that to 0.025. The y step changes t alone, and with just dNdS set its
    // result stays zero.
    ExpectNear(AsVector(dNdX), Vector(0.025f, 0, 0));
    ExpectNear(AsVector(dNdY), Vector(0, 0, 0));

    DifferentialRays moved = scene.parent.differentials;
    // The transform works on origins and directions alike and does not normalize: z goes from 4 to
    // 12 and from -1 to -3.
    moved *= Scaling(1, 1, 3);
    ExpectNear(moved.xRay.origin, Point(0.6f, 0.5f, 12));
    ExpectNear(moved.xRay.direction, Vector(0, 0, -3));
}

TEST(RayReflection, MirrorDirections) {
    DownOntoPatch scene;
    struct Case {
        const char* name;
        Vector direction, shading, geometric, expected;
    };
    const float h = std::sqrt(0.5f);
    // The third case in numbers, leaving out the normalization: (1, 0, -0.2) dot (0.6, 0, 0.8) is
    // 0.44, so mirroring about the shading normal gives (0.472, 0, -0.904), which points below the
    // surface. About the geometric normal just z changes sign.
    const Case cases[] = {
        {"about the normal", {h, 0, -h}, {0, 0, 1}, {0, 0, 1}, {h, 0, h}},
        {"geometric normal given the other way", {h, 0, -h}, {0, 0, 1}, {0, 0, -1}, {h, 0, h}},
        // About S this would dip under the surface: mirrored about G instead.
        {"dipping under the surface",
         Normalize(Vector(1, 0, -0.2f)),
         {0.6f, 0, 0.8f},
         {0, 0, 1},
         Normalize(Vector(1, 0, 0.2f))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.parent.direction = c.direction;
        // The shading normal is passed three times, for the hit and for its x and y neighbours, so
        // the surface counts as flat.
        const TestReflectionRay mirror(scene.parent, Normal(c.shading), Normal(c.shading),
                                       Normal(c.shading), Normal(c.geometric), nullptr);
        ExpectNear(mirror.direction, c.expected);
        EXPECT_NEAR(Length(mirror.direction), 1.0f, 1e-6f);
    }
}

TEST(RayReflection, StartsOnTheHitAndTransfersDifferentials) {
    DownOntoPatch scene;
    WorldSpaceSample* background = nullptr;
    const Normal up(0, 0, 1);
    const TestReflectionRay mirror(scene.parent, up, up, up, up, &background);
    ExpectNear(mirror.origin, Point(0.5f, 0.5f, 0));
    EXPECT_EQ(mirror.originPrimitive, &scene.patch);
    EXPECT_EQ(mirror.hitPrimitive, nullptr);
    EXPECT_EQ(mirror.backgroundSlot, &background);
    EXPECT_EQ(mirror.farDistance, Inf); // no material
    ExpectNear(mirror.direction, Vector(0, 0, 1));
    // A flat mirror reflects the offset rays like the ray itself; they start one footprint away.
    ExpectNear(mirror.differentials.xRay.origin, Point(0.6f, 0.5f, 0));
    ExpectNear(mirror.differentials.xRay.direction, Vector(0, 0, 1));
    // The parent's x hit was (0.30, 0.25). A child ray has hit nothing yet, so it must not inherit
    // those coordinates.
    EXPECT_EQ(mirror.differentials.xHitST, Point2(0, 0));

    // A tilted offset ray: its mirror image about the flat surface.
    scene.parent.differentials.xRay.direction = Vector(0.1f, 0, -1);
    const TestReflectionRay tilted(scene.parent, up, up, up, up, nullptr);
    ExpectNear(tilted.differentials.xRay.direction, Vector(0.1f, 0, 1));

    // A curved mirror: a normal that turns by dN over one step turns the ray by about 2 dN.
    const TestReflectionRay curved(scene.parent, up, Normal(0.05f, 0, 1), up, up, nullptr);
    // The tilt of the offset ray gives 0.1 in x and the turned normal adds 2 * 0.05, so the sum is
    // (0.2, 0, 1).
    ExpectNear(curved.differentials.xRay.direction, Vector(0.1f, 0, 1) + Vector(0.1f, 0, 0));
    // The short form takes the same normal change from the parent's derivatives.
    scene.patch.dNdS = Vector(1, 0, 0); // 0.05 of s per step, through a scale of 2: 0.025
    // The offset ray was tilted after UpdateDifferentials ran, so the stored step of 0.05 in s
    // still holds. The normal changes by 0.025 and the ray by twice that, 0.05.
    const TestReflectionRay fromDerivatives(scene.parent, up, up, nullptr);
    ExpectNear(fromDerivatives.differentials.xRay.direction,
               Vector(0.1f, 0, 1) + Vector(0.05f, 0, 0));

    struct NearMirror : Material {
        float GetMaxRayDistance() const override { return 12; }
    };
    SceneNodeRef<SceneNode> material(new NearMirror());
    scene.patch.material = static_cast<Material*>(material.get());
    // The limit comes from the material of the patch that was hit; the same construction without a
    // material gave an infinite distance above.
    const TestReflectionRay limited(scene.parent, up, up, up, up, nullptr);
    EXPECT_EQ(limited.farDistance, 12);
}

TEST(RayTransmission, RefractionFollowsSnell) {
    DownOntoPatch scene;
    const Normal up(0, 0, 1);
    // eta = 1 on a flat surface: straight on, offsets too.
    scene.parent.direction = Normalize(Vector(0.3f, 0.1f, -1));
    scene.parent.differentials.xRay.direction = Normalize(Vector(0.35f, 0.1f, -1));
    // With eta = 1 the refraction formula collapses to the incoming direction: k equals the
    // squared cosine, so the term along the normal cancels.
    const TestTransmissionRay straight(scene.parent, up, up, up, up, 1.0f);
    ExpectNear(straight.direction, scene.parent.direction);
    ExpectNear(straight.differentials.xRay.direction, scene.parent.differentials.xRay.direction);
    EXPECT_TRUE(straight.IsTransmissionRay());
    EXPECT_EQ(straight.farDistance, Inf);

    // The two values bend the ray towards and away from the normal. The incoming sine is about
    // 0.447, so even 1.2 gives 0.537, which is below 1 and leaves a refracted ray to test.
    for (float eta : {1 / 1.5f, 1.2f}) {
        SCOPED_TRACE(eta);
        scene.parent.direction = Normalize(Vector(0.5f, 0, -1));
        const TestTransmissionRay bent(scene.parent, up, up, eta);
        // For unit vectors the length of the cross product is the sine of the angle between them,
        // whichever side of the surface they point to. The sign checks on z and x below therefore
        // confirm that the ray passes through and keeps its sideways sense.
        const float sinIn = Length(Cross(scene.parent.direction, Vector(0, 0, 1)));
        const float sinOut = Length(Cross(bent.direction, Vector(0, 0, 1)));
        EXPECT_NEAR(sinOut, eta * sinIn, 1e-5f);
        EXPECT_LT(bent.direction.z, 0.0f);
        EXPECT_GT(bent.direction.x, 0.0f);
        EXPECT_NEAR(Length(bent.direction), 1.0f, 1e-6f);
    }

    // The offset ray's refracted direction matches refracting the offset direction itself, to
    // first order: compare against a direct refraction of the slightly turned incoming ray.
    const float eta = 1 / 1.5f;
    scene.parent.direction = Normalize(Vector(0.5f, 0, -1));
    // The turn is just 0.001, so the second-order part that a differential leaves out is around a
    // millionth and fits inside the tolerance of 1e-5.
    const Vector offsetIn = Normalize(Vector(0.501f, 0, -1));
    scene.parent.differentials.xRay.direction = offsetIn;
    const TestTransmissionRay bent(scene.parent, up, up, up, up, eta);
    // Negative, because the ray runs against the normal.
    const float hIn = Dot(offsetIn, Vector(0, 0, 1));
    // The squared cosine of the refracted ray, about 0.911 here. A negative value would mean total
    // internal reflection, and the square root below would give NaN.
    const float k = 1 - eta * eta * (1 - hIn * hIn);
    const Vector direct = offsetIn * eta - Vector(0, 0, 1) * (eta * hIn + std::sqrt(k));
    // Both sides are normalized because an offset direction need not have unit length; only where
    // it points is compared.
    ExpectNear(Normalize(bent.differentials.xRay.direction), Normalize(direct), 1e-5f);
}

TEST(RayQuadPacking, LanesMasksAndWriteBack) {
    const Normal up(0, 0, 1);
    TestEyeRay eye({1, 2, 3}, {0.5f, -0.0f, 0.0f}, nullptr);
    TestShadowRay shadow({0, 0, 0}, {0, 0, -4}, up, 9, nullptr);
    shadow.hitsBothSides = true;
    TestShadowRay behind({0, 0, 0}, {0, 1, 0}, up, 9, nullptr);
    behind.lightBehind = true;
    TestOcclusionRay blocked({0, 0, 0}, up, {1, 0, 0}, 3, nullptr);
    blocked.blocked = true;
    RayQuad packet(&eye, &shadow, &behind, &blocked, false);

    EXPECT_EQ(packet.originY[0], 2.0f);
    EXPECT_EQ(packet.inverseDirectionX[0], 2.0f);
    EXPECT_EQ(packet.inverseDirectionY[0], Inf); // -0 as +0
    EXPECT_EQ(packet.inverseDirectionZ[0], Inf);
    EXPECT_EQ(packet.inverseDirectionZ[1], -0.25f);
    EXPECT_EQ(packet.facingSign[0], 1.0f);
    EXPECT_EQ(packet.facingSign[1], -1.0f);
    // A lane mask has either every bit set or none, so it can be used directly in bitwise lane
    // selection.
    const std::uint32_t on = 0xFFFFFFFF;
    EXPECT_EQ(packet.bothSidesMask[1], on);
    EXPECT_EQ(packet.bothSidesMask[2], 0u);
    EXPECT_EQ(packet.mayStopMask[0], 0u);
    EXPECT_EQ(packet.mayStopMask[1], on);
    EXPECT_EQ(packet.mayStopMask[2], 0u);
    EXPECT_EQ(packet.mayStopMask[3], on);
    // A ray that is already blocked enters the packet as stopped, which is why three of the four
    // lanes count as active.
    EXPECT_EQ(packet.stoppedMask[3], on);
    EXPECT_EQ(packet.farDistance[3], 3.0f);
    EXPECT_EQ(packet.GetNoActiveRays(), 3);

    // An interval with tMin above tMax is empty, so lane 0 drops out as well and two active lanes
    // remain.
    packet.tMin[0] = 5;
    packet.tMax[0] = 4;
    EXPECT_EQ(packet.GetNoActiveRays(), 2);

    // An address that differs from null is enough here, since the checks compare the pointer.
    const auto* primitive = reinterpret_cast<const Primitive*>(&packet);
    // The first three rows are distance, s and t. The last one selects lanes by sign bit and not
    // by a comparison with zero, so -0.0f selects lane 0 while 0.0f leaves lane 1 alone.
    packet.UpdateIntersections(primitive, Float4(1, 2, 3, 4), Float4(0.1f, 0.2f, 0.3f, 0.4f),
                               Float4(0.5f, 0.6f, 0.7f, 0.8f),
                               Float4(-0.0f, 0.0f, -1.0f, 1.0f)); // lanes 0 and 2
    // Lane 0 is written although its interval is empty: the selection row alone decides.
    EXPECT_EQ(packet.hitDistance[0], 1.0f);
    EXPECT_EQ(packet.hitDistance[1], Inf);
    EXPECT_EQ(packet.hitS[2], 0.3f);
    EXPECT_EQ(packet.hitPrimitives[2], primitive);
    EXPECT_EQ(packet.hitPrimitives[3], nullptr);
    // Clipping can narrow an interval but not widen it: tMax of lane 1 falls to 2.5, while tMin of
    // lane 0 stays at 5 instead of dropping to 0.
    packet.Clip(Float4(0), Float4(2.5f));
    EXPECT_EQ(packet.tMax[1], 2.5f);
    EXPECT_EQ(packet.tMin[0], 5.0f);

    packet.stoppedMask[1] = on;
    packet.UpdateToRays();
    EXPECT_EQ(eye.hitPrimitive, primitive);
    EXPECT_EQ(eye.hitDistance, 1.0f);
    EXPECT_EQ(eye.hitST, Point2(0.1f, 0.5f));
    EXPECT_EQ(eye.tMin, 5.0f);
    EXPECT_TRUE(shadow.blocked);
    // Lane 2 did receive a hit, but blocked follows the stopped mask, which was set for lanes 1
    // and 3.
    EXPECT_FALSE(behind.blocked);
    EXPECT_EQ(shadow.hitPrimitive, nullptr);

    // All four rays were built with a null origin primitive, giving one set bit per lane.
    // Recording a hit does not change where a ray started, so the next check gives 0.
    EXPECT_EQ(SignMask(packet.AreOriginatedFrom(nullptr)), 0b1111);
    EXPECT_EQ(SignMask(packet.AreOriginatedFrom(primitive)), 0);

    RayQuad fresh(&eye, &eye, &eye, &eye, true);
    // The write-back left eye.tMin at 5, so the intervals are set by hand to make the counts
    // independent of it.
    for (int lane = 0; lane < 4; ++lane) {
        fresh.tMin[lane] = 0;
        fresh.tMax[lane] = Inf;
    }
    EXPECT_EQ(fresh.GetNoActiveRays(), 4);
    for (int lane = 0; lane < 4; ++lane) {
        fresh.tMin[lane] = 1;
        fresh.tMax[lane] = 0;
    }
    EXPECT_EQ(fresh.GetNoActiveRays(), 0);

    // Into a local space scaled by 2: directions halve and the reciprocals follow.
    fresh /= Scaling(2, 2, 2);
    EXPECT_EQ(fresh.directionX[0], 0.25f);
    EXPECT_EQ(fresh.inverseDirectionX[0], 4.0f);
    EXPECT_EQ(fresh.originZ[0], 1.5f);
}

// A lane set from a started shadow ray and an aim holds, bit for bit, what a packet of the aimed
// rays themselves reads: a sized light's positions make no rays to be read.
TEST(RayQuadPacking, AShadowLaneIsWhatItsAimedRayGives) {
    // A function's address serves as a non-null pointer to compare with; it is not followed here.
    const auto* origin = reinterpret_cast<const Primitive*>(&Bits);
    // The zero direction is a placeholder that each aim replaces.
    ShadowRay started({1, -2, 30}, {0, 0, 0}, Normal(0, 0, 1), origin);
    started.hitsBothSides = true;
    // Set away from the default so that a lane which failed to copy it from the started ray would
    // show up in the comparison.
    started.nearDistance = 0.25f;
    struct Aim {
        Vector direction;
        float farDistance;
        bool lightBehind;
    };
    const Aim aims[4] = {{{0, 0, 1}, 9.5f, false},
                         {{0.6f, 0, -0.8f}, 3, true},
                         {{-0.0f, 1, 0}, 1e-3f, false},
                         {{0.36f, 0.48f, 0.8f}, FLT_MAX, false}};
    ShadowRay rays[4] = {started, started, started, started};
    RayQuad made(true);
    for (int lane = 0; lane < 4; ++lane) {
        rays[lane].direction = aims[lane].direction;
        rays[lane].farDistance = aims[lane].farDistance;
        rays[lane].lightBehind = aims[lane].lightBehind;
        made.SetShadowLane(lane, started, aims[lane].direction, aims[lane].farDistance,
                           aims[lane].lightBehind);
    }
    // Has to follow the last SetShadowLane, because the reciprocals are worked out from the
    // directions of all four lanes at once.
    made.UpdateInverseDirections();
    const RayQuad read(&rays[0], &rays[1], &rays[2], &rays[3], true);
    // Takes in everything from the start of the packet through stoppedMask. Padding inside that
    // stretch would be compared too, so its fields must stay tightly packed. The ray pointers
    // differ by design and are checked separately below.
    constexpr std::size_t rowBytes = offsetof(RayQuad, stoppedMask) + sizeof(read.stoppedMask);
    EXPECT_EQ(std::memcmp(&made, &read, rowBytes), 0) << "every row, bit for bit";
    for (int lane = 0; lane < 4; ++lane) {
        SCOPED_TRACE(lane);
        EXPECT_EQ(made.originPrimitives[lane], origin);
        EXPECT_EQ(made.hitPrimitives[lane], nullptr);
        EXPECT_EQ(made.rays[lane], nullptr);
    }
    EXPECT_EQ(made.mayStopMask[1], 0u) << "a light behind the surface is never blocked";
    EXPECT_TRUE(made.commonOrigin);
}

// A packet moved into a local space holds, lane by lane, the very floats each ray moved alone
// holds, and reciprocals taken afresh; directions the transform keeps (identity, translation)
// keep theirs, whatever the sign of a zero.
TEST(RayQuadPacking, TransformMatchesEachRayMovedAlone) {
    const Normal up(0, 0, 1);
    TestEyeRay a({1, -2, 3}, {0.5f, -0.0f, 0.0f}, nullptr);
    TestEyeRay b({-0.0f, 0, 7}, {-0.3f, 0.4f, -0.866f}, nullptr);
    TestShadowRay c({1e6f, -3, 0.25f}, {0.0f, 0.0f, -1.0f}, up, 9, nullptr);
    TestEyeRay d({0.1f, 0.2f, 0.3f}, {-0.0f, -1.0f, -0.0f}, nullptr);
    Ray* rays[4] = {&a, &b, &c, &d};
    struct Case {
        const char* name;
        Transform transform;
    };
    const Case cases[] = {
        {"identity", Transform()},
        {"translation", Transform(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 5, -6, 0.5f))},
        {"turn and shear",
         Transform(Matrix(0.3f, 1.1f, -0.7f, -2.3f, 0.13f, 0.51f, 0.27f, -0.9f, 3.1f, 1, 2, 3))},
        {"mirror", Transform(Matrix(-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0))},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Dividing changes the packet in place, so each case loads a new one; the rays themselves
        // stay unmoved as the reference.
        RayQuad packet(rays, false);
        packet /= test.transform;
        for (int lane = 0; lane < 4; ++lane) {
            SCOPED_TRACE(lane);
            const Point origin = rays[lane]->origin / test.transform;
            const Vector direction = rays[lane]->direction / test.transform;
            // An exact match demands the same float operations in the same order as for a single
            // ray; regrouping a sum in the packet code could change the last bit.
            EXPECT_EQ(Bits(packet.originX[lane]), Bits(origin.x));
            EXPECT_EQ(Bits(packet.originY[lane]), Bits(origin.y));
            EXPECT_EQ(Bits(packet.originZ[lane]), Bits(origin.z));
            EXPECT_EQ(Bits(packet.directionX[lane]), Bits(direction.x));
            EXPECT_EQ(Bits(packet.directionY[lane]), Bits(direction.y));
            EXPECT_EQ(Bits(packet.directionZ[lane]), Bits(direction.z));
            // Adding +0 turns -0 into +0 and leaves other values alone, so a zero component gives
            // +infinity whatever its sign.
            EXPECT_EQ(Bits(packet.inverseDirectionX[lane]), Bits(1.0f / (direction.x + 0.0f)));
            EXPECT_EQ(Bits(packet.inverseDirectionY[lane]), Bits(1.0f / (direction.y + 0.0f)));
            EXPECT_EQ(Bits(packet.inverseDirectionZ[lane]), Bits(1.0f / (direction.z + 0.0f)));
        }
    }
}

} // namespace
