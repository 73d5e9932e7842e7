// From pixel records to the picture: pixels that received samples get their display colour again,
// the gaps between sampled pixels take their nearest sampled pixel's colour (Voronoi fill), the
// reconstruction filter runs over the region, and the packed display image goes to the canvas.

#include "render/FrameBufferDisplay.h"

#include "core/CanvasBase.h"
#include "core/Globals.h"
#include "core/HugePages.h"
#include "core/Image.h"
#include "core/Parallel.h"
#include "render/FillPixelsFrom2DFunction.h"
#include "render/FrameBufferUpdateProgress.h"
#include "render/PixelFilterFunctor.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vorel {

namespace {

constexpr std::uint32_t UpdatedPixelColour = 0xFFFFFF00u;
// Marks a pixel that nothing reaches, as an empty filter window does.
const Colour Unreached(0, 0, 0, -1);

// Past this half-size in pixels, windows are too wide for tracking changes to pay.
constexpr float MaxRefilterReach = 16.0f;

// Writes value into cell and says whether any bit changed: a NaN written over the same NaN is
// no change, 0 over -0 is one.
bool Assign(Colour& cell, const Colour& value) {
    const bool changed = std::memcmp(&cell, &value, sizeof(Colour)) != 0;
    cell = value;
    return changed;
}

// Columns [first, last) of image row y that lie in region, out of [xBegin, xEnd); empty (first ==
// last) when the row misses the region.
struct RowSpan {
    std::uint64_t first, last;
};

RowSpan SpanInside(const Pixel::Region& region, std::uint64_t y, std::uint64_t xBegin,
                   std::uint64_t xEnd) {
    if (y < region.min.y || y >= region.max.y)
        return {xBegin, xBegin};
    const std::uint64_t first = std::max(xBegin, region.min.x);
    const std::uint64_t last = std::min(xEnd, region.max.x);
    return first < last ? RowSpan{first, last} : RowSpan{xBegin, xBegin};
}

// The packing takes the unnamed 6 for no overlay as well.
bool ShowsNoOverlay(DiagnosticElement diagnostic) {
    const auto kind = static_cast<std::uint32_t>(diagnostic);
    return kind == 6 || diagnostic == DiagnosticElement::NoOverlay;
}

Pixel::Region Ordered(Pixel::Region region) {
    region.ValidateRegion();
    return region;
}

} // namespace

void FrameBufferDisplay::Refresh(const Pixel::Region& region, const Grid<PixelSample>& records,
                                 const PixelSample::DisplaySteps& steps,
                                 ImagePlaneSamplesHelper& sampler,
                                 const SafeScopedProgressUpdate& progress) {
    BeginRefresh();
    ParallelFor(region.min.y, region.max.y,
                [&](unsigned long y) { RecolourRow(y, region, records, steps, sampler); });
    FinishRefresh(region, sampler, progress);
}

void FrameBufferDisplay::ResizeChangeFlags(std::uint64_t width, std::uint64_t height) {
    if (changedColours_.width == width && changedColours_.height == height)
        return;
    changedColours_.Reset(width, height);
    refilterAll_ = true;
}

void FrameBufferDisplay::BeginRefresh() {
    ResizeChangeFlags(pixelColours.width, pixelColours.height);
    // Until the filter pass ends, the flags may not hold every change (a throw on the way).
    flagsCanSkip_ = !refilterAll_;
    refilterAll_ = true;
    anyRecoloured_.store(false, std::memory_order_relaxed);
    recolouredChanges_.store(0, std::memory_order_relaxed);
    recolouredGaps_.store(0, std::memory_order_relaxed);
}

