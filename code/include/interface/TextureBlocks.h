#pragma once

#include "interface/Serialize.h"

#include <cstdint>
#include <vector>

// The bitmap texture's crop or placement and its output adjustments.

namespace Vorel {

class BitmapCropPlacementInfo {
public:
    bool cropEnabled = false;
    // 0 crop, 1 place; other modes leave the coordinates as they are.
    std::uint32_t cropMode = 0;
    float cropU = 0;
    // Measured from the top, on 1 - v.
    float cropV = 0;
    float cropWidth = 0;
    float cropHeight = 0;
    bool cropFlag = false;
    float cropValue = 0;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, cropEnabled, cropMode, cropU, cropV, cropWidth, cropHeight, cropFlag,
                     cropValue);
    }
};

// Applied by the texture map in the order curve, level, offset, amount, invert, clamp, alpha
// from RGB.
class OutputModifier {
public:
    bool invert = false;
    bool clamp = false;
    bool alphaFromRGB = false;
    bool useCurve = false;
    // Use curveR, curveG, curveB rather than curveMono for every channel.
    bool perChannelCurve = false;
    float outputAmount = 1;
    float rgbOffset = 0;
    float rgbLevel = 1;
    float bumpAmount = 1;
    std::vector<float> curveR;
    std::vector<float> curveG;
    std::vector<float> curveB;
    std::vector<float> curveMono;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, invert, clamp, alphaFromRGB, useCurve, perChannelCurve, outputAmount,
                     rgbOffset, rgbLevel, bumpAmount, curveR, curveG, curveB, curveMono);
    }
};

} // namespace Vorel
