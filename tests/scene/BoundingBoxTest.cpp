/*
 * Checks how a box grows, compares, transforms and clips, then how it intersects rays, one at a
 * time and in packets of four. Intersect reports through the ray or packet: it leaves an interval
 * in tMin and tMax, and the tests read a hit as tMin <= tMax. A table of hand-worked rays covers
 * the edge cases. After that, random rays are run through the packet and scalar paths, which are
 * compared with each other and then with a double-precision reference.
 */
#include "scene/BoundingBox.h"

#include "TestDoubles.h"
#include "core/Rotation.h"
#include "core/Translation.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace Vorel;
using KorvaneTest::TestEyeRay;

constexpr float Inf = std::numeric_limits<float>::infinity();

BoundingBox Cube(float lo, float hi) {
    return BoundingBox(Point(lo, lo, lo), Point(hi, hi, hi));
}

TEST(BoundingBox, EmptyGrowAndCompare) {
    // A default box is inverted, with min at FLT_MAX and max at -FLT_MAX, so the first point added
    // becomes both corners.
    BoundingBox box;
    EXPECT_FALSE(box.IsValid());
    EXPECT_EQ(box.min.x, FLT_MAX);
    EXPECT_EQ(box.max.z, -FLT_MAX);

    box += BoundingBox(); // nothing from an empty box
    EXPECT_FALSE(box.IsValid());
    box += Point(1, -2, 3); // one point sets both corners
    EXPECT_TRUE(box == BoundingBox(Point(1, -2, 3), Point(1, -2, 3)));
    box += BoundingBox(Point(0, 0, 0), Point(2, 2, 2));
    EXPECT_TRUE(box == BoundingBox(Point(0, -2, 0), Point(2, 2, 3)));
    const float nan = std::nanf("");
    // Growing by NaN corners must leave the box as it was, so the old corner has to win when a
    // comparison with NaN comes out false.
    box += BoundingBox(Point(nan, nan, nan), Point(nan, nan, nan));
    EXPECT_TRUE(box == BoundingBox(Point(0, -2, 0), Point(2, 2, 3)));

    // Equality follows float rules, not bit patterns: -0 equals 0, and a NaN corner makes a box
    // unequal even to an identical one.
    EXPECT_TRUE(BoundingBox(Point(-0.0f, 0, 0), Point(1, 1, 1)) ==
                BoundingBox(Point(0.0f, 0, 0), Point(1, 1, 1)));
    EXPECT_FALSE(BoundingBox(Point(nan, 0, 0), Point(1, 1, 1)) ==
                 BoundingBox(Point(nan, 0, 0), Point(1, 1, 1)));
    EXPECT_FALSE(BoundingBox(Point(nan, 0, 0), Point(1, 1, 1)).IsValid());
}