// A row at a time, with the sampler's convergence taken a row at a time: the per-pixel region
// checks of its accessors were a third of this loop at 1% of pixels updated (FrameBufferBench,
// Update). Outside the sampler's region every pixel counts as converged.
//
// A pixel never splatted is not its own nearest sampled pixel, so the fill that follows writes
// both its colours over whatever the recolouring gave, and nothing reads them before: such a
// pixel only counts as recoloured. The first update of a render, after a pass that sampled a
// pixel in a hundred, had recoloured every pixel of the image, all of them unconverged
// (RenderBench, Headless/1).
void FrameBufferDisplay::RecolourRow(std::uint64_t y, const Pixel::Region& region,
                                     const Grid<PixelSample>& records,
                                     const PixelSample::DisplaySteps& steps,
                                     ImagePlaneSamplesHelper& sampler) {
    const PixelSample* pixels = &records(0, y);
    const unsigned char* updated = &updatedFlags(0, y);
    unsigned char* changedRow = &changedColours_(0, y);
    // Until its change flag is written, a pixel's cell says whether it was unconverged.
    sampler.TakeUnconverged(y, region.min.x, region.max.x, changedRow + region.min.x);
    thread_local std::vector<unsigned char> splattedRow;
    splattedRow.resize(region.max.x - region.min.x);
    sampler.CopySplatted(y, region.min.x, region.max.x, splattedRow.data());
    bool recoloured = false;
    std::uint64_t changes = 0, gaps = 0;
    for (std::uint64_t x = region.min.x; x < region.max.x; ++x) {
        bool changed = false;
        if (updated[x] || changedRow[x]) {
            recoloured = true;
            if (splattedRow[x - region.min.x]) {
                Colour clamped, unclamped;
                pixels[x].GetSummedDisplayColours(steps, clamped, unclamped);
                changed = Assign(pixelColours(x, y), clamped);
                pixelColoursHDR.Set(x, y, unclamped);
            } else {
                ++gaps;
            }
        }
        changedRow[x] = changed;
        changes += changed;
    }
    if (recoloured)
        anyRecoloured_.store(true, std::memory_order_relaxed);
    if (changes > 0)
        recolouredChanges_.fetch_add(changes, std::memory_order_relaxed);
    if (gaps > 0)
        recolouredGaps_.fetch_add(gaps, std::memory_order_relaxed);
}

void FrameBufferDisplay::FinishRefresh(const Pixel::Region& region,
                                       ImagePlaneSamplesHelper& sampler,
                                       const SafeScopedProgressUpdate& progress) {
    if (!BeginFill(region))
        return;
    if (FillsRows(region, sampler))
        ParallelFor(region.min.y, region.max.y,
                    [&](unsigned long y) { FillRow(y, region, sampler, progress); });
    FilterFilled(region);
}

bool FrameBufferDisplay::BeginFill(const Pixel::Region& region) {
    const std::shared_ptr<const Filter> pixelFilter = filter;
    reachX_ = 0;
    reachY_ = 0;
    // Filtering in full gives every output the value filtering its changes would, and where
    // half the region's colours changed it filters about as much without widening the change
    // flags first: the update after a pass that sampled every pixel then fills nothing, and so
    // needs no loop of the team for the fill (RenderBench, Headless/1). The gaps recoloured
    // count as changed, since the fill mostly gives them another neighbour's colour: the first
    // update of a render after another had widened and checked nearly every pixel's flags
    // (RenderBench, Headless/1 on one worker, best of 10 on a loaded machine: that update's
    // fill 5.1 to 3.5 ms, its filter 2.7 to 2.3 ms).
    const std::uint64_t area = (region.max.x - region.min.x) * (region.max.y - region.min.y);
    const std::uint64_t likelyChanges = recolouredChanges_.load(std::memory_order_relaxed) +
                                        recolouredGaps_.load(std::memory_order_relaxed);
    fillsChangesOnly_ = flagsCanSkip_ &&
                        CanRefilterChangesOnly(region, *pixelFilter, reachX_, reachY_) &&
                        likelyChanges * 2 < area;
    // With no pixel recoloured, the fill and the filter would end where the last refresh left
    // them, over the same region with the same filter: the collected colours are as they were,
    // and so are the nearest sampled pixels, which change only with the splats of pixels that
    // the same refresh recolours, or when the sampler builds its grids again, which leaves every
    // pixel unconverged and so recoloured at its next refresh. The update after a render's last
    // pass, which places nothing, had filled and checked every window of the image
    // (FrameBufferBench, UpdateRow/0).
    if (fillsChangesOnly_ && !anyRecoloured_.load(std::memory_order_relaxed)) {
        filteredWith_ = pixelFilter;
        filteredRegion_ = region;
        refilterAll_ = false;
        return false;
    }
    return true;
}

