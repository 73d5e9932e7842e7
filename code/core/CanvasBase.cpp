/*
 * Keeps an image's zoom and pan inside a window and converts window positions to image and overlay
 * positions. The zoom is an index into zoomValues, and zooming sets scale to that percentage
 * divided by 100. Pan counts in image pixels; a positive panX moves the image right, a positive
 * panY moves it up. Zoom changes and the end of a drag send visibleRegionChanged with the mutex
 * held. The mutex is recursive because the methods call one another under it, and a handler on the
 * same thread may call back in.
 */
#include "core/CanvasBase.h"

#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>

namespace Vorel::Canvas {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Pan limits keep this many window pixels of a too-large image from counting as visible room.
constexpr std::uint32_t PanMargin = 50;

std::int64_t Clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return std::min(std::max(v, lo), hi);
}

} // namespace

// Percentages in rising order, which lower_bound in ZoomToFitWindow needs.
const std::array<std::uint32_t, CanvasBase::ZoomCount> CanvasBase::zoomValues = {
    1,   2,   4,   6,   9,   12,  15,  20,  25,  30,  35,   40,   45,   50,   55,  60,
    65,  70,  75,  80,  85,  90,  95,  100, 105, 110, 115,  120,  125,  130,  135, 140,
    145, 150, 155, 160, 165, 170, 175, 180, 185, 190, 200,  225,  250,  275,  300, 325,
    350, 375, 400, 450, 500, 550, 600, 650, 700, 750, 800, 1200, 1600, 2400, 3200, 6400};

Pixel::Position ViewData::GetLocalMousePos() const {
    // The tests come before the unsigned subtractions, which would otherwise wrap. With a view
    // from 100 to 900, 50 gives 0, 300 gives 200 and 1000 gives 800.
    const auto local = [](std::uint64_t p, std::uint64_t lo, std::uint64_t hi) -> std::uint64_t {
        if (p <= lo)
            return 0;
        return std::min(p - lo, hi > lo ? hi - lo : 0);
    };
    return {local(mousePosition.x, view.min.x, view.max.x),
            local(mousePosition.y, view.min.y, view.max.y)};
}

CanvasBase::CanvasBase(const Colour& colour) : backgroundColour(colour) {}

CanvasBase::~CanvasBase() = default;

void CanvasBase::Draw(DeviceContext&) const {}

void CanvasBase::PrintDebugInfo() const {}

void CanvasBase::SetDimensions(std::uint32_t width, std::uint32_t height) {
    Lock lock(mutex_);
    // An unchanged size keeps the current zoom and pan; a new one resets both.
    if (width == imageWidth && height == imageHeight)
        return;
    imageWidth = width;
    imageHeight = height;
    ZoomToFitWindow();
}

void CanvasBase::UpdateWindowSize(const ViewData& view) {
    Lock lock(mutex_);
    // numeric_cast throws on a size beyond 32 bits instead of cutting it.
    windowWidth = boost::numeric_cast<std::uint32_t>(view.view.max.x - view.view.min.x);
    windowHeight = boost::numeric_cast<std::uint32_t>(view.view.max.y - view.view.min.y);
    // The pan limits depend on the window size.
    ClampPanZoom();
}

float CanvasBase::GetScale() const {
    Lock lock(mutex_);
    return zoomValues[zoomIndex] / 100.0f;
}

float CanvasBase::GetMinScale() const {
    return zoomValues[0] / 100.0f;
}

// The scale at which the image width just fills the room, at most 1: a window of 450 with a margin
// of 50 and an image of 1000 give 0.4.
float CanvasBase::GetMinScaleX(std::uint32_t margin) const {
    Lock lock(mutex_);
    const std::uint32_t room = windowWidth - margin;  // wraps on purpose: a tiny window pans none
    return imageWidth < room ? 1.0f : float(room) / float(imageWidth);
}

float CanvasBase::GetMinScaleY(std::uint32_t margin) const {
    Lock lock(mutex_);
    const std::uint32_t room = windowHeight - margin;
    return imageHeight < room ? 1.0f : float(room) / float(imageHeight);
}

