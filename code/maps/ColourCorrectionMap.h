#pragma once

#include "maps/MapHolder.h"

#include <cstdint>
#include <optional>

namespace Vorel {

namespace Interface::Maps {
class ColourCorrectionMap;
}

// One exposure curve: offset + range * (gain * x / range) ^ (1 / gamma), the gain by the map's
// exposure mode. exposure is stored as a fraction (the wire sends percent).
struct ExposureParam {
    float exposure = 0;
    float gamma = 0;
    float range = 0;
    float offset = 0;
};

bool operator==(const ExposureParam& a, const ExposureParam& b);

// Corrects one colour (the map in its slot, at any amount, else a fixed colour): channels
// rearranged, hue shifted, saturation added, hue pulled towards a tint in HSL, then lightness by
// brightness and contrast or by exposure curves, and the result clamped to [0, 1] (NaN to 1).
class ColourCorrectionMap : public MultiMap<1> {
public:
    ColourCorrectionMap(const Interface::Maps::ColourCorrectionMap& map, const SceneNodeMap& nodes);

    Colour operator()(const ShadingContext& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

    Colour Correct(const Colour& x) const;
    Colour StandardLightnessModel(const Colour& c) const;
    Colour AdvancedLightnessModel(const Colour& c) const;

private:
    float Curve(const ExposureParam& p, float x) const;

    Colour colour_;
    std::int32_t redChannel_;
    std::int32_t greenChannel_;
    std::int32_t blueChannel_;
    std::int32_t alphaChannel_;
    float hueShift_;
    float saturation_;
    Colour tint_;
    float tintAmount_;
    std::int32_t lightnessMode_;
    float brightness_;
    float contrast_;
    std::int32_t exposureMode_;
    ExposureParam allChannels_;
    std::optional<ExposureParam> red_;
    std::optional<ExposureParam> green_;
    std::optional<ExposureParam> blue_;
    float exposureBase_;
};

} // namespace Vorel
