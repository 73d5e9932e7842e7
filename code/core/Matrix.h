#pragma once

#include <iosfwd>

namespace Vorel {

// An affine transform for row vectors: p' = p * L + t. Elements 0-8 are the linear part L row by
// row (element 3r + c is L[r][c]), elements 9-11 the translation row t; the fourth column of the
// 4x4 form is implicitly (0, 0, 0, 1). A * B applies A first.
class Matrix {
public:
    // s on the diagonal of L, zero elsewhere: Matrix(1) is the identity, Matrix(0) all zeros.
    constexpr explicit Matrix(float s = 1.0f) : m_{s, 0, 0, 0, s, 0, 0, 0, s, 0, 0, 0} {}
    constexpr Matrix(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7,
                     float m8, float m9, float m10, float m11)
        : m_{m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11} {}

    float operator[](int i) const { return m_[i]; }
    float& operator[](int i) { return m_[i]; }
    float operator()(int row, int column) const { return m_[3 * row + column]; }

    // The determinant of L; the translation takes no part.
    float Determinant() const;

    // Does not test for a singular L: the result then holds infinities or NaNs, and callers that
    // can meet one check Determinant or the result themselves.
    Matrix operator!() const;

    Matrix& operator*=(const Matrix& b);

private:
    float m_[12];
};

static_assert(sizeof(Matrix) == 12 * sizeof(float), "Matrix must stay twelve packed floats");

Matrix operator*(const Matrix& a, const Matrix& b);

bool operator==(const Matrix& a, const Matrix& b);
inline bool operator!=(const Matrix& a, const Matrix& b) {
    return !(a == b);
}

std::ostream& operator<<(std::ostream& out, const Matrix& m);

} // namespace Vorel
