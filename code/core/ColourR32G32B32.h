/*
 * Holds and accumulates colours whose alpha is of no interest. Full colours come in through
 * assignment and the compound operators, which read only red, green and blue, and leave through
 * CreateColour or Max with alpha 1. Nothing clamps, so sums may exceed 1 and differences may turn
 * negative.
 */
#pragma once

#include "core/Colour.h"

namespace Vorel {

// The RGB slot of a render-element set: a colour without alpha, three floats.
class ColourR32G32B32 {
public:
    // Starts at black, so a slot can be summed into with += straight away.
    constexpr ColourR32G32B32() : r_(0), g_(0), b_(0) {}
    constexpr ColourR32G32B32(float red, float green, float blue) : r_(red), g_(green), b_(blue) {}

    ColourR32G32B32& operator=(const Colour& c) {
        r_ = c.r;
        g_ = c.g;
        b_ = c.b;
        return *this;
    }
    // Sets the three channels alike, so assigning 0 clears the slot.
    ColourR32G32B32& operator=(float v) {
        r_ = g_ = b_ = v;
        return *this;
    }

    ColourR32G32B32& operator+=(const Colour& c) {
        r_ += c.r;
        g_ += c.g;
        b_ += c.b;
        return *this;
    }
    ColourR32G32B32& operator-=(const Colour& c) {
        r_ -= c.r;
        g_ -= c.g;
        b_ -= c.b;
        return *this;
    }
    // There is no conversion from Colour to this class, so full colours need their own overloads
    // beside the slot versions.
    ColourR32G32B32& operator*=(const Colour& c) {
        r_ *= c.r;
        g_ *= c.g;
        b_ *= c.b;
        return *this;
    }
    ColourR32G32B32& operator+=(const ColourR32G32B32& c) {
        r_ += c.r_;
        g_ += c.g_;
        b_ += c.b_;
        return *this;
    }
    ColourR32G32B32& operator-=(const ColourR32G32B32& c) {
        r_ -= c.r_;
        g_ -= c.g_;
        b_ -= c.b_;
        return *this;
    }
    ColourR32G32B32& operator*=(const ColourR32G32B32& c) {
        r_ *= c.r_;
        g_ *= c.g_;
        b_ *= c.b_;
        return *this;
    }
    ColourR32G32B32& operator*=(float s) {
        r_ *= s;
        g_ *= s;
        b_ *= s;
        return *this;
    }
    // Divides without a zero check: s = 0 leaves infinities or NaN in the channels.
    ColourR32G32B32& operator/=(float s) {
        r_ /= s;
        g_ /= s;
        b_ /= s;
        return *this;
    }

    Colour CreateColour() const { return {r_, g_, b_, 1.0f}; }
    float R() const { return r_; }
    float G() const { return g_; }
    float B() const { return b_; }

private:
    float r_, g_, b_;
};

// Another data member or a virtual method would break this size.
static_assert(sizeof(ColourR32G32B32) == 3 * sizeof(float), "an RGB slot is three floats");

// Channel by channel; a tie keeps the first argument's value (visible only with -0 and NaN).
inline Colour Max(const ColourR32G32B32& x, const ColourR32G32B32& y) {
    // Comparisons with NaN are false, so a NaN on either side selects y's channel.
    return {x.R() >= y.R() ? x.R() : y.R(), x.G() >= y.G() ? x.G() : y.G(),
            x.B() >= y.B() ? x.B() : y.B(), 1.0f};
}

} // namespace Vorel