TEST(BoundingBox, Transform) {
    const BoundingBox unit = Cube(0, 1);
    // A quarter-pi turn sends corner (1, 0) to about (0.707, 0.707) and (0, 1) to (-0.707, 0.707).
    // The new box must enclose all turned corners, so x spans -0.707 to 0.707, a width of sqrt(2).
    // The min.x check also fixes the turning direction, since the opposite turn would give 0.
    const BoundingBox turned = unit * Rotation(Vector(0, 0, 1), float(M_PI / 4));
    EXPECT_NEAR(turned.max.x - turned.min.x, std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(turned.max.y - turned.min.y, std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(turned.min.x, -std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(turned.max.z - turned.min.z, 1.0f, 1e-6f);

    BoundingBox moved = unit;
    moved *= Translation(1, 2, 3);
    EXPECT_TRUE(moved == BoundingBox(Point(1, 2, 3), Point(2, 3, 4)));

    const BoundingBox empty;
    EXPECT_TRUE(empty * Translation(5, 5, 5) == empty);
    const float nan = std::nanf("");
    const BoundingBox broken(Point(nan, 0, 0), Point(1, 1, 1));
    // An invalid box comes back unchanged: max.x stays 1 where a valid box would have moved to 6.
    const BoundingBox still = broken * Translation(5, 5, 5);
    EXPECT_TRUE(std::isnan(still.min.x));
    EXPECT_EQ(still.max.x, 1.0f);
}

TEST(BoundingBox, ClipAndDefaultIntersectableClip) {
    const BoundingBox overlap = Cube(0, 2).Clip(Cube(1, 3));
    EXPECT_TRUE(overlap == Cube(1, 2));
    // The larger min is 2 and the smaller max is 1, so disjoint boxes give an inverted, invalid
    // result.
    EXPECT_FALSE(Cube(0, 1).Clip(Cube(2, 3)).IsValid());

    const KorvaneTest::PlacedObject anything{Transform()};
    // Splits at y = 1 (axis 1); both halves keep the plane as a shared face.
    const auto [below, above] = anything.Clip(Cube(0, 4), 1, 1.0f);
    EXPECT_TRUE(below == BoundingBox(Point(0, 0, 0), Point(4, 1, 4)));
    EXPECT_TRUE(above == BoundingBox(Point(0, 1, 0), Point(4, 4, 4)));
}

TEST(BoundingBoxSlab, EdgeCases) {
    const BoundingBox box = Cube(0, 1);
    struct Case {
        const char* name;
        Point origin;
        Vector direction;
        // The first two limit the accepted range along the ray. The last two are compared only
        // when a hit is expected, so misses just carry zeros.
        float nearDistance, hitDistance;
        bool hit;
        float tMin, tMax;
    };
    // With origin z = -1 and direction +1, the faces z = 0 and z = 1 are met at t = 1 and t = 2. A
    // parallel ray starting on a face is the delicate case, because a zero distance times an
    // infinite reciprocal is NaN; such a ray must still count as inside, whatever the sign of the
    // zero.
    const Case cases[] = {
        {"straight through", {0.5f, 0.5f, -1}, {0, 0, 1}, RayEpsilon, Inf, true, 1, 2},
        {"origin on a face, parallel", {0, 0.5f, -1}, {0, 0, 1}, RayEpsilon, Inf, true, 1, 2},
        {"origin on the far face, parallel", {1, 0.5f, -1}, {0, 0, 1}, RayEpsilon, Inf, true, 1, 2},
        {"negative zero on the face", {0, 0.5f, -1}, {-0.0f, 0, 1}, RayEpsilon, Inf, true, 1, 2},
        {"one unit outside, parallel", {-1, 0.5f, -1}, {0, 0, 1}, RayEpsilon, Inf, false, 0, 0},
        {"negative zero outside", {-1, 0.5f, -1}, {-0.0f, -0.0f, 1}, RayEpsilon, Inf, false, 0, 0},
        {"box behind the current hit", {0.5f, 0.5f, -1}, {0, 0, 1}, RayEpsilon, 0.5f, false, 0, 0},
        {"entry before near", {0.5f, 0.5f, -1}, {0, 0, 1}, 1.5f, Inf, true, 1.5f, 2},
        {"going backwards", {0.5f, 0.5f, 3}, {0, 0, -1}, RayEpsilon, Inf, true, 2, 3},
        {"behind the origin", {0.5f, 0.5f, 3}, {0, 0, 1}, RayEpsilon, Inf, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEyeRay ray(c.origin, c.direction, nullptr);
        ray.nearDistance = c.nearDistance;
        ray.hitDistance = c.hitDistance;
        box.Intersect(ray);
        EXPECT_EQ(ray.tMin <= ray.tMax, c.hit);
        if (c.hit) {
            EXPECT_FLOAT_EQ(ray.tMin, c.tMin);
            EXPECT_FLOAT_EQ(ray.tMax, c.tMax);
        }

        // The packet gives the same answer in every lane.
        TestEyeRay r0 = ray, r1 = ray, r2 = ray, r3 = ray;
        RayQuad packet(&r0, &r1, &r2, &r3, true);
        box.Intersect(packet);
        for (int lane = 0; lane < 4; ++lane) {
            EXPECT_EQ(packet.tMin[lane] <= packet.tMax[lane], c.hit);
            if (c.hit) {
                EXPECT_FLOAT_EQ(packet.tMin[lane], c.tMin);
                EXPECT_FLOAT_EQ(packet.tMax[lane], c.tMax);
            }
        }
    }
}

// Separate, plain reference: divide per axis in double precision, treating a zero direction as
// "inside the slab or not at all".
struct Interval {
    bool hit;
    double t0, t1;
};

Interval ReferenceSlab(const BoundingBox& box, const Point& o, const Vector& d, double nearD,
                       double hitD) {
    // Starting from the ray's own range means the slabs can only narrow it.
    Interval result{true, nearD, hitD};
    for (int a = 0; a < 3; ++a) {
        // This also catches -0.0f, which compares equal to zero. The bounds are inclusive, so an
        // origin on a face is inside.
        if (d[a] == 0.0f) {
            if (o[a] < box.min[a] || o[a] > box.max[a])
                return {false, 0, 0};
            continue;
        }
        double ta = (double(box.min[a]) - o[a]) / d[a];
        double tb = (double(box.max[a]) - o[a]) / d[a];
        // A negative direction meets the max face first: from 3 going -1 through 0..1, the
        // distances are 3 and 2, swapped to 2 and 3.
        if (ta > tb)
            std::swap(ta, tb);
        result.t0 = std::max(result.t0, ta);
        result.t1 = std::min(result.t1, tb);
    }
    result.hit = result.t0 <= result.t1;
    return result;
}

TEST(BoundingBoxSlab, RandomRaysAgainstReferenceAndPacket) {
    // A fixed seed makes the engine repeat its sequence, though the distributions may map it
    // differently between standard libraries.
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> coordinate(-3, 3);
    std::uniform_int_distribution<int> pick(0, 5);
    // The extents differ on every axis, so mixing up axes would change the results.
    const BoundingBox box(Point(-1, -0.5f, 0), Point(1, 2, 0.25f));
    int hits = 0, compared = 0;

    auto component = [&](int axis, bool forOrigin) {
        switch (pick(random)) {
        case 0:
            return forOrigin ? box.min[axis] : 0.0f; // on a face, or parallel
        case 1:
            return forOrigin ? box.max[axis] : -0.0f;
        default:
            return coordinate(random);
        }
    };

    for (int round = 0; round < 4000; ++round) {
        TestEyeRay rays[4] = {{{0, 0, 0}, {0, 0, 1}, nullptr},
                              {{0, 0, 0}, {0, 0, 1}, nullptr},
                              {{0, 0, 0}, {0, 0, 1}, nullptr},
                              {{0, 0, 0}, {0, 0, 1}, nullptr}};
        for (TestEyeRay& ray : rays) {
            ray.origin = Point(component(0, true), component(1, true), component(2, true));
            ray.direction = Vector(component(0, false), component(1, false), component(2, false));
            // About one ray in six gets a finite current hit below or near the box, so the far
            // limit is exercised too.
            if (pick(random) == 0)
                ray.hitDistance = std::abs(coordinate(random));
        }
        Ray* pointers[4] = {&rays[0], &rays[1], &rays[2], &rays[3]};
        RayQuad packet(pointers, false);
        box.Intersect(packet);

        for (int lane = 0; lane < 4; ++lane) {
            TestEyeRay& ray = rays[lane];
            box.Intersect(ray);
            const bool hit = ray.tMin <= ray.tMax;
            SCOPED_TRACE(testing::Message() << "round " << round << " lane " << lane);

            // SIMD equals scalar, bit for bit where the ray is inside the box.
            ASSERT_EQ(packet.tMin[lane] <= packet.tMax[lane], hit);
            if (hit) {
                EXPECT_EQ(packet.tMin[lane], ray.tMin);
                EXPECT_EQ(packet.tMax[lane], ray.tMax);
            }

            const Interval expected =
                ReferenceSlab(box, ray.origin, ray.direction, ray.nearDistance, ray.hitDistance);
            // The tolerance grows with distance: for t0 = 2 and t1 = 5 it is 1e-4 * 8 = 8e-4.
            const double scale = 1e-4 * (1 + std::abs(expected.t0) + std::abs(expected.t1));
            if (std::abs(expected.t1 - expected.t0) < scale)
                continue; // grazing: either answer is right within rounding
            ++compared;
            ASSERT_EQ(hit, expected.hit);
            if (hit) {
                ++hits;
                EXPECT_NEAR(ray.tMin, expected.t0, scale);
                // A direction of zero on all three axes narrows nothing, so t1 can stay infinite.
                // Subtracting infinities gives NaN, hence the exact comparison in the other
                // branch.
                if (std::isfinite(expected.t1))
                    EXPECT_NEAR(ray.tMax, expected.t1, scale);
                else
                    EXPECT_EQ(ray.tMax, Inf);
            }
        }
    }
    // Up to 16000 rays are possible, but skipped grazing ones enter neither count.
    EXPECT_GT(hits, 1000); // the table above exercises both outcomes
    EXPECT_GT(compared - hits, 1000);
}

} // namespace
