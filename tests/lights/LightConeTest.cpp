/*
 * Checks the cone arithmetic of LightCone: its special values, the union of two cones and the
 * difference measure, first by worked figures and then by random trials. A cone is an axis and a
 * half-angle in radians; the empty and the full cone are special values that each operation has to
 * treat apart. The random test builds directions inside two cones with RandomUnit and OnCone and
 * demands that their union holds them all.
 */
#include "lights/LightCone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace Vorel;

constexpr float Pi = 3.14159265f;

void ExpectAxis(const Vector& got, const Vector& expected, const char* name) {
    EXPECT_NEAR(got.x, expected.x, 1e-5f) << name;
    EXPECT_NEAR(got.y, expected.y, 1e-5f) << name;
    EXPECT_NEAR(got.z, expected.z, 1e-5f) << name;
}

TEST(LightCone, SpecialConesAndSingleDirections) {
    EXPECT_TRUE(LightCone::emptyCone.IsEmpty());
    EXPECT_FALSE(LightCone::emptyCone.IsFull());
    EXPECT_TRUE(LightCone::fullCone.IsFull());
    EXPECT_EQ(LightCone::fullCone.axis, Vector(0, 0, 0));
    EXPECT_TRUE(LightCone(Vector(0, 0, 0)).IsEmpty()) << "a zero direction";
    const LightCone single(Vector(0, 0, 5));
    EXPECT_EQ(single.axis, Vector(0, 0, 1));
    EXPECT_EQ(single.halfAngle, 0.0f);
    // The direction is about 0.01 radians off the axis, so it passes with a tolerance of 0.011 and
    // fails with 0.009. It also shows that the vector need not have unit length.
    EXPECT_TRUE(single.hasInside(Vector(0, 0.01f, 1), 0.011f));
    EXPECT_FALSE(single.hasInside(Vector(0, 0.01f, 1), 0.009f));
}

TEST(LightCone, UniteFigures) {
    const LightCone x(Vector(1, 0, 0));
    const LightCone y(Vector(0, 1, 0));
    const float s = std::sqrt(0.5f);
    struct Case {
        const char* name;
        LightCone a, b;
        Vector axis;
        float halfAngle;
        bool exactlyA;
    };
    // The axis has length 2 on purpose: a union with the empty cone must hand the other cone back
    // unchanged, not normalised.
    const LightCone unnormalised(Vector(0, 0, 2), 0.3f);
    const LightCone wide(Vector(0, 0, 1), 1.0f);
    // Apart from the special cases the half-angle is (angle between the axes + both half-angles) /
    // 2, so 90 degrees between two single directions gives pi / 4. For nearly equal axes the plain
    // sum is expected instead, 0.2 where the tight union would be about 0.1: wider than needed,
    // but it loses no direction. A zero expected axis means that the axis is not compared.
    const Case cases[] = {
        {"with the empty cone the cone itself", unnormalised, LightCone::emptyCone,
         Vector(0, 0, 2), 0.3f, true},
        {"the empty cone with a cone", LightCone::emptyCone, unnormalised, Vector(0, 0, 2), 0.3f,
         false},
        {"anything with the full cone", x, LightCone::fullCone, Vector(0, 0, 0), Pi,
         false},
        {"90 degrees apart: the bisector", x, y, Vector(s, s, 0), Pi / 4, false},
        {"opposite: a perpendicular axis", x, LightCone(Vector(-1, 0, 0)), Vector(0, 0, 0),
         Pi / 2, false},
        {"inside the wider cone: the wider cone", wide, LightCone(Vector(0, std::sin(0.5f),
                                                                        std::cos(0.5f))),
         Vector(0, 0, 1), 1.0f, true},
        {"axes closer than 1e-5: the sum of the angles",
         LightCone(Vector(0, 0, 1), 0.1f), LightCone(Vector(0, 6e-6f, 1), 0.1f),
         Vector(0, 0, 1), 0.2f + 6e-6f, false},
    };
    for (const Case& c : cases) {
        const LightCone u = c.a.unite(c.b);
        EXPECT_NEAR(u.halfAngle, c.halfAngle, 1e-5f) << c.name;
        // Compared exactly, so UnitedHalfAngle and unite must keep to the same arithmetic.
        EXPECT_EQ(c.a.UnitedHalfAngle(c.b), u.halfAngle) << c.name;
        if (c.exactlyA) {
            EXPECT_EQ(u.axis, c.a.axis) << c.name;
            EXPECT_EQ(u.halfAngle, c.a.halfAngle) << c.name;
        } else if (c.axis != Vector(0, 0, 0)) {
            ExpectAxis(u.axis, c.axis, c.name);
        }
    }
    // Any perpendicular axis will do for opposite directions, so only its zero x and its unit
    // length are checked.
    const LightCone opposite = x.unite(LightCone(Vector(-1, 0, 0)));
    EXPECT_NEAR(opposite.axis.x, 0.0f, 1e-6f);
    EXPECT_NEAR(std::hypot(opposite.axis.y, opposite.axis.z), 1.0f, 1e-6f);
}

