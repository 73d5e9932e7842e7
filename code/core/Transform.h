#pragma once

#include "core/Matrix.h"
#include "core/Vector.h"

namespace Vorel {

// A matrix kept with its inverse, so that rays, points and normals move into object space
// without inverting a matrix per use. A * B applies A first.
class Transform {
public:
    static const Transform identity;

    constexpr Transform() : forward_(1.0f), inverse_(1.0f) {}
    // Inverts m once; a singular m leaves non-finite elements in the inverse, as Matrix says.
    explicit Transform(const Matrix& m) : forward_(m), inverse_(!m) {}
    // The caller vouches that inverse is the inverse of forward.
    constexpr Transform(const Matrix& forward, const Matrix& inverse)
        : forward_(forward), inverse_(inverse) {}

    const Matrix& GetMatrix() const { return forward_; }
    const Matrix& GetInverseMatrix() const { return inverse_; }

    Transform& operator*=(const Transform& b) {
        forward_ *= b.forward_;
        inverse_ = b.inverse_ * inverse_;
        return *this;
    }

private:
    Matrix forward_;
    Matrix inverse_;
};

inline Transform operator*(Transform a, const Transform& b) {
    return a *= b;
}

namespace TransformDetail {

inline Point ApplyToPoint(const Point& p, const Matrix& m) {
    return {p.x * m[0] + p.y * m[3] + p.z * m[6] + m[9],
            p.x * m[1] + p.y * m[4] + p.z * m[7] + m[10],
            p.x * m[2] + p.y * m[5] + p.z * m[8] + m[11]};
}

inline Vector ApplyToVector(const Vector& v, const Matrix& m) {
    return {v.x * m[0] + v.y * m[3] + v.z * m[6], v.x * m[1] + v.y * m[4] + v.z * m[7],
            v.x * m[2] + v.y * m[5] + v.z * m[8]};
}

// n * transpose(L): normals go through the inverse transpose to stay perpendicular to surfaces.
inline Normal ApplyTransposedToNormal(const Normal& n, const Matrix& m) {
    return {m[0] * n.x + m[1] * n.y + m[2] * n.z, m[3] * n.x + m[4] * n.y + m[5] * n.z,
            m[6] * n.x + m[7] * n.y + m[8] * n.z};
}

} // namespace TransformDetail

inline Vector& operator*=(Vector& v, const Transform& t) {
    return v = TransformDetail::ApplyToVector(v, t.GetMatrix());
}
inline Vector& operator/=(Vector& v, const Transform& t) {
    return v = TransformDetail::ApplyToVector(v, t.GetInverseMatrix());
}
inline Point& operator*=(Point& p, const Transform& t) {
    return p = TransformDetail::ApplyToPoint(p, t.GetMatrix());
}
inline Point& operator/=(Point& p, const Transform& t) {
    return p = TransformDetail::ApplyToPoint(p, t.GetInverseMatrix());
}
// Not normalised: callers that need a unit normal normalise after.
inline Normal& operator*=(Normal& n, const Transform& t) {
    return n = TransformDetail::ApplyTransposedToNormal(n, t.GetInverseMatrix());
}
inline Normal& operator/=(Normal& n, const Transform& t) {
    return n = TransformDetail::ApplyTransposedToNormal(n, t.GetMatrix());
}

inline Vector operator*(Vector v, const Transform& t) {
    return v *= t;
}
inline Vector operator*(const Transform& t, Vector v) {
    return v *= t;
}
inline Vector operator/(Vector v, const Transform& t) {
    return v /= t;
}
inline Point operator*(Point p, const Transform& t) {
    return p *= t;
}
inline Point operator*(const Transform& t, Point p) {
    return p *= t;
}
inline Point operator/(Point p, const Transform& t) {
    return p /= t;
}
inline Normal operator*(Normal n, const Transform& t) {
    return n *= t;
}
inline Normal operator*(const Transform& t, Normal n) {
    return n *= t;
}
inline Normal operator/(Normal n, const Transform& t) {
    return n /= t;
}

} // namespace Vorel
