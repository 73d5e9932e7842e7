// From samples to the picture: pixels that received samples get their display colour again, the
// gaps between sampled pixels take their nearest sampled pixel's colour (Voronoi fill), the
// reconstruction filter runs over the region, and the packed display image goes to the canvas.

#include "render/FrameBuffer.h"

#include "core/CanvasBase.h"
#include "core/Globals.h"
#include "core/Parallel.h"
#include "render/AutomaticExposure.h"
#include "render/FrameBufferUpdateProgress.h"
#include "render/PixelFilterFunctor.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cmath>

namespace Vorel {

namespace {

constexpr std::uint64_t MaxSamplesPerThread = 250000;
constexpr std::uint32_t UpdatedPixelColour = 0xFFFFFF00u;
// Marks a pixel that nothing reaches, as an empty filter window does.
const Colour Unreached(0, 0, 0, -1);

Pixel::Region Ordered(Pixel::Region region) {
    region.ValidateRegion();
    return region;
}

} // namespace

void FrameBuffer::Update(const Pixel::Region& region, double, double) {
    UpdatePixelsNoDraw(region);
    UpdateCanvas();
    {
        const std::lock_guard<std::mutex> lock(updateLock);
        ParallelFor(region.min.y, region.max.y, [&](unsigned long y) {
            for (std::uint64_t x = region.min.x; x < region.max.x; ++x)
                pixels_(x, y).updated = false;
        });
    }
    samplesPerThread = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(static_cast<double>(samplesPerThread) * 1.2),
        MaxSamplesPerThread);
    if (Globals::frameBufferUpdateProgress)
        Globals::frameBufferUpdateProgress->OnFinishUpdate();
}

void FrameBuffer::Update(double minUpdateTime, double maxUpdateTime) {
    const std::optional<Pixel::Region> current =
        Globals::GetRenderSettings().GetOverlappingCurrentRegion();
    Update(current ? Ordered(*current) : Pixel::Region(0, 0, pixels_.width, pixels_.height),
           minUpdateTime, maxUpdateTime);
}

void FrameBuffer::UpdatePixelsNoDraw(const Pixel::Region& region) {
    {
        const SafeScopedProgressUpdate scope(Globals::frameBufferUpdateProgress, "Updating images",
                                             pixels_.width * pixels_.height);
        ParallelFor(region.min.y, region.max.y, [&](unsigned long y) {
            for (std::uint64_t x = region.min.x; x < region.max.x; ++x) {
                const PixelSample& pixel = pixels_(x, y);
                if (pixel.GetNoSamplesInPixel() > 0 && pixel.updated)
                    sampler_.UpdateVoronoi(pixel, x, y);
            }
            scope.Report(y * pixels_.width);
        });
    }
    sampler_.MergeVoronoi();
    UpdateColoursBuffer(region, Globals::frameBufferUpdateProgress);
}

