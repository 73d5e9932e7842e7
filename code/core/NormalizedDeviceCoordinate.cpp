#include "core/NormalizedDeviceCoordinate.h"

#include <cassert>

namespace Vorel {

NormalizedDeviceCoordinate PixelToNormalizedDeviceCoordinates(const Pixel::Position& p,
                                                              std::uint64_t width,
                                                              std::uint64_t height) {
    return {(float(p.x) + 0.5f) / float(width), 1.0f - (float(p.y) + 0.5f) / float(height)};
}

Pixel::Position NormalizedDeviceCoordinatesToPixel(const NormalizedDeviceCoordinate& c,
                                                   std::uint64_t width, std::uint64_t height) {
    assert(c.u >= 0.0f && c.u < 1.0f && c.v >= 0.0f && c.v < 1.0f);
    const auto column = std::uint64_t(float(width) * c.u);
    const auto rowFromBottom = std::uint64_t(float(height) * c.v);
    return {column, height - rowFromBottom - 1};
}

} // namespace Vorel
