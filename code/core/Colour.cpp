/*
 * Converts linear RGB colours to and from the two hue-based forms and hashes them. Hue is a
 * fraction of one turn throughout: the conversions to RGB wrap it through HueFraction, and those
 * from RGB bring a full turn back to 0. Alpha does not survive a round trip, because neither hue
 * form stores it and the way back sets 1.
 */
#include "core/Colour.h"

#include "core/ColourHSL.h"
#include "core/ColourHSV.h"

#include <boost/container_hash/hash.hpp>

#include <cmath>

namespace Vorel {

namespace {

// floor, not trunc: a negative hue wraps onto the circle instead of leaving [0, 1).
float HueFraction(float hue) {
    return hue - std::floor(hue);
}

// Follows one channel round the circle: up from p to q in the first sixth, level at q until one
// half, down to p by two thirds. Each wrap moves x by a single turn, which is enough for a hue
// fraction shifted by a third.
float HslChannel(float p, float q, float x) {
    if (x < 0.0f)
        x += 1.0f;
    if (x > 1.0f)
        x -= 1.0f;
    if (x < 1.0f / 6.0f)
        return p + (q - p) * 6.0f * x;
    if (x < 0.5f)
        return q;
    if (x < 2.0f / 3.0f)
        return p + (q - p) * (2.0f / 3.0f - x) * 6.0f;
    return p;
}

} // namespace

Colour::Colour(const ColourHSV& hsv) : a(1) {
    const float h6 = 6.0f * HueFraction(hsv.hue);
    // A fraction just below 1 can round h6 up to 6, and a NaN hue has no sector: both start the
    // circle again rather than convert an out-of-range float to int.
    const bool isInRange = h6 < 6.0f;
    const int sector = isInRange ? int(h6) : 0;
    const float t = isInRange ? h6 - float(sector) : 0.0f;
    const float v = hsv.value;
    const float s = hsv.saturation;
    const float p = v * (1.0f - s);
    // Across a sector q falls from v to p while u rises from p to v. Hue 0.5 gives sector 3 and t
    // = 0, so q = v and the colour is cyan.
    const float q = v * (1.0f - t * s);
    const float u = v * (1.0f - (1.0f - t) * s);
    switch (sector) {
    case 0:
        r = v, g = u, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = u;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = u, g = p, b = v;
        break;
    default:
        r = v, g = p, b = q;
        break;
    }
}

Colour::Colour(const ColourHSL& hsl) : a(1) {
    const float l = hsl.lightness;
    const float s = hsl.saturation;
    if (s == 0.0f) {
        r = g = b = l;
        return;
    }
    // q is the largest and p the smallest channel, with l midway: l = 0.25 and s = 1 give q = 0.5
    // and p = 0.
    const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
    const float p = 2.0f * l - q;
    const float f = HueFraction(hsl.hue);
    r = HslChannel(p, q, f + 1.0f / 3.0f);
    g = HslChannel(p, q, f);
    b = HslChannel(p, q, f - 1.0f / 3.0f);
}

ColourHSV::ColourHSV(const Colour& c) : hue(0), saturation(0), value(0) {
    const float max = std::fmax(c.r, std::fmax(c.g, c.b));
    const float min = std::fmin(c.r, std::fmin(c.g, c.b));
    value = max;
    // Grey has no hue, and d would be a zero divisor below.
    if (max == min)
        return;
    const float d = max - min;
    saturation = d / max;
    // These are 0 for the largest channel and 1 for the smallest. Orange (1, 0.5, 0) has gc = 0.5,
    // so h = 0.5 and the hue is 1/12.
    const float rc = (max - c.r) / d;
    const float gc = (max - c.g) / d;
    const float bc = (max - c.b) / d;
    float h;
    if (c.r == max)
        h = c.g == min ? 5.0f + bc : 1.0f - gc;
    else if (c.g == max)
        h = c.b == min ? 1.0f + rc : 3.0f - bc;
    else
        h = c.r == min ? 3.0f + gc : 5.0f - rc;
    hue = h / 6.0f;
    // Pure red lands on 6/6; hue stays in [0, 1).
    if (hue >= 1.0f)
        hue = 0.0f;
}

ColourHSL::ColourHSL(const Colour& c) : hue(0), saturation(0), lightness(0) {
    const float max = std::fmax(c.r, std::fmax(c.g, c.b));
    const float min = std::fmin(c.r, std::fmin(c.g, c.b));
    lightness = (max + min) / 2.0f;
    if (max == min)
        return;
    const float d = max - min;
    const float s = lightness > 0.5f ? d / (2.0f - max - min) : d / (max + min);
    // Unbounded channels can push s out of range: (3, 1, 1) gives 2 / -2 = -1, stored as 0.
    saturation = std::fmin(std::fmax(s, 0.0f), 1.0f);
    float h;
    // The added 6 keeps hues between magenta and red positive: (1, 0, 0.5) gives -0.5 + 6 = 5.5.
    if (c.r == max)
        h = (c.g - c.b) / d + (c.b > c.g ? 6.0f : 0.0f);
    else if (c.g == max)
        h = (c.b - c.r) / d + 2.0f;
    else
        h = (c.r - c.g) / d + 4.0f;
    hue = h / 6.0f;
    if (hue >= 1.0f)
        hue = 0.0f;
}

// Alpha is mixed in too, matching operator==, which compares all four channels.
std::size_t hash_value(const Colour& c) {
    std::size_t seed = 0;
    boost::hash_combine(seed, c.r);
    boost::hash_combine(seed, c.g);
    boost::hash_combine(seed, c.b);
    boost::hash_combine(seed, c.a);
    return seed;
}

} // namespace Vorel