void FrameBuffer::UpdateColoursBuffer(const Pixel::Region& region,
                                      FrameBufferUpdateProgress* progress) {
    const SafeScopedProgressUpdate scope(progress, "Updating pixels",
                                         pixels_.width * pixels_.height);
    if (!autoExposureUpToDate)
        autoExposureUpToDate = AutomaticExposure::CalculateAutomaticExposure();

    const std::lock_guard<std::mutex> lock(updateLock);
    const Element element = activeElement.load();
    const std::shared_ptr<const Filter> pixelFilter = filter;
    ParallelFor(region.min.y, region.max.y, [&](unsigned long y) {
        for (std::uint64_t x = region.min.x; x < region.max.x; ++x) {
            const PixelSample& pixel = pixels_(x, y);
            const bool isUpdated = pixel.updated;
            updatedFlags(x, y) = isUpdated;
            if (isUpdated || !sampler_.GetConverged(x, y)) {
                sampler_.SetConverged(x, y);
                pixelColours(x, y) = pixel.GetColour(nullptr, element);
                pixelColoursHDR(x, y) = pixel.GetColour(nullptr, element, true);
            }
        }
    });
    // Sampled pixels keep their own colour, which other rows read while this loop runs; only
    // the cells that borrow a neighbour's colour are written.
    const VoronoiGrid& voronoi = sampler_.voronoiBuilder.grids[0];
    const Pixel::Region& samplerRegion = sampler_.GetRegion();
    ParallelFor(region.min.y, region.max.y, [&](unsigned long y) {
        for (std::uint64_t x = region.min.x; x < region.max.x; ++x) {
            if (samplerRegion.Contains(Pixel::Position(x, y)) &&
                voronoi(x - samplerRegion.min.x, y - samplerRegion.min.y).distanceSquared == 0)
                continue;
            pixelColours(x, y) = sampler_.GetVoronoiColour(x, y, Unreached, false);
            pixelColoursHDR(x, y) = sampler_.GetVoronoiColour(x, y, Unreached, true);
        }
        scope.Report(y * pixels_.width);
    });
    ParallelFor(region.min.y, region.max.y, [&](unsigned long y) {
        for (std::uint64_t x = region.min.x; x < region.max.x; ++x)
            colours(x, y) = CalculateFilteredColour(Pixel::Position(x, y), element, false,
                                                    pixelColours, pixelColoursHDR, pixelFilter,
                                                    colours);
    });
}

void FrameBuffer::UpdateCanvas(std::optional<DiagnosticElement> diagnostic) {
    const std::lock_guard<std::mutex> lock(updateLock);
    // Kept between updates: a fresh 1 MB image each time cost page faults on every refresh.
    std::vector<std::uint32_t>& image = displayWords_;
    MakeDisplayImage(image, diagnostic ? *diagnostic : activeDiagnosticElement.load());
    const std::shared_ptr<Canvas::CanvasBase> canvas = Globals::LockCanvas();
    if (!canvas)
        return;
    const Pixel::Region full(0, 0, colours.width, colours.height);
    if (const auto& current = Globals::GetRenderSettings().GetCurrentRegion())
        canvas->UpdateRegion(image, *current, full);
    else
        canvas->Update(image, full);
}

void FrameBuffer::MakeDisplayImage(std::vector<std::uint32_t>& image,
                                   DiagnosticElement diagnostic) {
    sampler_.UpdateDisplayImage(colours, diagnostic);
    const std::lock_guard<std::mutex> lock(imageLock);
    if (!saveImage || saveImage->GetWidth() != colours.width ||
        saveImage->GetHeight() != colours.height)
        saveImage = std::make_unique<Image>(static_cast<std::uint32_t>(colours.width),
                                            static_cast<std::uint32_t>(colours.height));
    const std::optional<Pixel::Region>& current = Globals::GetRenderSettings().GetCurrentRegion();
    const Pixel::Region area =
        current ? Ordered(*current) : Pixel::Region(0, 0, colours.width, colours.height);
    const std::uint64_t areaWidth = area.max.x - area.min.x;
    image.resize(areaWidth * (area.max.y - area.min.y));
    Image& target = *saveImage;
    ParallelFor(area.min.y, area.max.y, [&](unsigned long y) {
        for (std::uint64_t x = area.min.x; x < area.max.x; ++x) {
            target(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) = colours(x, y);
            std::uint32_t& word = image[(y - area.min.y) * areaWidth + (x - area.min.x)];
            word = sampler_.GetDisplayImageColour(x, y);
            if (diagnostic == DiagnosticElement::UpdatedPixelsOverlay && updatedFlags(x, y))
                word = UpdatedPixelColour;
        }
    });
}

void FrameBuffer::ClearCanvas() {
    if (const std::shared_ptr<Canvas::CanvasBase> canvas = Globals::LockCanvas())
        canvas->Update(std::vector<std::uint32_t>(colours.width * colours.height, 0u),
                       Pixel::Region(0, 0, colours.width, colours.height));
    pixelColours.SetAll(Colour(0, 0, 0, 1));
    colours.SetAll(Colour(0, 0, 0, 1));
}

} // namespace Vorel