TEST(LightCone, DifferenceFigures) {
    const LightCone wide(Vector(0, 0, 1), 0.2f);
    const LightCone single(Vector(0, std::sin(1.0f), std::cos(1.0f)));
    // The measure is not symmetric: it is the union's half-angle less that of the argument. Here
    // the axes are 1 radian apart, the union has (1 + 0.2) / 2 = 0.6, and 0.6 - 0.2 leaves 0.4.
    EXPECT_NEAR(single.difference(wide), 0.4f, 1e-5f);
    EXPECT_NEAR(wide.difference(LightCone(Vector(0, 0, 1))), 0.2f, 1e-6f) << "inside";
    EXPECT_NEAR(LightCone::emptyCone.difference(wide), Pi - 0.2f, 1e-6f);
    // Against an empty or a full cone, an ordinary cone gives its own half-angle.
    EXPECT_EQ(wide.difference(LightCone::emptyCone), 0.2f);
    EXPECT_EQ(LightCone::fullCone.difference(wide), Pi);
    EXPECT_EQ(wide.difference(LightCone::fullCone), 0.2f);

    // A normal counts as a cone of half-angle 0, so nothing is subtracted from the union; a zero
    // normal leaves the cone's own half-angle.
    EXPECT_NEAR(wide.difference(Normal(0, 1, 0)), (Pi / 2 + 0.2f) / 2, 1e-6f);
    EXPECT_EQ(wide.difference(Normal(0, 0, 0)), 0.2f);
    EXPECT_EQ(LightCone::emptyCone.difference(Normal(0, 0, 1)), Pi);
    EXPECT_EQ(LightCone::fullCone.difference(Normal(0, 0, 1)), Pi);
}

Vector RandomUnit(std::mt19937& rng) {
    // Three independent normal components favour no direction. Very short vectors are drawn again,
    // because normalising them would magnify rounding errors.
    std::normal_distribution<float> normal;
    for (;;) {
        const Vector v(normal(rng), normal(rng), normal(rng));
        if (LengthSquared(v) > 1e-6f)
            return Normalize(v);
    }
}

// A unit direction at angle theta from axis, turned by phi about it.
Vector OnCone(const Vector& axis, float theta, float phi) {
    // The helper must not be nearly parallel to the axis, or the cross product would be close to
    // zero and could not be normalised. The axis itself must have unit length, since v is not
    // normalised.
    const Vector helper = std::fabs(axis.x) < 0.9f ? Vector(1, 0, 0) : Vector(0, 1, 0);
    const Vector u = Normalize(Cross(axis, helper));
    const Vector v = Cross(axis, u);
    return axis * std::cos(theta) + (u * std::cos(phi) + v * std::sin(phi)) * std::sin(theta);
}

TEST(LightCone, TheUnionHoldsEveryDirectionOfBothCones) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int trial = 0; trial < 2000; ++trial) {
        // The remainders mix in the edge cases: single directions, opposite axes and equal
        // half-angles. Trial 0 meets all of them at once.
        const LightCone a(RandomUnit(rng), trial % 5 == 0 ? 0.0f : unit(rng) * 1.5f);
        LightCone b(RandomUnit(rng), trial % 7 == 0 ? 0.0f : unit(rng) * 1.5f);
        if (trial % 11 == 0)
            b.axis = -a.axis;
        if (trial % 13 == 0)
            b.halfAngle = a.halfAngle;
        const LightCone u = a.unite(b);
        ASSERT_EQ(a.UnitedHalfAngle(b), u.halfAngle) << "trial " << trial;
        // The cast gives both pointers one type, which the braced list needs, as a is const and b
        // is not.
        for (const LightCone* cone : {&a, static_cast<const LightCone*>(&b)}) {
            for (int k = 0; k < 24; ++k) {
                // Every third direction lies on the rim, where a union that is slightly too narrow
                // fails first.
                const float theta = (k % 3 == 0) ? cone->halfAngle : unit(rng) * cone->halfAngle;
                const Vector d = OnCone(cone->axis, theta, unit(rng) * 2 * Pi);
                // A full union is accepted by itself, because its axis is the zero vector and
                // gives no angle to measure. The 1e-5 allows for rounding on the rim.
                ASSERT_TRUE(u.IsFull() || u.hasInside(d, 1e-5f))
                    << "trial " << trial << " a half-angle " << a.halfAngle << " b half-angle "
                    << b.halfAngle << " union " << u.halfAngle << " angle "
                    << std::acos(std::min(1.0f, Dot(u.axis, d))) << " axis dot "
                    << Dot(a.axis, b.axis) << " theta " << theta << " from a " << (cone == &a);
            }
        }
    }
}

} // namespace
