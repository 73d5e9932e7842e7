#pragma once

#include "core/CanvasBase.h"

#include <optional>

namespace Vorel::Canvas {

// A canvas drawn in software into the window's 32-bit pixel buffer.
class SoftCanvas : public CanvasBase {
public:
    explicit SoftCanvas(const Colour& backgroundColour);

    void Draw(DeviceContext& context) const override;
    void Update(const std::vector<std::uint32_t>& pixels, const Pixel::Region& full) override;
    void UpdateRegion(const std::vector<std::uint32_t>& pixels, const Pixel::Region& region,
                      const Pixel::Region& full) override;
    // The overlay and the button under it blended over c at window position p; nothing outside
    // the overlay.
    std::optional<Colour> OverlayColour(const Pixel::Position& p, const Colour& c) const;

    std::vector<std::uint32_t> image;
};

} // namespace Vorel::Canvas
