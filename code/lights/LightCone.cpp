#include "lights/LightCone.h"

#include "core/Pi.h"
#include "core/Rotation.h"
#include "core/Transform.h"

#include <algorithm>
#include <cmath>

namespace Vorel {

// Constants, not static initialisers: other static objects may read them before this file's
// initialisers would have run.
constexpr LightCone LightCone::emptyCone{Vector(0, 0, 0), 0.0f};
constexpr LightCone LightCone::fullCone{Vector(0, 0, 0), Pi};

namespace {

// atan2 rather than acos of the dot product: acos cannot tell angles within 3e-4 of 0 or pi
// apart in single precision, and a cone united with its opposite then misses its own edge.
float AngleBetween(const Vector& a, const Vector& b) {
    return std::atan2(Length(Cross(a, b)), Dot(a, b));
}

Vector NormalizedOrZero(const Vector& v) {
    return (v.x == 0 && v.y == 0 && v.z == 0) ? v : Normalize(v);
}

bool AllBelow(const Vector& v, float limit) {
    return std::fabs(v.x) < limit && std::fabs(v.y) < limit && std::fabs(v.z) < limit;
}

// A direction perpendicular to a, built from its smallest-magnitude component.
Vector Perpendicular(const Vector& a) {
    const float ax = std::fabs(a.x), ay = std::fabs(a.y), az = std::fabs(a.z);
    if (ax <= ay && ax <= az)
        return Vector(0, -a.z, a.y);
    if (ay <= az)
        return Vector(-a.z, 0, a.x);
    return Vector(-a.y, a.x, 0);
}

} // namespace

LightCone::LightCone(const Vector& d) : axis(NormalizedOrZero(d)), halfAngle(0.0f) {}

bool LightCone::hasInside(const Vector& v, float toleranceRadians) const {
    const float cosine = std::min(1.0f, Dot(axis, v / Length(v)));
    return std::acos(cosine) <= toleranceRadians + halfAngle;
}

LightCone LightCone::unite(const LightCone& b) const {
    const LightCone& a = *this;
    if (a.halfAngle >= Pi || b.halfAngle >= Pi)
        return fullCone;
    if (a.IsEmpty())
        return b;
    if (b.IsEmpty())
        return a;
    if (a.axis == b.axis)
        return LightCone(NormalizedOrZero(a.axis), std::max(a.halfAngle, b.halfAngle));

    const float theta = AngleBetween(a.axis, b.axis);
    const float c = (a.halfAngle + b.halfAngle + theta) / 2;
    if (c >= Pi)
        return fullCone;
    if (a.halfAngle >= c)
        return a;
    if (b.halfAngle >= c)
        return b;
    if (AllBelow(a.axis - b.axis, 1e-5f))
        return LightCone(NormalizedOrZero(a.axis), 2 * c);

    Vector k = Cross(a.axis, b.axis);
    Vector m = a.axis + b.axis;
    if (AllBelow(m, 1e-5f)) {
        m = Perpendicular(a.axis);
        k = Cross(a.axis, m);
    }
    k = Normalize(k);
    m = Normalize(m);
    // Turn the bisector towards the wider cone, so that the axis lies c - a.halfAngle from a's
    // axis on the great circle through both.
    if (a.halfAngle != b.halfAngle) {
        const Rotation turn(k, (b.halfAngle - a.halfAngle) / 2);
        m = TransformDetail::ApplyToVector(m, turn.GetMatrix());
    }
    return LightCone(Normalize(m), c);
}

float LightCone::UnitedHalfAngle(const LightCone& b) const {
    const LightCone& a = *this;
    if (a.halfAngle >= Pi || b.halfAngle >= Pi)
        return fullCone.halfAngle;
    if (a.IsEmpty())
        return b.halfAngle;
    if (b.IsEmpty())
        return a.halfAngle;
    if (a.axis == b.axis)
        return std::max(a.halfAngle, b.halfAngle);
    const float c = (a.halfAngle + b.halfAngle + AngleBetween(a.axis, b.axis)) / 2;
    if (c >= Pi)
        return fullCone.halfAngle;
    if (a.halfAngle >= c)
        return a.halfAngle;
    if (b.halfAngle >= c)
        return b.halfAngle;
    if (AllBelow(a.axis - b.axis, 1e-5f))
        return 2 * c;
    return c;
}

float LightCone::difference(const LightCone& b) const {
    const LightCone& a = *this;
    if (a.IsEmpty())
        return Pi - b.halfAngle;
    if (b.IsEmpty())
        return a.halfAngle;
    if (a.halfAngle >= Pi)
        return Pi;
    if (b.halfAngle >= Pi)
        return a.halfAngle;
    const float theta = AngleBetween(a.axis, b.axis);
    return std::max(a.halfAngle, (theta + a.halfAngle - b.halfAngle) / 2);
}

bool LightCone::IsFull() const {
    return halfAngle >= Pi;
}

float LightCone::difference(const Normal& normal) const {
    const Vector n = NormalizedOrZero(AsVector(normal));
    if (IsEmpty())
        return Pi;
    if (n.x == 0 && n.y == 0 && n.z == 0)
        return halfAngle;
    if (IsFull())
        return Pi;
    return std::max(halfAngle, (AngleBetween(axis, n) + halfAngle) / 2);
}

} // namespace Vorel
