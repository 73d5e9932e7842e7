#pragma once

#include "core/Colour.h"
#include "core/Image.h"
#include "core/Pixel.h"
#include "core/Vector2.h"

#include <boost/signals2/signal.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Vorel::Canvas {

// The window area that shows the image and the mouse, in window pixels (max exclusive).
struct ViewData {
    Pixel::Region view;
    Pixel::Position mousePosition;

    // The mouse relative to the view's corner, each coordinate limited to the view.
    Pixel::Position GetLocalMousePos() const;
};

// The drawing target: a window pixel buffer that the owner sizes before drawing.
class DeviceContext {
public:
    virtual std::vector<std::uint32_t>& WindowPixels() = 0;
    virtual void Render(std::uint32_t width, std::uint32_t height) = 0;
    virtual ~DeviceContext() = default;
};

// The window-independent model of an image view: image size, window size, zoom, pan and an
// optional overlay with two buttons. The frame buffer hands it new display images (row-major
// words, red in the low byte, then green, blue and alpha) on the render thread, while the window
// draws, zooms and pans on the main thread: every public operation holds one mutex, so a new
// image and its refit never meet a draw half way.
class CanvasBase {
public:
    struct OverlayImages {
        std::shared_ptr<Image> overlay;
        std::int32_t inset = 0;
        std::shared_ptr<Image> closeButton;
        std::shared_ptr<Image> closeButtonClicked;
        std::shared_ptr<Image> closeButtonRollover;
        std::shared_ptr<Image> dontShowButton;
        std::shared_ptr<Image> dontShowButtonClicked;
        std::shared_ptr<Image> dontShowButtonRollover;
        std::shared_ptr<Image> currentCloseButton;
        std::shared_ptr<Image> currentDontShowButton;
    };
    using VisibleRegionSignal = boost::signals2::signal<void(const Pixel::Region&)>;

    static constexpr std::size_t ZoomCount = 64;
    static const std::array<std::uint32_t, ZoomCount> zoomValues;

    // A canvas that only receives images (a test's recorder) needs no background.
    explicit CanvasBase(const Colour& backgroundColour = Colour());
    virtual ~CanvasBase();

    // The window's canvas draws; a canvas that only receives images need not.
    virtual void Draw(DeviceContext& context) const;
    // The whole image; full is (0, 0)-(width, height).
    virtual void Update(const std::vector<std::uint32_t>& image, const Pixel::Region& full) = 0;
    // image covers only region, a part of the full image.
    virtual void UpdateRegion(const std::vector<std::uint32_t>& image,
                              const Pixel::Region& region, const Pixel::Region& full) = 0;
    virtual void PrintDebugInfo() const;

    void SetDimensions(std::uint32_t width, std::uint32_t height);
    // Throws boost::numeric::positive_overflow for a view wider or higher than 32 bits.
    void UpdateWindowSize(const ViewData& view);

    float GetScale() const;
    float GetMinScale() const;
    float GetMinScaleX(std::uint32_t margin) const;
    float GetMinScaleY(std::uint32_t margin) const;
    void ClampPanZoom();

    void ZoomIn(const ViewData& view);
    void ZoomOut(const ViewData& view);
    void PanToCursor(const ViewData& view);
    void PanFromCursor(const ViewData& view);
    void ZoomToFitWindow();
    bool MousePan(bool dragging, const Vector2& position);
    std::pair<float, float> GetMouseOffset(const ViewData& view) const;

    Pixel::Region GetVisibleRegion() const;
    std::uint32_t GetLeftVisibleMargin() const;
    std::uint32_t GetTopVisibleMargin() const;
    std::optional<Pixel::Position> GetPointInImage(const Pixel::Position& p) const;

    Pixel::Region GetOverlayRegion() const;
    Pixel::Region GetOverlayCloseButtonRegion() const;
    Pixel::Region GetOverlayOverlayDontShowButtonRegion() const;
    std::optional<Pixel::Position> GetPointInOverlay(const Pixel::Position& p) const;
    std::optional<Pixel::Position> GetPointInOverlayCloseButton(const Pixel::Position& p) const;
    std::optional<Pixel::Position> GetPointInOverlayDontShowButton(const Pixel::Position& p) const;

    boost::signals2::connection
    RegisterVisibleRegionChangeHandler(const VisibleRegionSignal::slot_type& slot);

    // Held by every operation above; a caller that reads the fields below from another thread
    // than the one changing them takes it too.
    std::recursive_mutex& Mutex() const { return mutex_; }

    OverlayImages overlayImages;
    std::uint32_t windowWidth = 0;
    std::uint32_t windowHeight = 0;
    std::uint32_t imageWidth = 0;
    std::uint32_t imageHeight = 0;
    float panX = 0;
    float panY = 0;
    float scale = 1.0f;
    bool panning = false;
    Vector2 lastMousePosition{0, 0};
    Colour backgroundColour;
    std::size_t zoomIndex = 23;
    VisibleRegionSignal visibleRegionChanged;

private:
    struct OverlayFrame {
        std::int64_t left, top, right, bottom;
    };
    OverlayFrame GetOverlayFrame() const;

    mutable std::recursive_mutex mutex_;
};

} // namespace Vorel::Canvas
