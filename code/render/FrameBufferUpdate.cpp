// An update: the pixels that received samples splat into the sampler's Voronoi grids, then the
// display recolours them from their running sums, fills the gaps and filters, and the packed
// display image goes to the canvas.

#include "render/FrameBuffer.h"

#include "core/Globals.h"
#include "core/Parallel.h"
#include "render/AutomaticExposure.h"
#include "render/FrameBufferUpdateProgress.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <optional>

namespace Vorel {

namespace {

Pixel::Region Ordered(Pixel::Region region) {
    region.ValidateRegion();
    return region;
}

} // namespace

void FrameBuffer::Update(const Pixel::Region& requested, double, double) {
    // The render settings may already hold a new image size that the grids get only when the
    // next render is initialised; a redraw before then (a picked element, a new filter) covers
    // the grids it has.
    const Pixel::Region region =
        Pixel::Intersect(Ordered(requested), Pixel::Region(0, 0, pixels_.width, pixels_.height));
    RefreshPixels(region);
    {
        const std::lock_guard<std::mutex> lock(updateLock);
        display_.UpdateCanvas(activeDiagnosticElement.load(), sampler_);
    }
    GrowBatch();
    if (Globals::frameBufferUpdateProgress)
        Globals::frameBufferUpdateProgress->OnFinishUpdate();
}

void FrameBuffer::GrowBatch() {
    samplesPerThread = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(static_cast<double>(samplesPerThread) * 1.2),
        MaxSamplesPerThread);
}

void FrameBuffer::Update(double minUpdateTime, double maxUpdateTime) {
    const std::optional<Pixel::Region> current =
        Globals::GetRenderSettings().GetOverlappingCurrentRegion();
    Update(current ? Ordered(*current) : Pixel::Region(0, 0, pixels_.width, pixels_.height),
           minUpdateTime, maxUpdateTime);
}

// The one sweep over the region's pixel marks: each pixel's mark goes to the display's
// updatedFlags and is cleared, the updated pixels that hold samples splat, and, once the exposure
// is known, the row is recoloured while its records are at hand. Clearing the flags had been a
// sweep of its own after the canvas, and the display had read them in a third: at 512 x 512 each
// sweep read 27 MB of records (RenderBench, Headless). Recolouring in a loop of its own had read
// them once more and woken the team once more (RenderBench, Headless/1).
void FrameBuffer::UpdatePixelsNoDraw(const Pixel::Region& region) {
    RefreshPixels(region);
}

