/*
 * Small float value types, of which only Vector2 has arithmetic; Point2 can be compared but not
 * added or scaled, and Vector4 only holds its four values. The binary operators take one operand
 * by value and apply the compound operator to that copy, so the component arithmetic stands in one
 * place and the caller's operands are unchanged.
 */
#pragma once

// Image-plane positions, 2D samples and offsets, and the element of four-value pixel grids.

namespace Vorel {

class Point2 {
public:
    float x, y;

    constexpr Point2() : x(0), y(0) {}
    constexpr Point2(float x_, float y_) : x(x_), y(y_) {}
};

class Vector2 {
public:
    float x, y;

    constexpr Vector2() : x(0), y(0) {}
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

    Vector2& operator+=(const Vector2& v) {
        x += v.x;
        y += v.y;
        return *this;
    }
    Vector2& operator-=(const Vector2& v) {
        x -= v.x;
        y -= v.y;
        return *this;
    }
    Vector2& operator*=(float s) {
        x *= s;
        y *= s;
        return *this;
    }
    // s must not be 0: nothing tests for it, and a component would become infinite or NaN.
    Vector2& operator/=(float s) {
        x /= s;
        y /= s;
        return *this;
    }
};

class Vector4 {
public:
    float x, y, z, w;

    constexpr Vector4() : x(0), y(0), z(0), w(0) {}
    constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};

// An added member or virtual function changes the size and stops the build here.
static_assert(sizeof(Point2) == 2 * sizeof(float), "Point2 must stay two packed floats");
static_assert(sizeof(Vector2) == 2 * sizeof(float), "Vector2 must stay two packed floats");
static_assert(sizeof(Vector4) == 4 * sizeof(float), "Vector4 must stay four packed floats");

inline Vector2 operator+(Vector2 a, const Vector2& b) {
    return a += b;
}
inline Vector2 operator-(Vector2 a, const Vector2& b) {
    return a -= b;
}
inline Vector2 operator*(Vector2 v, float s) {
    return v *= s;
}
inline Vector2 operator*(float s, Vector2 v) {
    return v *= s;
}
inline Vector2 operator/(Vector2 v, float s) {
    return v /= s;
}

// Exact comparison without tolerance: 0 equals -0, and a vector holding a NaN is unequal even to
// itself.
inline bool operator==(const Vector2& a, const Vector2& b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const Vector2& a, const Vector2& b) {
    return !(a == b);
}
inline bool operator==(const Point2& a, const Point2& b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const Point2& a, const Point2& b) {
    return !(a == b);
}

} // namespace Vorel
