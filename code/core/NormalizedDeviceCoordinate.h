#pragma once

#include "core/Pixel.h"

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

// The caller keeps u and v in [0, 1), which keeps the pixel inside the image.
Pixel::Position NormalizedDeviceCoordinatesToPixel(const NormalizedDeviceCoordinate& c,
                                                   std::uint64_t width, std::uint64_t height);

} // namespace Vorel