// Where every pixel of the sampler's region is its own nearest, only columns outside it have
// gaps. The filter widens the change flags itself, so filtering only the changes needs no fill
// either: its loop over every row had done nothing in every update of a render's guided passes
// (RenderBench, AdaptiveHeadless/16: 6 of 62 loops a render).
bool FrameBufferDisplay::FillsRows(const Pixel::Region& region,
                                   const ImagePlaneSamplesHelper& sampler) const {
    if (!sampler.EveryPixelSplatted())
        return true;
    const Pixel::Region& sampled = sampler.GetRegion();
    return !(sampled.min.x <= region.min.x && region.max.x <= sampled.max.x &&
             sampled.min.y <= region.min.y && region.max.y <= sampled.max.y);
}

// Sampled pixels keep their own colour, which other rows read while rows are filled; only the
// cells that borrow a neighbour's colour are written. A row's change flags are complete once its
// gaps are filled.
void FrameBufferDisplay::FillRow(std::uint64_t y, const Pixel::Region& region,
                                 const ImagePlaneSamplesHelper& sampler,
                                 const SafeScopedProgressUpdate& progress) {
    // The nearest pixels of the row as grid indices, found a row at a time: a look-up per pixel
    // divided its cell index by the region's width twice (RenderBench, Headless/1, the first
    // update, where every pixel of the image is filled).
    thread_local std::vector<std::int64_t> nearestRow;
    const auto fill = [&](std::uint64_t first, std::uint64_t last) {
        if (first >= last)
            return;
        nearestRow.resize(last - first);
        sampler.FindNearestSampledRow(y, first, last, pixelColours.width, nearestRow.data());
        const auto own = std::int64_t(y * pixelColours.width);
        // Where no row holds colours of its own, every unclamped colour is the clamped one, and
        // a gap takes both from the same pixel (sampled pixels are not written here).
        const bool unclampedDiffer = pixelColoursHDR.HoldsAnyRow();
        for (std::uint64_t x = first; x < last; ++x) {
            const std::int64_t nearest = nearestRow[x - first];
            if (nearest == own + std::int64_t(x))
                continue;
            const bool reached = nearest >= 0;
            if (Assign(pixelColours(x, y),
                       reached ? pixelColours.data[std::size_t(nearest)] : Unreached))
                changedColours_(x, y) = 1;
            if (unclampedDiffer)
                pixelColoursHDR.Set(
                    x, y, reached ? pixelColoursHDR.At(std::uint64_t(nearest)) : Unreached);
        }
    };
    // Where every pixel of the sampler's region is its own nearest sampled pixel, only the
    // columns outside that region have gaps (FrameBufferBench, UpdateRow/100).
    if (sampler.EveryPixelSplatted()) {
        const RowSpan own = SpanInside(sampler.GetRegion(), y, region.min.x, region.max.x);
        fill(region.min.x, own.first);
        fill(own.last, region.max.x);
    } else {
        fill(region.min.x, region.max.x);
    }
    progress.Report(y * pixelColours.width);
}

void FrameBufferDisplay::FilterFilled(const Pixel::Region& region) {
    FilterRegion(region, fillsChangesOnly_, reachX_, reachY_);
}

bool FrameBufferDisplay::CanRefilterChangesOnly(const Pixel::Region& region,
                                                const Filter& pixelFilter, std::int64_t& reachX,
                                                std::int64_t& reachY) const {
    if (filteredWith_.get() != &pixelFilter || !(filteredRegion_ == region) ||
        colours.width != pixelColours.width || colours.height != pixelColours.height)
        return false;
    // A window spans from floor(centre - size / 2) to ceil(centre + size / 2), the centre half a
    // pixel in: one more than half the size, rounded up, reaches every pixel it can hold.
    const float halfWidth = pixelFilter.width / 2;
    const float halfHeight = pixelFilter.height / 2;
    if (!(halfWidth >= 0 && halfWidth <= MaxRefilterReach) ||
        !(halfHeight >= 0 && halfHeight <= MaxRefilterReach))
        return false;
    reachX = std::int64_t(std::ceil(halfWidth)) + 1;
    reachY = std::int64_t(std::ceil(halfHeight)) + 1;
    return true;
}

