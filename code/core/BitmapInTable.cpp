/*
 * Fills the four tables by decoding each byte value from 0 to 255 once, placed in all four
 * channels of one texel.
 */
#include "core/BitmapInTable.h"

#include "core/ColourCorrectionManager.h"

#include <cstdint>

namespace Vorel {

BitmapInTable::BitmapInTable(const ColourCorrection::ColourCorrectionManager& manager) {
    for (unsigned i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        const Colour c = manager.BitmapInToLinearColour(Colour8(v, v, v, v));
        red_[i] = c.r;
        green_[i] = c.g;
        blue_[i] = c.b;
        alpha_[i] = c.a;
    }
}

} // namespace Vorel
