/*
 * Keeps directions, positions, surface normals and texture coordinates as separate types, so that
 * a meaningless mix, such as the sum of two points, does not compile. The compound operators work
 * in place, and most free operators take their left value as a copy and hand it to them. Lengths,
 * normalising and distances all rest on Dot, so they share its single-precision range. Changing
 * between the types takes a named function or an explicit constructor.
 */
#pragma once

#include <cmath>
#include <cstddef>
#include <iosfwd>

// The 3-component geometric values. Points, vectors and normals are row vectors: a transform
// multiplies them from the right (see Transform.h). Each is exactly three floats so that arrays of
// them are arrays of floats; the static_asserts below hold that promise.

namespace Vorel {

class Vector {
public:
    float x, y, z;

    // Constant-initialised through the constexpr constructor, so other static initialisers may
    // read it.
    static const Vector zeroVector;

    constexpr Vector() : x(0), y(0), z(0) {}
    constexpr Vector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    // The index is not checked: callers pass 0, 1 or 2.
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    // Any index but 0 and 1 lands on z, so a wrong one silently changes z instead of writing past
    // the object.
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }

    Vector& operator+=(const Vector& v) {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    Vector& operator-=(const Vector& v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    // Shifts each component, not the length: (1, 2, 3) += 1 gives (2, 3, 4).
    Vector& operator+=(float s) {
        x += s;
        y += s;
        z += s;
        return *this;
    }
    Vector& operator-=(float s) {
        x -= s;
        y -= s;
        z -= s;
        return *this;
    }
    Vector& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    // There is no test for zero: dividing by it gives infinities, or NaN where the component is
    // zero too.
    Vector& operator/=(float s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }

    Vector operator-() const { return Vector(-x, -y, -z); }
};

// Only a Vector can be added to or taken from a position. There is no scaling, so code that
// averages points goes through AsVector and AsPoint.
class Point {
public:
    float x, y, z;

    static const Point zeroPoint;

    constexpr Point() : x(0), y(0), z(0) {}
    constexpr Point(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }

    Point& operator+=(const Vector& v) {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    Point& operator-=(const Vector& v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
};

// Apart from Vector because a transform treats it differently: it goes through the inverse
// transpose. Nothing here keeps it at unit length; sums and scaling leave it as they find it.
class Normal {
public:
    float x, y, z;

    static const Normal zeroNormal;

    constexpr Normal() : x(0), y(0), z(0) {}
    constexpr Normal(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    // Explicit, so that a direction does not turn into a normal unnoticed and then follow the
    // other transform rule. The length is kept as it is.
    constexpr explicit Normal(const Vector& v) : x(v.x), y(v.y), z(v.z) {}

    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }

    Normal& operator+=(const Normal& n) {
        x += n.x;
        y += n.y;
        z += n.z;
        return *this;
    }
    Normal& operator-=(const Normal& n) {
        x -= n.x;
        y -= n.y;
        z -= n.z;
        return *this;
    }
    Normal& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Normal& operator/=(float s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }

    Normal operator-() const { return Normal(-x, -y, -z); }
};

// A texture coordinate: u, v and a third value that projective mappings use as a weight.
class Coord {
public:
    float u, v, w;

    static const Coord zeroCoord;

    constexpr Coord() : u(0), v(0), w(0) {}
    constexpr Coord(float u_, float v_, float w_) : u(u_), v(v_), w(w_) {}
};

// Adding a member or a virtual function to one of these types fails here, before code that reads
// arrays of them as floats goes wrong.
static_assert(sizeof(Vector) == 3 * sizeof(float), "Vector must stay three packed floats");
static_assert(sizeof(Point) == 3 * sizeof(float), "Point must stay three packed floats");
static_assert(sizeof(Normal) == 3 * sizeof(float), "Normal must stay three packed floats");
static_assert(sizeof(Coord) == 3 * sizeof(float), "Coord must stay three packed floats");

inline Vector operator+(Vector a, const Vector& b) {
    return a += b;
}
inline Vector operator-(Vector a, const Vector& b) {
    return a -= b;
}
inline Vector operator+(Vector v, float s) {
    return v += s;
}
// Only the sum and the product accept the scalar on the left; s - v and s / v have no overload.
inline Vector operator+(float s, Vector v) {
    return v += s;
}
inline Vector operator-(Vector v, float s) {
    return v -= s;
}
inline Vector operator*(Vector v, float s) {
    return v *= s;
}
inline Vector operator*(float s, Vector v) {
    return v *= s;
}
inline Vector operator/(Vector v, float s) {
    return v /= s;
}

inline Point operator+(Point p, const Vector& v) {
    return p += v;
}
inline Point operator+(const Vector& v, Point p) {
    return p += v;
}
inline Point operator-(Point p, const Vector& v) {
    return p -= v;
}
// The displacement from b to a: (4, 0, 0) - (1, 0, 0) is (3, 0, 0), and b + (a - b) leads back to
// a up to rounding.
inline Vector operator-(const Point& a, const Point& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

inline Normal operator+(Normal a, const Normal& b) {
    return a += b;
}
inline Normal operator-(Normal a, const Normal& b) {
    return a -= b;
}
inline Normal operator*(Normal n, float s) {
    return n *= s;
}
inline Normal operator*(float s, Normal n) {
    return n *= s;
}
inline Normal operator/(Normal n, float s) {
    return n /= s;
}

// Exact, with no tolerance: 0 equals -0, and a value with a NaN component differs even from
// itself.
inline bool operator==(const Vector& a, const Vector& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const Vector& a, const Vector& b) {
    return !(a == b);
}
inline bool operator==(const Point& a, const Point& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const Point& a, const Point& b) {
    return !(a == b);
}
inline bool operator==(const Normal& a, const Normal& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const Normal& a, const Normal& b) {
    return !(a == b);
}
inline bool operator==(const Coord& a, const Coord& b) {
    return a.u == b.u && a.v == b.v && a.w == b.w;
}
inline bool operator!=(const Coord& a, const Coord& b) {
    return !(a == b);
}

inline Vector AsVector(const Normal& n) {
    return {n.x, n.y, n.z};
}
inline Vector AsVector(const Point& p) {
    return {p.x, p.y, p.z};
}
inline Point AsPoint(const Vector& v) {
    return {v.x, v.y, v.z};
}

inline float Dot(const Vector& a, const Vector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// The mixed forms spare callers a conversion. The result is the cosine of the angle only when both
// arguments have unit length.
inline float Dot(const Normal& a, const Vector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline float Dot(const Vector& a, const Normal& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline float Dot(const Normal& a, const Normal& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Order matters: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping them flips the sign.
// Parallel inputs give zero, which cannot be normalised.
inline Vector Cross(const Vector& a, const Vector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Enough for comparing lengths, without the square root. The squares overflow early: a component
// of 1e20 already gives infinity.
inline float LengthSquared(const Vector& v) {
    return Dot(v, v);
}
inline float Length(const Vector& v) {
    return std::sqrt(LengthSquared(v));
}
inline float LengthSquared(const Normal& n) {
    return Dot(n, n);
}
inline float Length(const Normal& n) {
    return std::sqrt(LengthSquared(n));
}
inline float Distance(const Point& a, const Point& b) {
    return Length(a - b);
}

// A zero-length input gives NaN components; callers that can meet one test with isfinite.
inline Vector Normalize(const Vector& v) {
    // Extreme lengths fail too: (1e20, 0, 0) has infinite length and comes out as zero, which
    // isfinite accepts, while (1e-23, 0, 0) has length 0 and comes out infinite in x.
    return v / Length(v);
}
inline Normal Normalize(const Normal& n) {
    return n / Length(n);
}

// Taken per component, so the result may equal neither input: (1, 5, 2) and (3, 4, 2) give (1, 4,
// 2). fmin and fmax prefer a number to a NaN, so one bad value does not spoil a running bound.
inline Vector Min(const Vector& a, const Vector& b) {
    return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)};
}
inline Vector Max(const Vector& a, const Vector& b) {
    return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)};
}
inline Point Min(const Point& a, const Point& b) {
    return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)};
}
inline Point Max(const Point& a, const Point& b) {
    return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)};
}

// One NaN or infinite component makes the whole value fail.
inline bool isfinite(const Vector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
inline bool isfinite(const Point& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}
inline bool isfinite(const Normal& n) {
    return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z);
}
inline bool isfinite(const Coord& c) {
    return std::isfinite(c.u) && std::isfinite(c.v) && std::isfinite(c.w);
}

// The threshold on |(B - A) x (B - C)|^2 is absolute (5e-24), so tiny triangles count as
// colinear whatever their shape; mesh code relies on that to drop slivers.
bool AreColinear(const Point& a, const Point& b, const Point& c);

// boost::hash finds these by argument-dependent lookup, so they must stay in the namespace of
// their types. Normal has none.
std::size_t hash_value(const Vector& v);
std::size_t hash_value(const Point& p);
std::size_t hash_value(const Coord& c);

// With a stream's default precision the printed text is rounded, so it does not restore the exact
// floats.
std::ostream& operator<<(std::ostream& out, const Vector& v);
std::ostream& operator<<(std::ostream& out, const Point& p);
std::ostream& operator<<(std::ostream& out, const Normal& n);
std::ostream& operator<<(std::ostream& out, const Coord& c);

} // namespace Vorel
