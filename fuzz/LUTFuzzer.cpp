// LUT text as the colour options load it: read from a file, then used for display colours and
// bitmap texels.

#include "core/Colour.h"
#include "core/Colour8.h"
#include "core/LUTColourCorrection.h"

#include "FuzzFolder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Vorel;
    // Outside the try block, so that a failure to write the input is not taken for a rejected LUT.
    const std::filesystem::path path = KorvaneFuzz::WriteInput("input.lut", data, size);
    // Text that is no valid LUT is an ordinary outcome; an exception of another type escapes and
    // ends the run.
    try {
        const ColourCorrection::LUTColourCorrection lut(path.wstring());
        // Volatile, so that the compiler cannot drop the conversions as unused.
        volatile float sum = 0;
        // Includes values beyond 0 to 1 on both sides; 7 also makes green -6.
        for (const float value : {-1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 7.0f}) {
            const Colour device = lut.LinearToDeviceColour(Colour(value, 1.0f - value, value, 1.0f));
            sum = sum + device.r + device.g + device.b;
        }
        for (const int value : {0, 1, 128, 255}) {
            const auto v = std::uint8_t(value);
            const Colour linear = lut.BitmapInToLinearColour(Colour8(v, 255 - v, v, 255));
            sum = sum + linear.r + linear.g + linear.b;
        }
    } catch (const ColourCorrection::LutLoadError&) {
    }
    return 0;
}
