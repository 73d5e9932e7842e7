#pragma once

#include "core/Colour.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Vorel {

// One display pixel: red in the low byte, then green, blue and alpha. Each channel is scaled by
// 256, truncated and held to 0..255; NaN packs as 0.
std::uint32_t PackDisplayPixel(const Colour& deviceColour);

// Appends width x height display pixels, row by row, each the colour manager's device colour of
// colourAt(x, y). Holds the colour-manager lock throughout. An empty colourAt throws
// std::bad_function_call.
void FillPixelsFrom2DFunction(
    std::vector<std::uint32_t>& pixels, std::uint64_t width, std::uint64_t height,
    const std::function<Colour(std::uint64_t x, std::uint64_t y)>& colourAt);

} // namespace Vorel