void FrameBuffer::RefreshPixels(const Pixel::Region& region) {
    // Finding the exposure may mark every pixel updated, which the flags taken after it would
    // show this update already; the rows are then recoloured after the sweep, as they were.
    const bool recolourInSweep = autoExposureUpToDate;
    std::unique_lock<std::mutex> lock(updateLock);
    std::optional<PixelSample::DisplaySteps> steps;
    if (recolourInSweep) {
        const Element element = activeElement.load();
        PrepareRunningSums(element);
        steps.emplace(PixelSample::DisplaySteps::ForRunningSums(element));
        display_.BeginRefresh();
    }
    // The update after a render's last pass, which traced nothing, finds no mark and every pixel
    // converged: its sweep would only clear the taken flags, and that loop of the team had been
    // most of the update (RenderBench, Headless/1: the last update's sweep 0.41 to 0.02 ms).
    const auto takesNothing = [&] {
        if (!steps || !sampler_.EveryPixelConverged())
            return false;
        for (std::uint64_t y = region.min.y; y < region.max.y; ++y)
            if (markedRows_[y].load(std::memory_order_relaxed) != 0)
                return false;
        return true;
    };
    {
        const SafeScopedProgressUpdate scope(Globals::frameBufferUpdateProgress, "Updating images",
                                             pixels_.width * pixels_.height);
        // Marks outside the region's columns stay for a later update.
        const bool takesWholeRows = region.min.x == 0 && region.max.x == pixels_.width;
        const auto sweepRow = [&](unsigned long y) {
            unsigned char* taken = &updatedFlags(0, y);
            // The row's splats go to the sampler in batches, which find the worker's grid once.
            constexpr std::size_t Batch = 256;
            std::uint64_t columns[Batch];
            std::size_t count = 0;
            const bool isMarked = markedRows_[y].load(std::memory_order_relaxed) != 0;
            if (takesWholeRows)
                markedRows_[y].store(0, std::memory_order_relaxed);
            if (!isMarked)
                std::fill(taken + region.min.x, taken + region.max.x, 0);
            Mark* const marks = &marks_(0, y);
            for (std::uint64_t x = region.min.x; isMarked && x < region.max.x; ++x) {
                const bool isUpdated = marks[x].isSet.load(std::memory_order_relaxed) != 0;
                taken[x] = isUpdated;
                if (!isUpdated)
                    continue;
                // Only the render thread clears a mark; no worker sets one during an update.
                marks[x].isSet.store(0, std::memory_order_relaxed);
                if (pixels_(x, y).GetNoSamplesInPixel() > 0) {
                    columns[count++] = x;
                    if (count == Batch) {
                        sampler_.UpdateVoronoiRow(y, columns, count);
                        count = 0;
                    }
                }
            }
            sampler_.UpdateVoronoiRow(y, columns, count);
            if (steps)
                display_.RecolourRow(y, region, pixels_, *steps, sampler_);
            scope.Report(y * pixels_.width);
        };
        if (takesNothing()) {
            for (std::uint64_t y = region.min.y; y < region.max.y; ++y)
                std::fill(&updatedFlags(region.min.x, y), &updatedFlags(0, y) + region.max.x, 0);
        } else {
            ParallelFor(region.min.y, region.max.y, sweepRow);
        }
    }
    // The look-ups that follow need the splats merged, not grid 0 itself (MergeVoronoi).
    const auto mergeForLookUps = [&] {
        sampler_.MergeVoronoi(region.min.y, region.min.y, [](std::uint64_t) {});
    };
    if (!recolourInSweep) {
        mergeForLookUps();
        lock.unlock();
        UpdateColoursBuffer(region, Globals::frameBufferUpdateProgress);
        return;
    }
    const SafeScopedProgressUpdate scope(Globals::frameBufferUpdateProgress, "Updating pixels",
                                         pixels_.width * pixels_.height);
    // Nothing was recoloured: the colours stand as they are.
    if (!display_.BeginFill(region)) {
        mergeForLookUps();
        return;
    }
    // The gaps of a row are filled as soon as its nearest sampled pixels are known.
    const std::uint64_t lastFilled =
        display_.FillsRows(region, sampler_) ? region.max.y : region.min.y;
    sampler_.MergeVoronoi(region.min.y, lastFilled,
                          [&](std::uint64_t y) { display_.FillRow(y, region, sampler_, scope); });
    display_.FilterFilled(region);
}

void FrameBuffer::UpdateColoursBuffer(const Pixel::Region& region,
                                      FrameBufferUpdateProgress* progress) {
    const SafeScopedProgressUpdate scope(progress, "Updating pixels",
                                         pixels_.width * pixels_.height);
    if (!autoExposureUpToDate)
        autoExposureUpToDate = AutomaticExposure::CalculateAutomaticExposure();

    const std::lock_guard<std::mutex> lock(updateLock);
    const Element element = activeElement.load();
    PrepareRunningSums(element);
    display_.Refresh(region, pixels_, PixelSample::DisplaySteps::ForRunningSums(element), sampler_,
                     scope);
}

void FrameBuffer::UpdateCanvas(std::optional<DiagnosticElement> diagnostic) {
    const std::lock_guard<std::mutex> lock(updateLock);
    display_.UpdateCanvas(diagnostic ? *diagnostic : activeDiagnosticElement.load(), sampler_);
}

void FrameBuffer::MakeDisplayImage(std::vector<std::uint32_t>& image,
                                   DiagnosticElement diagnostic) {
    display_.MakeDisplayImage(image, diagnostic, sampler_);
}

std::vector<std::uint32_t> FrameBuffer::MakeSnapshotImage(std::uint64_t& width,
                                                          std::uint64_t& height) {
    const std::lock_guard<std::mutex> lock(updateLock);
    return display_.MakeSnapshotImage(width, height);
}

void FrameBuffer::ClearCanvas() {
    // A snapshot or save on the main thread reads these grids under the same lock.
    const std::lock_guard<std::mutex> lock(updateLock);
    display_.ClearCanvas();
}

} // namespace Vorel
