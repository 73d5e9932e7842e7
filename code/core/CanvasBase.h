#pragma once

#include "core/Pixel.h"

#include <cstdint>
#include <vector>

namespace Vorel::Canvas {

// What the frame buffer needs of the window's canvas: taking a new display image. Images are
// row-major words with red in the low byte, then green, blue and alpha. Called on the render
// thread; the window's canvas derives from this.
class CanvasBase {
public:
    virtual ~CanvasBase() = default;
    // The whole image; full is (0, 0)-(width, height).
    virtual void Update(const std::vector<std::uint32_t>& image, const Pixel::Region& full) = 0;
    // image covers only region, a part of the full image.
    virtual void UpdateRegion(const std::vector<std::uint32_t>& image,
                              const Pixel::Region& region, const Pixel::Region& full) = 0;
};

} // namespace Vorel::Canvas
