#pragma once

namespace Vorel {

class Colour;

// Hue is a fraction of the full circle in [0, 1), not degrees.
class ColourHSL {
public:
    float hue, saturation, lightness;

    constexpr ColourHSL(float h, float s, float l) : hue(h), saturation(s), lightness(l) {}
    explicit ColourHSL(const Colour& c);
};

} // namespace Vorel
