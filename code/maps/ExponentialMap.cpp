#include "maps/ExponentialMap.h"

#include <algorithm>
#include <cmath>

namespace Vorel {

namespace {

// A base of 0 under a negative power is infinite: such a channel reads 0, like the other
// channels a map cannot give.
float Channel(float gain, float base, float input, float exponent) {
    const float value = gain * std::pow(base, input * exponent);
    return std::isinf(value) ? 0.0f : value;
}

} // namespace

ExponentialMap::ExponentialMap(const Interface::Maps::Exponential& map, const SceneNodeMap&)
    : MultiMap(map), parameters_(map) {}

Colour ExponentialMap::operator()(const ShadingContext& context) const {
    // The input counts whatever its amount.
    const ColourMap2D* input = SlotMap(0);
    const Colour c = input ? (*input)(context) : Colour(1, 1, 1, 0);
    const float gain = parameters_.gain;
    const float base = std::max(0.0f, parameters_.base);
    const float exponent = parameters_.exponent;
    return Colour(Channel(gain, base, c.r, exponent), Channel(gain, base, c.g, exponent),
                  Channel(gain, base, c.b, exponent), c.a);
}

SceneChangeInvalidation ExponentialMap::ReplaceNodeWith(SceneNode* other) {
    ExponentialMap* same = SameKind(*this, other);
    if (!same)
        return ColourMap2D::ReplaceNodeWith(other);
    SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
    change += CompareAndSwap(parameters_.gain, same->parameters_.gain, FullRetrace);
    change += CompareAndSwap(parameters_.base, same->parameters_.base, FullRetrace);
    change += CompareAndSwap(parameters_.exponent, same->parameters_.exponent, FullRetrace);
    return ReportChange(change);
}

} // namespace Vorel
