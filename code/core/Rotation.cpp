#include "core/Rotation.h"

#include <cmath>

namespace Vorel {

namespace {

Matrix Rows(const Vector& a, const Vector& b, const Vector& c) {
    return Matrix(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, 0, 0, 0);
}

Matrix Columns(const Vector& a, const Vector& b, const Vector& c) {
    return Matrix(a.x, b.x, c.x, a.y, b.y, c.y, a.z, b.z, c.z, 0, 0, 0);
}

// Rodrigues' formula for row vectors: L[i][j] = (1 - c) ai aj + c dij + s E[i][j], with E the
// cross-product matrix laid out so that p * L turns p counter-clockwise about the axis.
Matrix AxisAngle(const Vector& axis, float cosAngle, float sinAngle) {
    const float a[3] = {axis.x, axis.y, axis.z};
    const float e[3][3] = {{0, a[2], -a[1]}, {-a[2], 0, a[0]}, {a[1], -a[0], 0}};
    Matrix m(0.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] =
                (1.0f - cosAngle) * a[i] * a[j] + (i == j ? cosAngle : 0.0f) + sinAngle * e[i][j];
    return m;
}

} // namespace

Rotation::Rotation(const Vector& a, const Vector& b, const Vector& c)
    : Transform(Rows(a, b, c), Columns(a, b, c)) {}

Rotation::Rotation(const Vector& axis, float angleRadians)
    : Transform(AxisAngle(axis, std::cos(angleRadians), std::sin(angleRadians)),
                AxisAngle(axis, std::cos(angleRadians), -std::sin(angleRadians))) {}

} // namespace Vorel
