/*
 * Checks products, inverses, determinants and the text form of a matrix of 12 floats. The first
 * nine are the linear part row by row and the last three the translation, and points act as row
 * vectors, so the left operand of a product applies first. Simple cases are compared exactly;
 * inverses use a tolerance.
 */
#include "core/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using Vorel::Matrix;

// The tolerance is absolute and the same for all 12 elements, so it suits values near 1 better
// than very large ones.
void ExpectNear(const Matrix& actual, const Matrix& expected, float tolerance) {
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

const Matrix Identity(1.0f);

// Invertible matrices with mixed scale, shear, rotation and translation.
const Matrix Invertibles[] = {
    Matrix(2, 0, 0, 0, 4, 0, 0, 0, 0.5f, 1, 2, 3),
    Matrix(1, 2, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1),
    Matrix(0, 1, 0, -1, 0, 0, 0, 0, 1, -5, 7, 0.25f),
    Matrix(3, -1, 2, 0.5f, 4, -2, 1, 1, 5, 10, -20, 30),
    Matrix(1e-3f, 0, 0, 0, 1e3f, 0, 0, 0, 1, 0, 0, 0),
};

TEST(Matrix, ConstructorFromOneFloat) {
    const Matrix scaled(2.5f);
    // Indices 0, 4 and 8 are the diagonal of the linear part; the translation at 9 to 11 must stay
    // 0.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(scaled[i], (i == 0 || i == 4 || i == 8) ? 2.5f : 0.0f) << "element " << i;
}

TEST(Matrix, IdentityIsNeutralOnBothSides) {
    for (const Matrix& m : Invertibles) {
        EXPECT_EQ(Identity * m, m);
        EXPECT_EQ(m * Identity, m);
    }
}

TEST(Matrix, ProductAppliesLeftOperandFirst) {
    // A moves by (1, 2, 3), B doubles: A*B moves then doubles, B*A doubles then moves.
    const Matrix a(1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3);
    const Matrix b(2.0f);
    // The move (1, 2, 3) is doubled to (2, 4, 6) when it comes first and stays as it is when it
    // follows the doubling.
    EXPECT_EQ(a * b, Matrix(2, 0, 0, 0, 2, 0, 0, 0, 2, 2, 4, 6));
    EXPECT_EQ(b * a, Matrix(2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3));

    // Non-commuting linear parts: a shear along x then a swap of x and y.
    const Matrix shear(1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0);
    const Matrix swap(0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0);
    EXPECT_EQ(shear * swap, Matrix(0, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0));
    EXPECT_EQ(swap * shear, Matrix(1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0));

    Matrix compound = a;
    compound *= b;
    EXPECT_EQ(compound, a * b);
}

TEST(Matrix, InverseOfKnownMatrices) {
    // Worked by hand: L^-1, then t' = -t * L^-1.
    ExpectNear(!Invertibles[0], Matrix(0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 2, -0.5f, -0.5f, -6), 1e-6f);
    ExpectNear(!Invertibles[1], Matrix(1, -2, 0, 0, 1, 0, 0, 0, 1, -1, 1, -1), 1e-6f);
}

TEST(Matrix, TimesInverseIsIdentity) {
    for (const Matrix& m : Invertibles) {
        SCOPED_TRACE(::testing::Message() << m);
        // Both orders are tried, since an error in the inverse translation could show up
        // differently in each.
        ExpectNear(m * !m, Identity, 1e-5f);
        ExpectNear(!m * m, Identity, 1e-5f);
    }
}

TEST(Matrix, SingularInverseIsNotFiniteAndDoesNotThrow) {
    // One matrix is all zeros; in the other the second row is twice the first.
    const Matrix singulars[] = {Matrix(0.0f), Matrix(1, 2, 3, 2, 4, 6, 0, 0, 1, 1, 1, 1)};
    for (const Matrix& m : singulars) {
        SCOPED_TRACE(::testing::Message() << m);
        EXPECT_EQ(m.Determinant(), 0.0f);
        Matrix inverse;
        EXPECT_NO_THROW(inverse = !m);
        // One infinite or NaN element is enough, as which elements are affected depends on the
        // matrix.
        bool hasNonFinite = false;
        for (int i = 0; i < 12; ++i)
            hasNonFinite |= !std::isfinite(inverse[i]);
        EXPECT_TRUE(hasNonFinite);
    }
}

TEST(Matrix, DeterminantIgnoresTranslation) {
    EXPECT_EQ(Matrix(2, 0, 0, 0, 3, 0, 0, 0, 4, 9, 9, 9).Determinant(), 24.0f);
    EXPECT_EQ(Matrix(0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0).Determinant(), -1.0f);
    // Expanding along the first row: 3 * 22 + 1 * 4.5 + 2 * -3.5 = 63.5.
    EXPECT_NEAR(Invertibles[3].Determinant(), 63.5f, 1e-5f);
}

TEST(Matrix, TextForm) {
    std::ostringstream text;
    text << Identity;
    EXPECT_EQ(text.str(), "Matrix(1,0,0,0,1,0,0,0,1,0,0,0)");
    std::ostringstream mixed;
    // Default stream formatting keeps six significant digits, so a million is printed as 1e+06.
    mixed << Matrix(0.5f, -2, 0, 0, 1, 0, 0, 0, 1, 1e6f, 0, 3);
    EXPECT_EQ(mixed.str(), "Matrix(0.5,-2,0,0,1,0,0,0,1,1e+06,0,3)");
}

} // namespace
