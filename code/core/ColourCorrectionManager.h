#pragma once

#include "core/Colour.h"
#include "core/Colour8.h"

namespace Vorel {
namespace ColourCorrection {

// Converts between linear colour and the colours of the display, of image files written and of
// bitmaps read. Managers are immutable: the process replaces its manager as a whole.
class ColourCorrectionManager {
public:
    virtual ~ColourCorrectionManager() = default;

    virtual Colour LinearToDeviceColour(const Colour& c) const = 0;
    virtual Colour LinearToBitmapOutColour(const Colour& c) const = 0;
    virtual Colour BitmapInToLinearColour(const Colour& c) const = 0;
    virtual Colour BitmapInToLinearColour(const Colour8& c) const = 0;
    virtual Colour ReverseBitmapIn(const Colour& c) const = 0;
    virtual float GetBitmapInputGamma() const = 0;
    virtual float GetDeviceGamma() const = 0;
    virtual bool operator==(const ColourCorrectionManager& other) const = 0;

    Colour sRGBToLinear(const Colour& c) const;
    Colour LinearTosRGB(const Colour& c) const;
};

} // namespace ColourCorrection
} // namespace Vorel
