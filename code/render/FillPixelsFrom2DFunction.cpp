/*
 * Evaluates a colour function at each point of a grid, passes the results through the shared
 * colour manager and appends them to the caller's vector as packed 32-bit words.
 */
#include "render/FillPixelsFrom2DFunction.h"

#include "core/ColourCorrectionManager.h"
#include "core/Globals.h"

namespace Vorel {

namespace {

// Clamped in float before converting: a NaN or out-of-range float-to-int conversion is undefined.
std::uint32_t PackChannel(float value) {
    const float scaled = value * 256.0f;
    // Negated so that NaN, which fails the comparison, leaves here with zero and the negatives.
    if (!(scaled > 0.0f))
        return 0;
    // 1.0 scales to 256, whose ninth bit would spill into the next channel's byte; 0.5 gives 128.
    if (scaled >= 255.0f)
        return 255;
    return std::uint32_t(scaled);
}

} // namespace

std::uint32_t PackDisplayPixel(const Colour& deviceColour) {
    return PackChannel(deviceColour.r) | PackChannel(deviceColour.g) << 8 |
           PackChannel(deviceColour.b) << 16 | PackChannel(deviceColour.a) << 24;
}

void FillPixelsFrom2DFunction(
    std::vector<std::uint32_t>& pixels, std::uint64_t width, std::uint64_t height,
    const std::function<Colour(std::uint64_t x, std::uint64_t y)>& colourAt) {
    const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
    const ColourCorrection::ColourCorrectionManager& manager = Globals::GetColourManager(lock);
    // Counts the pixels already held, so the appends below need no reallocation.
    pixels.reserve(pixels.size() + width * height);
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            pixels.push_back(PackDisplayPixel(manager.LinearToDeviceColour(colourAt(x, y))));
}

} // namespace Vorel
