#pragma once

#include <array>

namespace Vorel {
namespace ColourCorrection {

// The sRGB transfer functions of IEC 61966-2-1, one channel at a time.
float ChannelLinearTosRGB(float x);
float ChannelsRGBToLinear(float x);

// A 256-entry table from an 8-bit channel to linear.
class sRGBtoLinearConverter {
public:
    // The sRGB curve.
    sRGBtoLinearConverter();
    // A plain power law (i / 255)^power.
    explicit sRGBtoLinearConverter(float power);

    float Convert(unsigned index) const { return table_[index]; }

private:
    std::array<float, 256> table_;
};

} // namespace ColourCorrection
} // namespace Vorel