// Each output pixel depends only on the collected colours in its window, the filter and the grid
// sizes, so an output whose window holds no changed colour keeps its value bit for bit. At 1% of
// pixels updated this skips most of the filtering (FrameBufferBench, Update).
//
// An output row's windows are found from the change flags alone: the rows its windows reach
// ORed down the columns, then widened along the row, in loops of byte ORs that the compiler
// vectorises (they had cost more than filtering at 1% of pixels updated: FrameBufferBench,
// Update). Grids of the flags widened along rows and of the windows had been 2 bytes a pixel
// (FrameBufferBench, PixelMemory/4096/1). Only the region's columns and what their windows
// reach, in the rows the region's windows reach, are read: a tile of a large image had widened
// every row of the image (RenderBench, Tiles).
void FrameBufferDisplay::FilterRegion(const Pixel::Region& region, bool changesOnly,
                                      std::int64_t reachX, std::int64_t reachY) {
    const std::shared_ptr<const Filter> pixelFilter = filter;
    // Only the region's rows are recoloured and filled, and a refresh of another region filters
    // in full, so rows outside it hold no change that a window could meet: their flags are not
    // read.
    const auto regionFirstRow = std::int64_t(region.min.y);
    const auto regionLastRow = std::int64_t(region.max.y) - 1;
    const auto width = std::int64_t(pixelColours.width);
    const auto first = std::int64_t(region.min.x);
    const auto last = std::int64_t(region.max.x);
    const std::int64_t readFirst = std::max<std::int64_t>(first - reachX, 0);
    const std::int64_t readLast = std::min<std::int64_t>(last + reachX, width);
    const WindowFilter window(pixelColours, pixelFilter, colours);
    ParallelFor(region.min.y, region.max.y, [&](unsigned long y) {
        thread_local std::vector<unsigned char> down, any;
        if (changesOnly) {
            down.resize(std::size_t(width));
            any.resize(std::size_t(width));
            const std::int64_t firstRow =
                std::max<std::int64_t>(std::int64_t(y) - reachY, regionFirstRow);
            const std::int64_t lastRow =
                std::min<std::int64_t>(std::int64_t(y) + reachY, regionLastRow);
            unsigned char* column = down.data();
            std::memcpy(column + readFirst,
                        &changedColours_(std::uint64_t(readFirst), std::uint64_t(firstRow)),
                        std::size_t(readLast - readFirst));
            for (std::int64_t row = firstRow + 1; row <= lastRow; ++row) {
                const unsigned char* changed = &changedColours_(0, std::uint64_t(row));
                for (std::int64_t x = readFirst; x < readLast; ++x)
                    column[x] |= changed[x];
            }
            unsigned char* widened = any.data();
            std::memcpy(widened + first, column + first, std::size_t(last - first));
            for (std::int64_t k = 1; k <= reachX && k < width; ++k) {
                const std::int64_t leftEnd = std::min(last, width - k);
                for (std::int64_t x = first; x < leftEnd; ++x)
                    widened[x] |= column[x + k];
                for (std::int64_t x = std::max(first, k); x < last; ++x)
                    widened[x] |= column[x - k];
            }
        }
        window.Row(y, region.min.x, region.max.x, changesOnly ? any.data() : nullptr,
                   &colours(0, y));
    });
    filteredWith_ = pixelFilter;
    filteredRegion_ = region;
    refilterAll_ = false;
}

void FrameBufferDisplay::UpdateCanvas(DiagnosticElement diagnostic,
                                      ImagePlaneSamplesHelper& sampler) {
    const std::shared_ptr<Canvas::CanvasBase> canvas = Globals::LockCanvas();
    // Without a canvas nobody reads these words: every other reader packs its own from the
    // colours, through the sampler's packing, which compares with what it last packed and so
    // catches up on the updates that skipped it. Packing here had cost the first render of a
    // process 11 ms of fresh pages and each update 0.15 ms (RenderBench, Headless/1). An
    // overlay still packs: one that shows the sampling map builds a pending map.
    if (!canvas && ShowsNoOverlay(diagnostic))
        return;
    const std::vector<std::uint32_t>& image = PackForCanvas(diagnostic, sampler);
    if (!canvas)
        return;
    const Pixel::Region full(0, 0, colours.width, colours.height);
    if (const auto& current = Globals::GetRenderSettings().GetCurrentRegion())
        canvas->UpdateRegion(image, *current, full);
    else
        canvas->Update(image, full);
}

