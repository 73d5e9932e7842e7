#pragma once

#include "core/Colour.h"

#include <cstdint>

namespace Vorel {

// The packed texel of 8-bit textures: red in bits 24-31, green 16-23, blue 8-15, alpha 0-7.
// FreeImage keeps 32-bit pixels as blue, green, red, alpha bytes, so loaders pass the bytes
// one by one rather than reinterpret the pixel as a word.
class Colour8 {
public:
    std::uint32_t word;

    constexpr Colour8() : word(0) {}
    constexpr explicit Colour8(std::uint32_t packed) : word(packed) {}
    constexpr Colour8(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha)
        : word(std::uint32_t(red) << 24 | std::uint32_t(green) << 16 | std::uint32_t(blue) << 8 |
               std::uint32_t(alpha)) {}
};

static_assert(sizeof(Colour8) == 4, "Colour8 must stay one word");

inline Colour GetColourFromColour8(Colour8 c) {
    return {float((c.word >> 24) & 0xFF) / 255.0f, float((c.word >> 16) & 0xFF) / 255.0f,
            float((c.word >> 8) & 0xFF) / 255.0f, float(c.word & 0xFF) / 255.0f};
}

} // namespace Vorel
