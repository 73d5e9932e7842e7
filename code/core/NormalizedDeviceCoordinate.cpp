/*
 * Turns a pixel into fractions of the image size, flipping the rows: in a 4 by 4 image, pixel (0,
 * 0) gives (0.125, 0.875).
 */
#include "core/NormalizedDeviceCoordinate.h"

namespace Vorel {

NormalizedDeviceCoordinate PixelToNormalizedDeviceCoordinates(const Pixel::Position& p,
                                                              std::uint64_t width,
                                                              std::uint64_t height) {
    return {(float(p.x) + 0.5f) / float(width), 1.0f - (float(p.y) + 0.5f) / float(height)};
}

} // namespace Vorel