// Limits the pan to half of what does not fit. With an image 1000 wide, a window of 850 and scale
// 1, 800 pixels fit and panX stays within -100 to 100. At scale 0.5 the minimum scale of 0.8 is
// used instead, 1000 - 800 / 0.8 is 0, and the image stays centred.
void CanvasBase::ClampPanZoom() {
    Lock lock(mutex_);
    const float aw = float(std::uint32_t(windowWidth - PanMargin));
    const float ah = float(std::uint32_t(windowHeight - PanMargin));
    const float lx =
        std::max(0.0f, (float(imageWidth) - aw / std::max(scale, GetMinScaleX(PanMargin))) * 0.5f);
    const float ly =
        std::max(0.0f, (float(imageHeight) - ah / std::max(scale, GetMinScaleY(PanMargin))) * 0.5f);
    panX = std::clamp(panX, -lx, lx);
    panY = std::clamp(panY, -ly, ly);
}

std::pair<float, float> CanvasBase::GetMouseOffset(const ViewData& view) const {
    Lock lock(mutex_);
    const Pixel::Position m = view.GetLocalMousePos();
    // Signed: a mouse right of the centre gives a negative offset, not a wrapped one.
    return {(double(windowWidth / 2) - double(m.x)) / scale,
            (double(windowHeight / 2) - double(m.y)) / scale};
}

// Adds the mouse offset at the current scale; PanFromCursor takes it away again after the scale
// has changed.
void CanvasBase::PanToCursor(const ViewData& view) {
    Lock lock(mutex_);
    const auto offset = GetMouseOffset(view);
    panX += offset.first;
    panY -= offset.second;
}

void CanvasBase::PanFromCursor(const ViewData& view) {
    Lock lock(mutex_);
    const auto offset = GetMouseOffset(view);
    panX -= offset.first;
    panY += offset.second;
}

void CanvasBase::ZoomIn(const ViewData& view) {
    Lock lock(mutex_);
    if (zoomIndex == ZoomCount - 1)
        return;
    ++zoomIndex;
    // scale must still be the old one here and the new one in PanFromCursor. With the mouse 64
    // pixels right of the centre, going from 3200 to 6400 percent adds -2 and takes away -1. The
    // change of -1 in panX keeps the same image point under the mouse.
    PanToCursor(view);
    scale = zoomValues[zoomIndex] / 100.0f;
    PanFromCursor(view);
    ClampPanZoom();
    visibleRegionChanged(GetVisibleRegion());
}

void CanvasBase::ZoomOut(const ViewData& view) {
    Lock lock(mutex_);
    if (zoomIndex == 0)
        return;
    if (scale > GetMinScale())
        --zoomIndex;
    PanToCursor(view);
    scale = zoomValues[zoomIndex] / 100.0f;
    PanFromCursor(view);
    visibleRegionChanged(GetVisibleRegion());
}

void CanvasBase::ZoomToFitWindow() {
    Lock lock(mutex_);
    // An empty image fits at any scale; without this the fit would be 0 / 0.
    const auto fitOf = [](std::uint32_t image, std::uint32_t window) {
        return image == 0 || image < window ? 1.0f : float(window) / float(image);
    };
    // The tighter side decides, and the cap of 1 keeps small images from being enlarged: 2000 by
    // 500 in a window of 1000 by 1000 gives 0.5 and 1, hence 50 percent.
    const float fit = std::min(fitOf(imageWidth, windowWidth), fitOf(imageHeight, windowHeight));
    const auto percent = static_cast<std::uint32_t>(fit * 100.0f);
    // A window of size 0 gives 0 percent, for which the first entry, 1, is found.
    const auto found = std::lower_bound(zoomValues.begin(), zoomValues.end(), percent);
    zoomIndex = found == zoomValues.end() ? ZoomCount - 1 : std::size_t(found - zoomValues.begin());
    scale = zoomValues[zoomIndex] / 100.0f;
    panX = panY = 0;
    visibleRegionChanged(GetVisibleRegion());
    ClampPanZoom();
}

bool CanvasBase::MousePan(bool dragging, const Vector2& position) {
    Lock lock(mutex_);
    const bool wasPanning = panning;
    panning = dragging;
    // The first call of a drag just records the position; measuring from where the last drag ended
    // would make the image jump.
    if (dragging && !wasPanning) {
        lastMousePosition = position;
        return true;
    }
    if (dragging) {
        // Window pixels become image pixels: moving the mouse by 30 at scale 2 pans by 15. y is
        // subtracted because window y grows downward while panY grows upward.
        panX += (position.x - lastMousePosition.x) / scale;
        panY -= (position.y - lastMousePosition.y) / scale;
        lastMousePosition = position;
    } else if (wasPanning) {
        visibleRegionChanged(GetVisibleRegion());
    }
    ClampPanZoom();
    return panning;
}

