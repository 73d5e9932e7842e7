#include "app/SoftCanvas.h"

#include "core/HugePages.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Vorel::Canvas {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

std::uint32_t PackChannel(float c) {
    return std::uint32_t(std::clamp(static_cast<int>(c * 256.0f), 0, 255));
}

std::uint32_t Pack(const Colour& c) {
    return PackChannel(c.r) | PackChannel(c.g) << 8 | PackChannel(c.b) << 16 |
           PackChannel(c.a) << 24;
}

Colour Unpack(std::uint32_t word) {
    return Colour((word & 0xFF) / 255.0f, (word >> 8 & 0xFF) / 255.0f, (word >> 16 & 0xFF) / 255.0f,
                  (word >> 24 & 0xFF) / 255.0f);
}

Colour BlendOver(const Colour& under, const Colour& over) {
    const float keep = 1.0f - over.a;
    return Colour(under.r * keep + over.r * over.a, under.g * keep + over.g * over.a,
                  under.b * keep + over.b * over.a, std::max(under.a, over.a));
}

const Colour& PixelOf(const Image& picture, const Pixel::Position& p) {
    return picture.GetPixels()[p.y * picture.GetWidth() + p.x];
}

std::uint32_t Width(const Pixel::Region& r) {
    return std::uint32_t(r.max.x - r.min.x);
}

std::uint32_t Height(const Pixel::Region& r) {
    return std::uint32_t(r.max.y - r.min.y);
}

} // namespace

SoftCanvas::SoftCanvas(const Colour& colour) : CanvasBase(colour) {}

// The first update of a process took the faults of a megabyte of fresh pages at 512 x 512, on
// the render thread alone: 3 to 4 ms of the first render (RenderBench, Window/1, local timers on
// a loaded machine). New storage is mapped on the worker team first.
void SoftCanvas::Update(const std::vector<std::uint32_t>& pixels, const Pixel::Region& full) {
    Lock lock(Mutex());
    SetDimensions(Width(full), Height(full));
    ResizeOnMappedPages(image, pixels.size());
    std::copy(pixels.begin(), pixels.end(), image.begin());
}

void SoftCanvas::UpdateRegion(const std::vector<std::uint32_t>& pixels, const Pixel::Region& region,
                              const Pixel::Region& full) {
    Lock lock(Mutex());
    SetDimensions(Width(full), Height(full));
    ResizeOnMappedPages(image, std::size_t(imageWidth) * imageHeight);
    const Pixel::Region part =
        Pixel::Intersect(region, Pixel::Region(0, 0, imageWidth, imageHeight));
    if (!part.HasArea())
        return;
    const std::size_t sourceWidth = Width(region);
    const std::size_t rowWords = part.max.x - part.min.x;
    for (std::uint64_t y = part.min.y; y < part.max.y; ++y) {
        const std::size_t from = (y - region.min.y) * sourceWidth + (part.min.x - region.min.x);
        if (from + rowWords > pixels.size())
            break; // a short buffer fills what it holds
        std::memcpy(&image[y * imageWidth + part.min.x], &pixels[from],
                    rowWords * sizeof(std::uint32_t));
    }
}

void SoftCanvas::Draw(DeviceContext& context) const {
    Lock lock(Mutex());
    const Pixel::Region visible = GetVisibleRegion();
    const std::int64_t left = GetLeftVisibleMargin();
    const std::int64_t top = GetTopVisibleMargin();
    const float s = scale;
    const std::int64_t dx = static_cast<std::int64_t>(visible.min.x * s) - left;
    const std::int64_t dy = static_cast<std::int64_t>(visible.min.y * s) - top;
    const std::uint32_t background = Pack(backgroundColour);
    const std::uint32_t w = windowWidth, h = windowHeight;

    // Every row maps its columns alike, so the image column of each window column is worked
    // out once per draw rather than once per pixel (CanvasBench: about 3x at 100 %).
    // Kept per thread between draws: the window redraws at mouse rate.
    thread_local std::vector<std::int64_t> columns;
    columns.assign(w, -1);
    for (std::uint32_t x = 0; x < w; ++x)
        if (x >= left) {
            const auto ix = static_cast<std::uint64_t>((x + dx) / s);
            if (ix < imageWidth)
                columns[x] = std::int64_t(ix);
        }

    std::vector<std::uint32_t>& window = context.WindowPixels();
    window.resize(std::size_t(w) * h); // never write past a buffer the owner sized wrong
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint32_t* out = window.data() + std::size_t(w) * y;
        // Image words this row may read: a short image fills what it holds.
        std::int64_t rowWords = 0;
        const std::uint32_t* row = nullptr;
        if (y >= top) {
            const auto iy = static_cast<std::uint64_t>((y + dy) / s);
            const std::uint64_t start = std::uint64_t(imageWidth) * iy;
            if (iy < imageHeight && start < image.size()) {
                row = image.data() + start;
                rowWords = std::int64_t(std::min<std::uint64_t>(imageWidth, image.size() - start));
            }
        }
        if (!row) {
            std::fill(out, out + w, background);
            continue;
        }
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::int64_t column = columns[x];
            out[x] = column >= 0 && column < rowWords ? row[column] | 0xFF000000u : background;
        }
    }
    if (overlayImages.overlay) {
        const Pixel::Region area = Pixel::Intersect(GetOverlayRegion(), Pixel::Region(0, 0, w, h));
        for (std::uint64_t y = area.min.y; y < area.max.y; ++y)
            for (std::uint64_t x = area.min.x; x < area.max.x; ++x) {
                std::uint32_t& word = window[x + std::size_t(w) * y];
                if (const auto blended = OverlayColour(Pixel::Position(x, y), Unpack(word)))
                    word = Pack(*blended);
            }
    }
    context.Render(w, h);
}

std::optional<Colour> SoftCanvas::OverlayColour(const Pixel::Position& p, const Colour& c) const {
    Lock lock(Mutex());
    const auto inOverlay = GetPointInOverlay(p);
    if (!inOverlay)
        return std::nullopt;
    Colour result = BlendOver(c, PixelOf(*overlayImages.overlay, *inOverlay));
    if (const auto inClose = GetPointInOverlayCloseButton(p))
        result = BlendOver(result, PixelOf(*overlayImages.currentCloseButton, *inClose));
    else if (const auto inDontShow = GetPointInOverlayDontShowButton(p))
        result = BlendOver(result, PixelOf(*overlayImages.currentDontShowButton, *inDontShow));
    return result;
}

} // namespace Vorel::Canvas
