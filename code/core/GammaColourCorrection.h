#pragma once

#include "core/ColourCorrectionManager.h"
#include "core/sRGBtoLinearConverter.h"

namespace Vorel {
namespace ColourCorrection {

// Power-law correction with separate gammas for the display, for bitmaps read and for files
// written. Colours are clamped first, so a negative or NaN channel never reaches pow.
class GammaColourCorrection : public ColourCorrectionManager {
public:
    GammaColourCorrection(float deviceGamma, float bitmapInputGamma, float bitmapOutputGamma);

    Colour LinearToDeviceColour(const Colour& c) const override;
    Colour LinearToBitmapOutColour(const Colour& c) const override;
    Colour BitmapInToLinearColour(const Colour& c) const override;
    Colour BitmapInToLinearColour(const Colour8& c) const override;
    Colour ReverseBitmapIn(const Colour& c) const override;
    float GetBitmapInputGamma() const override { return bitmapInputGamma_; }
    float GetDeviceGamma() const override { return deviceGamma_; }
    float GetBitmapOutputGamma() const { return bitmapOutputGamma_; }
    bool operator==(const ColourCorrectionManager& other) const override;

private:
    float deviceGamma_;
    float bitmapInputGamma_;
    float bitmapOutputGamma_;
    sRGBtoLinearConverter inputTable_;
};

// Red, green and blue to [0, largest finite float], alpha to [0, 1]; NaN becomes the upper bound.
Colour ClampColour(const Colour& c);

} // namespace ColourCorrection
} // namespace Vorel