// Empty window pixels left of the image, or 0 once it reaches the edge: a window of 800 and an
// image of 200 at scale 2 give (800 - 400) / 2 = 200.
std::uint32_t CanvasBase::GetLeftVisibleMargin() const {
    Lock lock(mutex_);
    const std::int64_t w = boost::numeric_cast<std::int32_t>(windowWidth);
    const auto sw = static_cast<std::int64_t>(imageWidth * scale);
    const auto ox = static_cast<std::int64_t>(panX * scale);
    return std::uint32_t(std::max<std::int64_t>(0, (w - sw) / 2 + ox));
}

std::uint32_t CanvasBase::GetTopVisibleMargin() const {
    Lock lock(mutex_);
    const std::int64_t h = boost::numeric_cast<std::int32_t>(windowHeight);
    const auto sh = static_cast<std::int64_t>(imageHeight * scale);
    const auto oy = static_cast<std::int64_t>(panY * scale);
    return std::uint32_t(std::max<std::int64_t>(0, (h - sh) / 2 - oy));
}

Pixel::Region CanvasBase::GetVisibleRegion() const {
    Lock lock(mutex_);
    if (imageWidth == 0 || imageHeight == 0)
        return Pixel::Region();
    const auto sw = static_cast<std::int64_t>(imageWidth * scale);
    const auto sh = static_cast<std::int64_t>(imageHeight * scale);
    const auto ox = static_cast<std::int64_t>(panX * scale);
    const auto oy = static_cast<std::int64_t>(panY * scale);
    // Where the image's left edge lies in the window, negative when it is cut off. An image of
    // 1000 at scale 2 in a window of 800, without pan, gives 400 - 1000 = -600, so x0 is 300 and
    // x1 is 700.
    const std::int64_t left = std::int64_t(windowWidth / 2) - sw / 2 + ox;
    const std::int64_t top = std::int64_t(windowHeight / 2) - sh / 2 - oy;
    const auto x0 = static_cast<std::int64_t>(std::max<std::int64_t>(0, -left) / scale);
    const auto y0 = static_cast<std::int64_t>(std::max<std::int64_t>(0, -top) / scale);
    const std::int64_t x1 =
        x0 + GetLeftVisibleMargin() + static_cast<std::int64_t>(windowWidth / scale);
    const std::int64_t y1 =
        y0 + GetTopVisibleMargin() + static_cast<std::int64_t>(windowHeight / scale);
    const std::int64_t iw = imageWidth, ih = imageHeight;
    return Pixel::Region(std::uint64_t(Clamp64(x0, 0, iw)), std::uint64_t(Clamp64(y0, 0, ih)),
                         std::uint64_t(Clamp64(x1, 0, iw)), std::uint64_t(Clamp64(y1, 0, ih)));
}

std::optional<Pixel::Position> CanvasBase::GetPointInImage(const Pixel::Position& p) const {
    Lock lock(mutex_);
    const std::uint32_t left = GetLeftVisibleMargin();
    const std::uint32_t top = GetTopVisibleMargin();
    // Tested before the unsigned subtractions below, which would wrap.
    if (p.x < left || p.y < top)
        return std::nullopt;
    const Pixel::Region visible = GetVisibleRegion();
    // With a visible region starting at 300, no margin and scale 2, window x 100 gives 300 + 50 =
    // 350.
    const auto ix = static_cast<std::uint64_t>(double(visible.min.x) + double(p.x - left) / scale);
    const auto iy = static_cast<std::uint64_t>(double(visible.min.y) + double(p.y - top) / scale);
    if (ix >= imageWidth || iy >= imageHeight)
        return std::nullopt;
    return Pixel::Position(ix, iy);
}

// Takes no lock itself, so callers must hold mutex_. An overlay of 300 by 100 with inset 20 in a
// window of 800 by 600 gets left 250, right 550, top 480 and bottom 580. One too wide for the
// window takes its full width.
CanvasBase::OverlayFrame CanvasBase::GetOverlayFrame() const {
    const std::int64_t ow = overlayImages.overlay ? overlayImages.overlay->GetWidth() : 0;
    const std::int64_t oh = overlayImages.overlay ? overlayImages.overlay->GetHeight() : 0;
    const std::int64_t w = windowWidth;
    OverlayFrame frame{};
    frame.bottom = std::max<std::int64_t>(0, std::int64_t(windowHeight) - overlayImages.inset);
    frame.top = std::max<std::int64_t>(0, frame.bottom - oh);
    if (ow / 2 < w / 2) {
        frame.left = w / 2 - ow / 2;
        frame.right = w / 2 + ow / 2;
    } else {
        frame.left = 0;
        frame.right = w;
    }
    return frame;
}

