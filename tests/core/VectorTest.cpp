/*
 * Checks the small value types Point, Vector, Normal and Coord: their text, finiteness, hashes,
 * zero constants and arithmetic, along with the colinearity test for three points. Several checks
 * run the same components through more than one type, because the types must agree where they
 * share a rule.
 */
#include "core/Vector.h"
#include "core/Vector2.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace {

using Vorel::Coord;
using Vorel::Normal;
using Vorel::Point;
using Vorel::Vector;

// Formats through the type's stream operator, so the text checks cover that operator; it also
// labels the traces below.
template <typename T> std::string Text(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(Vector, TextForms) {
    EXPECT_EQ(Text(Point(1, 2, 3)), "(1,2,3)");
    EXPECT_EQ(Text(Vector(-1.5f, 0, 2)), "(-1.5,0,2)");
    EXPECT_EQ(Text(Normal(0, 0, 1)), "(0,0,1)");
    EXPECT_EQ(Text(Coord(1, 2, 3)), "Coord(1, 2, 3)");
}

TEST(Vector, IsFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Vector v;
        bool isFinite;
    };
    // NaN and the infinities take a different component in each row, so a check that skips one
    // component fails. 1e38 is finite but its square overflows a float, so finiteness can't be
    // judged from a squared length in float.
    const Case cases[] = {{{0, 0, 0}, true},
                          {{1e38f, -1e38f, 3}, true},
                          {{nan, 0, 0}, false},
                          {{0, inf, 0}, false},
                          {{0, 0, -inf}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.v));
        EXPECT_EQ(Vorel::isfinite(c.v), c.isFinite);
        EXPECT_EQ(Vorel::isfinite(Vorel::AsPoint(c.v)), c.isFinite);
        EXPECT_EQ(Vorel::isfinite(Normal(c.v)), c.isFinite);
        EXPECT_EQ(Vorel::isfinite(Coord(c.v.x, c.v.y, c.v.z)), c.isFinite);
    }
}

TEST(Vector, EqualValuesHashEqual) {
    // The hash depends on the component values and not on the type holding them.
    EXPECT_EQ(Vorel::hash_value(Point(1, 2, 3)), Vorel::hash_value(Vector(1, 2, 3)));
    EXPECT_EQ(Vorel::hash_value(Coord(1, 2, 3)), Vorel::hash_value(Vector(1, 2, 3)));
    // Order matters: the components are combined x, y, z.
    EXPECT_NE(Vorel::hash_value(Vector(1, 2, 3)), Vorel::hash_value(Vector(3, 2, 1)));
}

TEST(Vector, Colinearity) {
    struct Case {
        const char* name;
        Point a, b, c;
        bool isColinear;
    };
    // The threshold is absolute, not relative to the triangle's size, so a small enough right
    // angle counts as colinear. With legs of 1e-5 their product is 1e-10 and the corner is still
    // seen; with legs of 1e-6 it is 1e-12 and falls below. Coincident points count as colinear
    // too.
    const Case cases[] = {
        {"coincident", {2, 3, 4}, {2, 3, 4}, {2, 3, 4}, true},
        {"right angle", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, false},
        {"on a line", {0, 0, 0}, {1, 1, 1}, {3, 3, 3}, true},
        {"right angle at 1e-13", {0, 0, 0}, {1e-13f, 0, 0}, {0, 1e-13f, 0}, true},
        {"right angle at 1e-6, area below the absolute threshold",
         {0, 0, 0},
         {1e-6f, 0, 0},
         {0, 1e-6f, 0},
         true},
        {"right angle at 1e-5", {0, 0, 0}, {1e-5f, 0, 0}, {0, 1e-5f, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vorel::AreColinear(c.a, c.b, c.c), c.isColinear) << c.name;
}

TEST(Vector, ZeroConstantsAndDefaults) {
    EXPECT_EQ(Vector::zeroVector, Vector(0, 0, 0));
    EXPECT_EQ(Point::zeroPoint, Point(0, 0, 0));
    // Default construction gives zeros rather than leaving the components unset.
    EXPECT_EQ(Point(), Point::zeroPoint);
    EXPECT_EQ(Normal::zeroNormal, Normal(0, 0, 0));
    EXPECT_EQ(Coord::zeroCoord, Coord(0, 0, 0));
    EXPECT_EQ(Vorel::Vector2(), Vorel::Vector2(0, 0));
}

TEST(Vector, PointsAndVectorsCombine) {
    const Point p(1, 2, 3);
    const Vector v(0.5f, -1, 2);
    // The components are small multiples of a half, which floats hold exactly, so even (p + v) - p
    // gives back v without a tolerance.
    EXPECT_EQ(p + v, Point(1.5f, 1, 5));
    EXPECT_EQ(v + p, p + v);
    EXPECT_EQ(p - v, Point(0.5f, 3, 1));
    EXPECT_EQ((p + v) - p, v);
    // A scalar is added to each component: 1 + (0.5, -1, 2) is (1.5, 0, 3).
    EXPECT_EQ(1 + v, Vector(1.5f, 0, 3));
    EXPECT_EQ(v - 1, Vector(-0.5f, -2, 1));
    EXPECT_EQ(2 * v, v * 2);
    // x cross y gives +z, the same right-handed sense that the rotations use.
    EXPECT_EQ(Vorel::Cross(Vector(1, 0, 0), Vector(0, 1, 0)), Vector(0, 0, 1));
}

} // namespace
