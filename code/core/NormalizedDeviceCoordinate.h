#pragma once

#include "core/Pixel.h"

#include <cassert>
#include <cstdint>

namespace Vorel {

// u grows to the right and v upwards over the image, both in [0, 1]: v = 1 is the top edge,
// while pixel rows count from the top.
struct NormalizedDeviceCoordinate {
    float u = 0;
    float v = 0;

    constexpr NormalizedDeviceCoordinate() = default;
    constexpr NormalizedDeviceCoordinate(float u_, float v_) : u(u_), v(v_) {}
};

// The pixel's centre.
NormalizedDeviceCoordinate PixelToNormalizedDeviceCoordinates(const Pixel::Position& p,
                                                              std::uint64_t width,
                                                              std::uint64_t height);

// The caller keeps u and v in [0, 1), which keeps the pixel inside the image. Inline: a pass's
// attach finds every sample's pixel three times over (FrameBufferBench, Attach).
inline Pixel::Position NormalizedDeviceCoordinatesToPixel(const NormalizedDeviceCoordinate& c,
                                                          std::uint64_t width,
                                                          std::uint64_t height) {
    assert(c.u >= 0.0f && c.u < 1.0f && c.v >= 0.0f && c.v < 1.0f);
    const auto column = std::uint64_t(float(width) * c.u);
    const auto rowFromBottom = std::uint64_t(float(height) * c.v);
    return {column, height - rowFromBottom - 1};
}

} // namespace Vorel
