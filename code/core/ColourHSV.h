#pragma once

namespace Vorel {

class Colour;

// Hue is a fraction of the full circle in [0, 1), not degrees.
class ColourHSV {
public:
    float hue, saturation, value;

    constexpr ColourHSV(float h, float s, float v) : hue(h), saturation(s), value(v) {}
    explicit ColourHSV(const Colour& c);
};

} // namespace Vorel
