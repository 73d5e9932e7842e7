/*
 * Accumulates grey as a single float while still accepting full colours as operands. Colours,
 * other grey values and plain floats all act on the same stored number, and CreateColour spreads
 * that number over red, green and blue again.
 */
#pragma once

#include "core/Colour.h"

namespace Vorel {

// The grey slot of a render-element set: one float. A Colour contributes its red channel.
class R32Colour {
public:
    constexpr R32Colour() : v_(0) {}
    constexpr explicit R32Colour(float v) : v_(v) {}

    R32Colour& operator=(float v) {
        v_ = v;
        return *this;
    }
    // Green and blue are dropped here for good: assigning (0.2, 0.5, 0.9) and calling CreateColour
    // gives (0.2, 0.2, 0.2, 1).
    R32Colour& operator=(const Colour& c) {
        v_ = c.r;
        return *this;
    }

    R32Colour& operator+=(const Colour& c) {
        v_ += c.r;
        return *this;
    }
    R32Colour& operator-=(const Colour& c) {
        v_ -= c.r;
        return *this;
    }
    R32Colour& operator*=(const Colour& c) {
        v_ *= c.r;
        return *this;
    }
    R32Colour& operator+=(const R32Colour& c) {
        v_ += c.v_;
        return *this;
    }
    R32Colour& operator-=(const R32Colour& c) {
        v_ -= c.v_;
        return *this;
    }
    R32Colour& operator*=(const R32Colour& c) {
        v_ *= c.v_;
        return *this;
    }
    R32Colour& operator*=(float s) {
        v_ *= s;
        return *this;
    }
    R32Colour& operator/=(float s) {
        v_ /= s;
        return *this;
    }

    Colour CreateColour() const { return {v_, v_, v_, 1.0f}; }
    float GetValue() const { return v_; }

private:
    float v_;
};

// A virtual method or a second field would break this size.
static_assert(sizeof(R32Colour) == sizeof(float), "a grey slot is one float");

} // namespace Vorel
