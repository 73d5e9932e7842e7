#pragma once

#include "maps/MapHolder.h"

#include <cstdint>

namespace Vorel {

namespace Interface::Maps {
class Noise;
}

// Blends two colours, or the maps in slots 0 and 1, by gradient noise over the lookup's (u, v)
// divided by the size: plain, fractal or turbulent, cut by a low and a high threshold with soft
// edges as wide as the footprint. The map's own offset, scale, rotation, tiling and UV noise are
// not applied. Alpha is the low end's.
class NoiseMap : public MultiMap<2> {
public:
    // Size, phase, thresholds and levels that are not finite take the protocol's defaults.
    NoiseMap(const Interface::Maps::Noise& map, const SceneNodeMap& nodes);

    Colour operator()(const ShadingContext& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

    // The soft edge's width for a lookup, at most 0.4 (also when it is not finite).
    float CalculateSmoothWidth(const UVWParameter& p) const;
    // The noise value at texture coordinates already divided by the size.
    float NoiseValue(float x, float y) const;
    // How far towards the high end a noise value d lies, for an edge width e.
    float BlendFactor(float d, float e) const;

private:
    Colour colour1_;
    Colour colour2_;
    float phase_;
    float size_;
    float thresholdLow_;
    float thresholdHigh_;
    float levels_;
    std::int32_t noiseType_;
};

} // namespace Vorel
