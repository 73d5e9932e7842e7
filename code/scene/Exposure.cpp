/*
 * Maps sample colours to displayed ones and holds the settings the mappers are made from. A
 * scaling mapper takes k = e^(exposure + offset) when it is made, so each setter stores its value
 * first and then has the mapper replaced.
 */
#include "scene/Exposure.h"

#include "core/ColourHSV.h"

#include <cmath>

namespace Vorel {

Colour SimpleToneMapper::operator()(const Colour& c) const {
    const float inverse = 1.0f / exposureScale;
    return Colour(c.r * inverse, c.g * inverse, c.b * inverse, c.a);
}

Colour BetterToneMapper::operator()(const Colour& c) const {
    if (c.r == 0.0f && c.g == 0.0f && c.b == 0.0f)
        return Colour(0, 0, 0, c.a);
    ColourHSV hsv(c);
    // With k = 1, a value of 1 becomes 0.5 and a value of 3 becomes 0.75.
    hsv.value = hsv.value / (exposureScale + hsv.value);
    return Colour(hsv);
}

Exposure::Exposure() : toneMapper(std::make_shared<IdentityToneMapper>()) {}

void Exposure::SetToneMapper(ToneMapperType type) {
    const float scale = std::exp(exposure + exposureOffset);
    switch (type) {
    case ToneMapperType::Identity:
        toneMapper = std::make_shared<IdentityToneMapper>();
        break;
    case ToneMapperType::Simple:
        toneMapper = std::make_shared<SimpleToneMapper>(scale);
        break;
    case ToneMapperType::Better:
        toneMapper = std::make_shared<BetterToneMapper>(scale);
        break;
    }
}

void Exposure::SetExposure(float e) {
    if (e == exposure)
        return;
    exposure = e;
    RebuildScalingMapper();
}

void Exposure::SetExposureOffset(float offset) {
    exposureOffset = offset;
    RebuildScalingMapper();
}

void Exposure::RebuildScalingMapper() {
    // Under the identity mapper a new value is only stored; the next SetToneMapper call reads it.
    const ToneMapperType type = GetToneMapperType();
    if (type == ToneMapperType::Simple || type == ToneMapperType::Better)
        SetToneMapper(type);
}

} // namespace Vorel