// Where the sampler's region is the area shown and no overlay marks updated pixels, the sampler's
// packed words are the display words row for row, and the canvas copies them from there: a copy
// of our own had taken the faults of a megabyte of fresh pages in the first update of a process,
// about 1 ms (RenderBench, Window/1, local timers), and a copy of every word in each update.
const std::vector<std::uint32_t>& FrameBufferDisplay::PackForCanvas(
    DiagnosticElement diagnostic, ImagePlaneSamplesHelper& sampler) {
    const Pixel::Region area = DisplayArea();
    if (!(sampler.GetRegion() == area) || diagnostic == DiagnosticElement::UpdatedPixelsOverlay) {
        // Kept between updates: a fresh 1 MB image each time cost page faults on every refresh.
        MakeDisplayImage(displayWords_, diagnostic, sampler);
        return displayWords_;
    }
    sampler.UpdateDisplayImage(colours, diagnostic);
    return sampler.displayImage.data;
}

void FrameBufferDisplay::MakeDisplayImage(std::vector<std::uint32_t>& image,
                                          DiagnosticElement diagnostic,
                                          ImagePlaneSamplesHelper& sampler) {
    sampler.UpdateDisplayImage(colours, diagnostic);
    const Pixel::Region area = DisplayArea();
    const std::uint64_t areaWidth = area.max.x - area.min.x;
    ResizeOnMappedPages(image, areaWidth * (area.max.y - area.min.y));
    if (areaWidth == 0)
        return;
    const Pixel::Region& samplerRegion = sampler.GetRegion();
    ParallelFor(area.min.y, area.max.y, [&](unsigned long y) {
        // Pixels outside the sampler's region show 0.
        std::uint32_t* words = &image[(y - area.min.y) * areaWidth];
        const RowSpan sampled = SpanInside(samplerRegion, y, area.min.x, area.max.x);
        const std::uint64_t firstInside = sampled.first - area.min.x;
        const std::uint64_t lastInside = sampled.last - area.min.x;
        std::fill(words, words + firstInside, 0u);
        sampler.CopyDisplayWords(y, sampled.first, sampled.last, words + firstInside);
        std::fill(words + lastInside, words + areaWidth, 0u);
        if (diagnostic == DiagnosticElement::UpdatedPixelsOverlay)
            for (std::uint64_t x = area.min.x; x < area.max.x; ++x)
                if (updatedFlags(x, y))
                    words[x - area.min.x] = UpdatedPixelColour;
    });
}

Pixel::Region FrameBufferDisplay::DisplayArea() const {
    const std::optional<Pixel::Region>& current = Globals::GetRenderSettings().GetCurrentRegion();
    return current ? Ordered(*current) : Pixel::Region(0, 0, colours.width, colours.height);
}

std::vector<std::uint32_t> FrameBufferDisplay::MakeSnapshotImage(std::uint64_t& width,
                                                                 std::uint64_t& height) const {
    width = colours.width;
    height = colours.height;
    std::vector<std::uint32_t> image;
    image.reserve(width * height);
    FillPixelsFrom2DFunction(image, width, height,
                             [this](std::uint64_t x, std::uint64_t y) { return colours(x, y); });
    return image;
}

void FrameBufferDisplay::ClearCanvas() {
    if (const std::shared_ptr<Canvas::CanvasBase> canvas = Globals::LockCanvas())
        canvas->Update(std::vector<std::uint32_t>(colours.width * colours.height, 0u),
                       Pixel::Region(0, 0, colours.width, colours.height));
    // The unclamped colours stay as they are.
    pixelColoursHDR.KeepBeforeClampedSet(Colour(0, 0, 0, 1));
    pixelColours.SetAll(Colour(0, 0, 0, 1));
    colours.SetAll(Colour(0, 0, 0, 1));
    refilterAll_ = true;
}

void FrameBufferDisplay::FillUnclamped(Image& image) const {
    const Grid<Colour> size(image.GetWidth(), image.GetHeight());
    for (std::uint32_t y = 0; y < image.GetHeight(); ++y)
        for (std::uint32_t x = 0; x < image.GetWidth(); ++x)
            image(x, y) =
                CalculateFilteredColour(Pixel::Position(x, y), pixelColoursHDR, filter, size);
}

} // namespace Vorel
