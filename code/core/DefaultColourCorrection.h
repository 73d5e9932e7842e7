/*
 * Fills the ColourCorrectionManager interface for use without gamma: float colours come back as
 * given, alpha included, and only the 8-bit overload calls a conversion.
 */
#pragma once

#include "core/ColourCorrectionManager.h"

namespace Vorel {
namespace ColourCorrection {

// No correction: colours pass through unchanged.
class DefaultColourCorrection : public ColourCorrectionManager {
public:
    Colour LinearToDeviceColour(const Colour& c) const override { return c; }
    Colour LinearToBitmapOutColour(const Colour& c) const override { return c; }
    Colour BitmapInToLinearColour(const Colour& c) const override { return c; }
    Colour BitmapInToLinearColour(const Colour8& c) const override;
    Colour ReverseBitmapIn(const Colour& c) const override { return c; }
    // Both gammas are 1, the exponent that changes nothing, to agree with the conversions above.
    float GetBitmapInputGamma() const override { return 1.0f; }
    float GetDeviceGamma() const override { return 1.0f; }
    bool operator==(const ColourCorrectionManager& other) const override;
};

} // namespace ColourCorrection
} // namespace Vorel
