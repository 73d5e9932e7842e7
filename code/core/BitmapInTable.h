#pragma once

#include "core/Colour.h"
#include "core/Colour8.h"

#include <array>

namespace Vorel {

namespace ColourCorrection {
class ColourCorrectionManager;
}

// A colour manager's decoding of 8-bit texels, taken once per manager as one table per channel,
// so that texel reads on every worker convert without the manager's lock or a virtual call.
// Every manager decodes each channel on its own, which is what lets a table stand for it.
class BitmapInTable {
public:
    explicit BitmapInTable(const ColourCorrection::ColourCorrectionManager& manager);

    Colour Convert(Colour8 texel) const {
        return Colour(red_[texel.word >> 24], green_[(texel.word >> 16) & 0xFF],
                      blue_[(texel.word >> 8) & 0xFF], alpha_[texel.word & 0xFF]);
    }

private:
    std::array<float, 256> red_;
    std::array<float, 256> green_;
    std::array<float, 256> blue_;
    std::array<float, 256> alpha_;
};

} // namespace Vorel
