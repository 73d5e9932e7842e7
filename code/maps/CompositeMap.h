#pragma once

#include "maps/MapHolder.h"

#include <cstdint>
#include <vector>

namespace Vorel {

namespace Interface::Maps {
class Composite;
}

enum class CompositeBlendMode : std::int32_t {
    Normal = 0,
    Average,
    Add,
    Subtract,
    Darken,
    Multiply,
    ColourBurn,
    LinearBurn,
    Lighten,
    Screen,
    ColourDodge,
    LinearDodge,
    DoubleMultiply,
    Brighten,
    Overlay,
    SoftLight,
    HardLight,
    PinLight,
    HardMix,
    Difference,
    Exclusion,
    Hue,
    Saturation,
    HueAndSaturation,
    Value,
    Power,
};

// Up to sixteen layers, composited bottom to top over transparent black with the separable
// blend modes of the W3C "Compositing and Blending" note: layer i is the map in slot 2i, masked
// by the mono channel of the map in slot 2i + 1, at its opacity (percent) and blend mode. The
// result is premultiplied. A layer without an opacity and a mode, or whose opacity is not
// finite, is skipped; a blend channel that is not finite is 0; unknown modes blend black.
class CompositeMap : public MultiMap<32> {
public:
    CompositeMap(const Interface::Maps::Composite& map, const SceneNodeMap& nodes);

    Colour operator()(const ShadingContext& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

    // The blend of straight colours b (below) and s (the layer), red, green and blue.
    static Colour Blend(std::int32_t mode, const Colour& b, const Colour& s);

private:
    std::vector<std::int32_t> blendModes_;
    std::vector<float> opacities_;
};

} // namespace Vorel
