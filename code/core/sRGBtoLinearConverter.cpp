/*
 * Converts single channels between sRGB and linear, and fills the 256-entry tables by evaluating a
 * curve at i / 255.
 */
#include "core/sRGBtoLinearConverter.h"

#include <cmath>

namespace Vorel {
namespace ColourCorrection {

// The linear piece also takes negative input, keeping it away from pow, which would return NaN.
float ChannelLinearTosRGB(float x) {
    if (x <= 0.0031308f)
        return 12.92f * x;
    return 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

float ChannelsRGBToLinear(float x) {
    if (x <= 0.04045f)
        return x / 12.92f;
    return std::pow((x + 0.055f) / 1.055f, 2.4f);
}

sRGBtoLinearConverter::sRGBtoLinearConverter() {
    for (unsigned i = 0; i < table_.size(); ++i)
        table_[i] = ChannelsRGBToLinear(static_cast<float>(i) / 255.0f);
}

sRGBtoLinearConverter::sRGBtoLinearConverter(float power) {
    for (unsigned i = 0; i < table_.size(); ++i)
        table_[i] = std::pow(static_cast<float>(i) / 255.0f, power);
}

} // namespace ColourCorrection
} // namespace Vorel
