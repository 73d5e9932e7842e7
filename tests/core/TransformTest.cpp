/*
 * Checks transforms and their Rotation, Scaling and Translation forms under the row-vector
 * convention: a value times a transform goes forward, and a value divided by it goes back through
 * the inverse matrix. Products therefore apply from left to right. Points, vectors and normals
 * each follow their own rule, so they are tested apart. Results that pass through rounding are
 * compared within a tolerance, the others exactly.
 */
#include "core/Transform.h"
#include "core/Rotation.h"
#include "core/Scaling.h"
#include "core/Translation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Vorel::Matrix;
using Vorel::Normal;
using Vorel::Point;
using Vorel::Rotation;
using Vorel::Scaling;
using Vorel::Transform;
using Vorel::Translation;
using Vorel::Vector;

// As a float this is not exactly a quarter turn: its cosine is about -4e-8 rather than 0, which is
// why the rotated results need a tolerance.
const float HalfPi = 1.57079632679f;

void ExpectNear(const Vector& actual, const Vector& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Subtracting the zero point turns both into vectors, so the overload above does the comparing.
void ExpectNear(const Point& actual, const Point& expected, float tolerance) {
    ExpectNear(actual - Point::zeroPoint, expected - Point::zeroPoint, tolerance);
}

void ExpectNear(const Matrix& actual, const Matrix& expected, float tolerance) {
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

TEST(Rotation, QuarterTurnsAreRightHanded) {
    struct Case {
        const char* name;
        Vector axis, in, out;
    };
    const Case cases[] = {{"+x about +z", {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
                          {"+y about +x", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                          {"+z about +y", {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
                          {"+y about -z", {0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    // Each row is run both ways, so a forward matrix and an inverse that disagree on the turn's
    // direction can't both pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rotation r(c.axis, HalfPi);
        ExpectNear(c.in * r, c.out, 1e-6f);
        ExpectNear(c.out / r, c.in, 1e-6f);
    }
}

TEST(Rotation, OppositeAngleUndoesIt) {
    const Vector axis = Vorel::Normalize(Vector(1, -2, 0.5f));
    const Rotation forward(axis, 0.7f);
    const Rotation back(axis, -0.7f);
    ExpectNear((forward * back).GetMatrix(), Matrix(1.0f), 1e-6f);
    // Exact, unlike the product above: negating the angle must give the very elements of the
    // stored inverse, with no rounding between them.
    EXPECT_EQ(forward.GetInverseMatrix(), back.GetMatrix());
}

TEST(Rotation, FromRowsSendsAxesToRows) {
    const Vector a = Vorel::Normalize(Vector(1, 1, 0));
    const Vector b = Vorel::Normalize(Vector(-1, 1, 0));
    const Vector c(0, 0, 1);
    const Rotation r(a, b, c);
    // A unit axis picks out one row unchanged, so exact comparison holds. The rows must be
    // orthonormal for the division below to lead back to the axes.
    EXPECT_EQ(Vector(1, 0, 0) * r, a);
    EXPECT_EQ(Vector(0, 1, 0) * r, b);
    EXPECT_EQ(Vector(0, 0, 1) * r, c);
    ExpectNear(a / r, Vector(1, 0, 0), 1e-6f);
    ExpectNear((r.GetMatrix() * r.GetInverseMatrix()), Matrix(1.0f), 1e-6f);
}

TEST(Transform, ProductOrder) {
    const Translation a(1, 0, 0);
    const Rotation b(Vector(0, 0, 1), HalfPi);
    // With a first, the origin moves to (1, 0, 0) and the quarter turn takes it to (0, 1, 0). With
    // b first, the turn leaves the origin where it is and only the move shows.
    ExpectNear(Point(0, 0, 0) * (a * b), Point(0, 1, 0), 1e-6f);
    ExpectNear(Point(0, 0, 0) * (b * a), Point(1, 0, 0), 1e-6f);

    // Compound assignment appends on the right, so b applies after a, and the inverse has to be
    // updated along with the matrix.
    Transform compound = a;
    compound *= b;
    EXPECT_EQ(compound.GetMatrix(), (a * b).GetMatrix());
    EXPECT_EQ(compound.GetInverseMatrix(), (a * b).GetInverseMatrix());
}

TEST(Transform, CompositeInverseUndoesForward) {
    const Transform t = Scaling(2, 0.5f, 3) * Rotation(Vorel::Normalize(Vector(1, 1, 1)), 1.1f) *
                        Translation(Vector(4, -5, 6));
    ExpectNear(t.GetMatrix() * t.GetInverseMatrix(), Matrix(1.0f), 1e-5f);
    const Point p(0.3f, -7, 2);
    ExpectNear((p * t) / t, p, 1e-5f);
    const Vector v(1, 2, -3);
    ExpectNear((v * t) / t, v, 1e-5f);
}

TEST(Transform, FromMatrixComputesInverse) {
    const Matrix m(2, 0, 0, 0, 4, 0, 0, 0, 0.5f, 1, 2, 3);
    const Transform t(m);
    EXPECT_EQ(t.GetMatrix(), m);
    // Goes back first and then forward, so an inverse that doesn't match m shows as a shifted
    // point.
    ExpectNear(Point(1, 2, 3) / t * t, Point(1, 2, 3), 1e-6f);
}

TEST(Transform, TranslationMovesPointsNotVectors) {
    const Translation t(Vector(1, 2, 3));
    EXPECT_EQ(Vector(4, 5, 6) * t, Vector(4, 5, 6));
    EXPECT_EQ(Vector(4, 5, 6) / t, Vector(4, 5, 6));
    EXPECT_EQ(Point(4, 5, 6) * t, Point(5, 7, 9));
    EXPECT_EQ(Point(4, 5, 6) / t, Point(3, 3, 3));
    // Putting the transform on the left doesn't switch to the inverse or to a column convention;
    // both orders mean the same.
    EXPECT_EQ(t * Point(4, 5, 6), Point(4, 5, 6) * t);
}

TEST(Transform, NormalsStayPerpendicularUnderNonUniformScale) {
    // The plane x = y has normal (1, -1, 0) and contains the direction (1, 1, 0); scaling x by 2
    // turns the direction into (2, 1, 0), which a naively scaled normal (2, -1, 0) misses.
    const Transform t = Scaling(2, 1, 1) * Rotation(Vector(0, 0, 1), 0.3f);
    const Vector tangent = Vector(1, 1, 0) * t;
    // The inverse scale gives (0.5, -1, 0), whose dot product with (2, 1, 0) is 1 - 1 = 0, and the
    // rotation turns both alike. The result is not normalized, so dividing by t below gets (1, -1,
    // 0) back at its own length.
    const Normal normal = Normal(1, -1, 0) * t;
    EXPECT_NEAR(Vorel::Dot(normal, tangent), 0.0f, 1e-6f);
    EXPECT_EQ(t * Normal(1, -1, 0), normal);
    ExpectNear(Vorel::AsVector(normal / t), Vector(1, -1, 0), 1e-6f);
}

TEST(Transform, NormalByScalingUsesInverseTranspose) {
    const Scaling s(2, 4, 0.5f);
    // Normals are divided by the factors, 1/2, 1/4 and 1/0.5, and the inverse multiplies by them.
    // The factors are powers of two, so nothing rounds.
    EXPECT_EQ(Normal(1, 1, 1) * s, Normal(0.5f, 0.25f, 2));
    EXPECT_EQ(Normal(1, 1, 1) / s, Normal(2, 4, 0.5f));
}

TEST(Transform, IdentityAndZeroScale) {
    EXPECT_EQ(Transform::identity.GetMatrix(), Matrix(1.0f));
    EXPECT_EQ(Transform::identity.GetInverseMatrix(), Matrix(1.0f));
    EXPECT_EQ(Transform().GetMatrix(), Matrix(1.0f));
    // A zero factor is accepted and its reciprocal becomes infinite, so such a transform has no
    // usable inverse.
    EXPECT_TRUE(std::isinf(Scaling(0, 1, 1).GetInverseMatrix()[0]));
}

} // namespace
