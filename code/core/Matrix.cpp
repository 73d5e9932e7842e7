/*
 * Implements the arithmetic of the twelve-float affine transform: determinant, inverse, product,
 * comparison and printing. The code works directly on the flat element order and handles the
 * implicit fourth column by hand, so a change of layout would touch each formula.
 */
#include "core/Matrix.h"

#include <ostream>

namespace Vorel {

float Matrix::Determinant() const {
    const float* m = m_;
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// For L = 2I and t = (4, 0, 0) the determinant is 8, a0 is 4 and t0 is -16, so the inverse scales
// by 0.5 and translates by -2.
Matrix Matrix::operator!() const {
    const float* m = m_;
    // Adjugate of L: the transposed cofactors.
    const float a0 = m[4] * m[8] - m[5] * m[7];
    const float a1 = m[2] * m[7] - m[1] * m[8];
    const float a2 = m[1] * m[5] - m[2] * m[4];
    const float a3 = m[5] * m[6] - m[3] * m[8];
    const float a4 = m[0] * m[8] - m[2] * m[6];
    const float a5 = m[2] * m[3] - m[0] * m[5];
    const float a6 = m[3] * m[7] - m[4] * m[6];
    const float a7 = m[1] * m[6] - m[0] * m[7];
    const float a8 = m[0] * m[4] - m[1] * m[3];
    const float invDet = 1.0f / (m[0] * a0 + m[1] * a3 + m[2] * a6);
    // The translation row's cofactors of the 4x4 form are -t * adj(L).
    const float t0 = -(m[9] * a0 + m[10] * a3 + m[11] * a6);
    const float t1 = -(m[9] * a1 + m[10] * a4 + m[11] * a7);
    const float t2 = -(m[9] * a2 + m[10] * a5 + m[11] * a8);
    return Matrix(a0 * invDet, a1 * invDet, a2 * invDet, a3 * invDet, a4 * invDet, a5 * invDet,
                  a6 * invDet, a7 * invDet, a8 * invDet, t0 * invDet, t1 * invDet, t2 * invDet);
}

// Sums into a separate result because the old elements are read throughout and b may be this same
// matrix.
Matrix& Matrix::operator*=(const Matrix& b) {
    Matrix result(0.0f);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                result.m_[3 * i + k] += m_[3 * i + j] * b.m_[3 * j + k];
    // Only the translation row has a 1 in the implicit fourth column, so only it picks up b's
    // translation: (1, 0, 0) times a scale of 2 with translation (0, 0, 5) gives (2, 0, 5).
    for (int k = 0; k < 3; ++k)
        result.m_[9 + k] += b.m_[9 + k];
    return *this = result;
}

Matrix operator*(const Matrix& a, const Matrix& b) {
    Matrix result(a);
    return result *= b;
}

// Exact comparison without tolerance: a matrix holding a NaN is unequal even to itself.
bool operator==(const Matrix& a, const Matrix& b) {
    for (int i = 0; i < 12; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

std::ostream& operator<<(std::ostream& out, const Matrix& m) {
    out << "Matrix(";
    for (int i = 0; i < 12; ++i)
        out << (i ? "," : "") << m[i];
    return out << ')';
}

} // namespace Vorel