Pixel::Region CanvasBase::GetOverlayRegion() const {
    Lock lock(mutex_);
    const OverlayFrame f = GetOverlayFrame();
    return Pixel::Region(std::uint64_t(f.left), std::uint64_t(f.top), std::uint64_t(f.right),
                         std::uint64_t(f.bottom));
}

// The button sits in the frame's top right corner; without a button image both its sizes are 0.
Pixel::Region CanvasBase::GetOverlayCloseButtonRegion() const {
    Lock lock(mutex_);
    const OverlayFrame f = GetOverlayFrame();
    const auto& button = overlayImages.currentCloseButton;
    const std::int64_t cw = button ? button->GetWidth() : 0;
    const std::int64_t ch = button ? button->GetHeight() : 0;
    return Pixel::Region(std::uint64_t(std::max<std::int64_t>(0, f.right - cw)),
                         std::uint64_t(f.top), std::uint64_t(f.right), std::uint64_t(f.top + ch));
}

Pixel::Region CanvasBase::GetOverlayOverlayDontShowButtonRegion() const {
    Lock lock(mutex_);
    const OverlayFrame f = GetOverlayFrame();
    const auto& button = overlayImages.currentDontShowButton;
    const std::int64_t dw = button ? button->GetWidth() : 0;
    const std::int64_t dh = button ? button->GetHeight() : 0;
    return Pixel::Region(std::uint64_t(f.left),
                         std::uint64_t(std::max<std::int64_t>(0, f.bottom - dh)),
                         std::uint64_t(f.left + dw), std::uint64_t(f.bottom));
}

std::optional<Pixel::Position> CanvasBase::GetPointInOverlay(const Pixel::Position& p) const {
    Lock lock(mutex_);
    if (!overlayImages.overlay || !GetOverlayRegion().Contains(p))
        return std::nullopt;
    const OverlayFrame f = GetOverlayFrame();
    const std::int64_t ow = overlayImages.overlay->GetWidth();
    const std::int64_t oh = overlayImages.overlay->GetHeight();
    const std::int64_t w = windowWidth, h = windowHeight;
    // An overlay that is too wide is cropped evenly on both sides: at 1000 wide in a window of
    // 800, window x 0 is overlay x 100.
    const std::int64_t x = std::int64_t(p.x) - f.left + (ow / 2 >= w / 2 ? ow / 2 - w / 2 : 0);
    const std::int64_t y = std::int64_t(p.y) - f.top + (oh >= h ? oh - h : 0);
    if (x < 0 || y < 0 || x >= ow || y >= oh)
        return std::nullopt;
    return Pixel::Position(std::uint64_t(x), std::uint64_t(y));
}

std::optional<Pixel::Position>
CanvasBase::GetPointInOverlayCloseButton(const Pixel::Position& p) const {
    Lock lock(mutex_);
    const Pixel::Region region = GetOverlayCloseButtonRegion();
    if (!overlayImages.currentCloseButton || !region.Contains(p))
        return std::nullopt;
    return Pixel::Position(p.x - region.min.x, p.y - region.min.y);
}

std::optional<Pixel::Position>
CanvasBase::GetPointInOverlayDontShowButton(const Pixel::Position& p) const {
    Lock lock(mutex_);
    const Pixel::Region region = GetOverlayOverlayDontShowButtonRegion();
    if (!overlayImages.currentDontShowButton || !region.Contains(p))
        return std::nullopt;
    return Pixel::Position(p.x - region.min.x, p.y - region.min.y);
}

boost::signals2::connection
CanvasBase::RegisterVisibleRegionChangeHandler(const VisibleRegionSignal::slot_type& slot) {
    // at_back calls handlers in the order they registered. Dropping the returned connection does
    // not disconnect the handler; that takes a call to disconnect().
    return visibleRegionChanged.connect(slot, boost::signals2::at_back);
}

} // namespace Vorel::Canvas
