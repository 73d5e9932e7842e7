#pragma once

#include <cstddef>

namespace Vorel {

class ColourHSV;
class ColourHSL;

// A linear, unbounded RGBA colour: nothing clamps on construction or arithmetic. The arithmetic
// acts on red, green and blue only; the result keeps the left operand's alpha, which carries
// coverage through the shading sums.
class Colour {
public:
    float r, g, b, a;

    constexpr Colour() : r(0), g(0), b(0), a(1) {}
    constexpr explicit Colour(float v) : r(v), g(v), b(v), a(1) {}
    constexpr Colour(float red, float green, float blue, float alpha)
        : r(red), g(green), b(blue), a(alpha) {}
    explicit Colour(const ColourHSV& hsv);
    explicit Colour(const ColourHSL& hsl);

    Colour& operator+=(const Colour& c) {
        r += c.r;
        g += c.g;
        b += c.b;
        return *this;
    }
    Colour& operator-=(const Colour& c) {
        r -= c.r;
        g -= c.g;
        b -= c.b;
        return *this;
    }
    Colour& operator*=(const Colour& c) {
        r *= c.r;
        g *= c.g;
        b *= c.b;
        return *this;
    }
    Colour& operator/=(const Colour& c) {
        r /= c.r;
        g /= c.g;
        b /= c.b;
        return *this;
    }
    Colour& operator+=(float s) {
        r += s;
        g += s;
        b += s;
        return *this;
    }
    Colour& operator-=(float s) {
        r -= s;
        g -= s;
        b -= s;
        return *this;
    }
    Colour& operator*=(float s) {
        r *= s;
        g *= s;
        b *= s;
        return *this;
    }
    Colour& operator/=(float s) {
        r /= s;
        g /= s;
        b /= s;
        return *this;
    }
};

static_assert(sizeof(Colour) == 4 * sizeof(float), "Colour must stay four packed floats");

inline Colour operator+(Colour x, const Colour& y) {
    return x += y;
}
inline Colour operator-(Colour x, const Colour& y) {
    return x -= y;
}
inline Colour operator*(Colour x, const Colour& y) {
    return x *= y;
}
inline Colour operator/(Colour x, const Colour& y) {
    return x /= y;
}
inline Colour operator+(Colour x, float s) {
    return x += s;
}
inline Colour operator-(Colour x, float s) {
    return x -= s;
}
inline Colour operator*(Colour x, float s) {
    return x *= s;
}
inline Colour operator/(Colour x, float s) {
    return x /= s;
}

// Equality looks at all four channels; the order is lexicographic in red, green, blue, alpha,
// which is enough for sorted containers.
inline bool operator==(const Colour& x, const Colour& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}
inline bool operator<(const Colour& x, const Colour& y) {
    if (x.r != y.r)
        return x.r < y.r;
    if (x.g != y.g)
        return x.g < y.g;
    if (x.b != y.b)
        return x.b < y.b;
    return x.a < y.a;
}
inline bool operator!=(const Colour& x, const Colour& y) {
    return !(x == y);
}
inline bool operator>(const Colour& x, const Colour& y) {
    return y < x;
}
inline bool operator<=(const Colour& x, const Colour& y) {
    return !(y < x);
}
inline bool operator>=(const Colour& x, const Colour& y) {
    return !(x < y);
}

std::size_t hash_value(const Colour& c);

} // namespace Vorel
