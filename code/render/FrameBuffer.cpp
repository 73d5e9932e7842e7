#include "render/FrameBuffer.h"

#include "core/Globals.h"
#include "core/Logstream.h"
#include "core/NormalizedDeviceCoordinate.h"
#include "core/Parallel.h"
#include "lights/GIData.h"
#include "render/AutomaticExposure.h"
#include "render/Filter.h"
#include "render/FrameBufferSample.h"
#include "render/FrameBufferUpdateProgress.h"
#include "render/VoronoiGrid.h"
#include "scene/Camera.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/RenderSettings.h"
#include "scene/SampleAllocator.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <ostream>
#include <stdexcept>

namespace Vorel {

namespace {

constexpr std::uint64_t AutomaticSampleMemoryLimit = 2147483648ull;

Pixel::Position PixelOf(const Point2& position, std::uint64_t width, std::uint64_t height) {
    return NormalizedDeviceCoordinatesToPixel(NormalizedDeviceCoordinate(position.x, position.y),
                                              width, height);
}

std::optional<Pixel::Region> OverlappingCurrentRegion() {
    return Globals::GetRenderSettings().GetOverlappingCurrentRegion();
}

// The smallest region holding both.
Pixel::Region Bounding(const Pixel::Region& a, const Pixel::Region& b) {
    if (!a.HasArea())
        return b;
    if (!b.HasArea())
        return a;
    return Pixel::Region(std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y),
                         std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y));
}

} // namespace

FrameBuffer::FrameBuffer(int width, int height)
    : filter(std::make_shared<MitchellFilter>(1.8f, 1.8f, 1.0f / 3, 1.0f / 3)),
      sampler_(width, height, pixels_, OverlappingCurrentRegion()) {
    SetImageSize(width, height);
    sampler_.SetCollectedColours(&pixelColours, &pixelColoursHDR);
}

FrameBuffer::~FrameBuffer() {
    Clear();
}

void FrameBuffer::SetImageSize(int width, int height) {
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const Pixel::Region region = Pixel::MakeRegion(w, h, OverlappingCurrentRegion());
    const bool sameSize = pixels_.width == w && pixels_.height == h && IsInitialised();
    if (sameSize && region == sampler_.GetRegion()) {
        heldArea_ = Bounding(heldArea_, region);
        return;
    }

    // Everything new is built first, so that running out of memory changes nothing.
    Grid<PixelSample> newPixels;
    Grid<Colour> newColours, newPixelColours, newPixelColoursHDR;
    Grid<unsigned char> newFlags;
    std::unique_ptr<Image> newSaveImage;
    try {
        if (!sameSize) {
            newColours.Reset(w, h);
            newPixelColours.Reset(w, h);
            newPixelColoursHDR.Reset(w, h);
            newPixels.Reset(w, h);
            newFlags.Reset(w, h);
            if (!saveImage || saveImage->GetWidth() != w || saveImage->GetHeight() != h)
                newSaveImage = std::make_unique<Image>(static_cast<std::uint32_t>(w),
                                                       static_cast<std::uint32_t>(h));
        }
        // A new frame buffer's sampler built its grids at this size already: once is enough.
        if (IsInitialised() || !sampler_.HasGridsFor(w, h, region))
            sampler_.Resize(width, height, OverlappingCurrentRegion());
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Frame buffer: no memory for an image of " +
                                 std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels");
    }
    if (sameSize) {
        // As after a whole-image clear, every pixel of a new region is recoloured at its first
        // update.
        ParallelFor(region.min.y, region.max.y, [&](unsigned long y) {
            for (std::uint64_t x = region.min.x; x < region.max.x; ++x)
                pixels_(x, y).MarkUpdated();
        });
        heldArea_ = Bounding(heldArea_, region);
        return;
    }

    const Colour opaqueBlack(0, 0, 0, 1);
    newColours.SetAll(opaqueBlack);
    newPixelColours.SetAll(opaqueBlack);
    newPixelColoursHDR.SetAll(opaqueBlack);
    ParallelFor(0, h, [&](unsigned long y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const NormalizedDeviceCoordinate centre =
                PixelToNormalizedDeviceCoordinates(Pixel::Position(x, y), w, h);
            newPixels(x, y).screenX = centre.u;
            newPixels(x, y).screenY = centre.v;
        }
    });
    const bool redistributes = IsInitialised();
    if (redistributes)
        ForEachFrameBufferSample(
            [&](FrameBufferSample* sample) {
                const Pixel::Position p = PixelOf(sample->position, w, h);
                newPixels(p.x, p.y) += sample;
                return true;
            },
            "Distributing samples", Pixel::Region(0, 0, pixels_.width, pixels_.height),
            Globals::frameBufferUpdateProgress);

    // A save or snapshot on another thread reads the grids under updateLock.
    const std::lock_guard<std::mutex> lock(updateLock);
    std::swap(pixels_.data, newPixels.data);
    pixels_.width = w;
    pixels_.height = h;
    colours = std::move(newColours);
    pixelColours = std::move(newPixelColours);
    pixelColoursHDR = std::move(newPixelColoursHDR);
    updatedFlags = std::move(newFlags);
    if (newSaveImage) {
        const std::lock_guard<std::mutex> image(imageLock);
        saveImage = std::move(newSaveImage);
    }
    refilterAll_ = true;
    heldArea_ = redistributes ? Pixel::Region(0, 0, w, h) : region;
    PixelSample::width = 1.0f / static_cast<float>(w);
    PixelSample::height = 1.0f / static_cast<float>(h);
}

std::uint64_t FrameBuffer::GetBytesPerPixel() {
    // The pixels, the three colour grids and the saved image, the update and change flags; the
    // sampler's density, contrast, convergence, display, map and count grids, and a Voronoi grid
    // for each worker.
    return sizeof(PixelSample) + 4 * sizeof(Colour) + 4 * sizeof(unsigned char) + sizeof(float) +
           sizeof(Vector4) + sizeof(char) + sizeof(std::uint32_t) + sizeof(float) +
           sizeof(unsigned short) +
           std::uint64_t(GetMaxThreads()) * sizeof(VoronoiGrid::DistanceReference);
}

void FrameBuffer::AddSample(FrameBufferSample* sample) {
    const Pixel::Position p = PixelOf(sample->position, pixels_.width, pixels_.height);
    pixels_(p.x, p.y) += sample;
    if (!heldArea_.Contains(p) && !samplesStrayed_.load(std::memory_order_relaxed))
        samplesStrayed_.store(true, std::memory_order_relaxed);
    MarkAffectedPixelsUpdated(sample);
}

void FrameBuffer::MarkAffectedPixelsUpdated(const FrameBufferSample* sample) {
    MarkPixelsAround(sample->position.x, sample->position.y);
}

// Every pixel whose centre lies within the filter's support around the position is re-filtered
// at the next update. Flags only ever go to true here, so workers may race on them harmlessly
// in effect; they are set through the pixel's own field, which only the render thread clears.
void FrameBuffer::MarkPixelsAround(float x, float y) {
    const auto width = static_cast<std::int64_t>(pixels_.width);
    const auto height = static_cast<std::int64_t>(pixels_.height);
    const float fx = x * static_cast<float>(width);
    const float fy = static_cast<float>(height) * (1.0f - y);
    const float hw = filter->width / 2;
    const float hh = filter->height / 2;
    const std::int64_t firstRow = std::max<std::int64_t>(std::int64_t(std::floor(fy - hh)), 0);
    const std::int64_t lastRow = std::min<std::int64_t>(std::int64_t(std::ceil(fy + hh)), height - 1);
    const std::int64_t firstColumn = std::max<std::int64_t>(std::int64_t(std::floor(fx - hw)), 0);
    const std::int64_t lastColumn =
        std::min<std::int64_t>(std::int64_t(std::ceil(fx + hw)), width - 1);
    for (std::int64_t i = firstRow; i <= lastRow; ++i) {
        const float centreY = static_cast<float>(i) + 0.5f;
        if (!(fy >= centreY - hh && fy <= centreY + hh))
            continue;
        for (std::int64_t j = firstColumn; j <= lastColumn; ++j) {
            const float centreX = static_cast<float>(j) + 0.5f;
            if (fx >= centreX - hw && fx <= centreX + hw)
                pixels_(j, i).MarkUpdated();
        }
    }
    // However narrow the filter, a sample weighs into the pixel it lies in.
    const Pixel::Position own = PixelOf(Point2(x, y), pixels_.width, pixels_.height);
    pixels_(own.x, own.y).MarkUpdated();
}

void FrameBuffer::SetAllPixelSamplesUpdated() {
    ParallelFor(0, pixels_.height, [this](unsigned long y) {
        for (std::uint64_t x = 0; x < pixels_.width; ++x)
            pixels_(x, y).MarkUpdated();
    });
}

void FrameBuffer::Clear() {
    if (!IsInitialised())
        return;
    const std::lock_guard<std::mutex> lock(updateLock);
    const Pixel::Region held = samplesStrayed_.exchange(false)
                                   ? Pixel::Region(0, 0, pixels_.width, pixels_.height)
                                   : heldArea_;
    ForEachFrameBufferSample(
        [](FrameBufferSample* sample) {
            delete sample;
            return true;
        },
        "Deleting samples", held, Globals::frameBufferUpdateProgress);
    ParallelFor(held.min.y, held.max.y, [&](unsigned long y) {
        for (std::uint64_t x = held.min.x; x < held.max.x; ++x)
            pixels_(x, y).Clear();
    });
    heldArea_ = Pixel::Region();
    sampler_.converged.SetAll(0);
}

void FrameBuffer::Collapse() {
    if (!IsInitialised())
        return;
    ForEachFrameBufferSample(
        [](FrameBufferSample* sample) {
            sample->Collapse();
            return true;
        },
        "Collapsing", Pixel::Region(0, 0, pixels_.width, pixels_.height),
        Globals::frameBufferUpdateProgress);
    // No sample points at a cut any more: collapsed cuts need not be kept.
    if (Globals::IsGIGenerated()) {
        GIData* data = GIData::Published();
        if (data->IsCollapsingCuts())
            data->GetBuffer()->HardCleanLightCuts();
    }
}

void FrameBuffer::RegeneratePixelSamples(unsigned x, unsigned y) {
    const Camera* camera = Globals::GetActiveCamera();
    if (!camera)
        return;
    const std::shared_ptr<Heap> heap = SampleAllocator::NewSampleHeap();
    PixelSample& pixel = pixels_(x, y);
    pixel.ForgetSums();
    std::size_t kept = 0;
    for (FrameBufferSample* sample : pixel.samples) {
        const bool wasCollapsed = sample->IsCollapsed();
        sample->Reset(heap);
        PrimaryEyeRay ray = camera->GenerateRay(sample->position.x, sample->position.y);
        ray.parentSample = sample;
        ray.frameBufferSample = sample;
        ray.resultSlot = &sample->child;
        Context context;
        context.Trace(ray);
        sample->dirty = true;
        if (wasCollapsed)
            sample->Collapse();
        sample->UpdateColours();
        // As in a pass: a non-finite colour would spread through the filter into saved files.
        if (!sample->dirty && !sample->HasFiniteColours()) {
            delete sample;
            CountDroppedSamples(1);
            continue;
        }
        pixel.samples.begin()[kept++] = sample;
    }
    if (kept < pixel.samples.size()) {
        pixel.samples.resize(kept);
        pixel.MarkUpdated();
    }
}

bool FrameBuffer::ForEachFrameBufferSample(const SampleVisitor& visit, const std::string& name,
                                           const Pixel::Region& region,
                                           FrameBufferUpdateProgress* progress,
                                           const Grid<Pixel::Position>* order) {
    const std::uint64_t regionWidth = region.max.x - region.min.x;
    const std::uint64_t regionHeight = region.max.y - region.min.y;
    const SafeScopedProgressUpdate scope(progress, name, regionWidth * regionHeight);
    std::atomic<bool> result{true};
    auto visitPixel = [&](PixelSample& pixel) {
        for (FrameBufferSample* sample : pixel.samples)
            if (!visit(sample)) {
                result = false;
                return;
            }
    };
    if (!order) {
        ParallelForDynamic(0, regionHeight, 1, [&](unsigned long row) {
            for (std::uint64_t column = 0; column < regionWidth && result; ++column) {
                visitPixel(pixels_(region.min.x + column, region.min.y + row));
                scope.Report(column + regionWidth * row);
            }
        });
    } else {
        ParallelForDynamic(0, pixels_.height, 1, [&](unsigned long row) {
            for (std::uint64_t column = 0; column < order->width && result; ++column) {
                const Pixel::Position p = (*order)(column, row);
                if (!region.Contains(p))
                    continue;
                visitPixel(pixels_(p.x, p.y));
                scope.Report(column + pixels_.width * row);
            }
        });
    }
    return result;
}

void FrameBuffer::ForEachSample(const Shader::Sample::ConstVisitor& visit, const std::string& name,
                                FrameBufferUpdateProgress* progress, const SampleContext* ctx) {
    const std::uint64_t total = pixels_.data.size();
    const SafeScopedProgressUpdate scope(progress, name, total);
    ParallelForDynamic(0, total, 1, [&](unsigned long i) {
        pixels_.data[i].PostOrderTraversalC(visit, ctx);
        scope.Report(i);
    });
}

SampleCounts FrameBuffer::GetSampleCounts() {
    std::vector<SampleCounts> perThread(GetMaxThreads());
    ForEachSample(
        [&perThread](const Shader::Sample* sample, const SampleContext*) {
            sample->UpdateSampleCount(perThread[GetThreadNum()]);
            return true;
        },
        "Counting samples", Globals::frameBufferUpdateProgress, nullptr);
    SampleCounts total;
    for (const SampleCounts& counts : perThread)
        total += counts;
    return total;
}

PixelSample& FrameBuffer::GetNearestPixelSample(unsigned x, unsigned y) {
    if (pixels_(x, y).GetNoSamplesInPixel() > 0)
        return pixels_(x, y);
    const auto w = static_cast<std::int64_t>(colours.width);
    const auto h = static_cast<std::int64_t>(colours.height);
    const std::int64_t cx = x, cy = y;
    const std::int64_t maxRadius = std::max(w / 20, h / 20);
    PixelSample* last = &pixels_(x, y);
    auto probe = [&](std::int64_t px, std::int64_t py) {
        last = &pixels_(px, py);
        return last->GetNoSamplesInPixel() > 0;
    };
    for (std::int64_t r = 1; r <= maxRadius; ++r) {
        for (const std::int64_t row : {cy - r, cy + r}) {
            if (row < 0 || row >= h)
                continue;
            for (std::int64_t px = std::max<std::int64_t>(cx - r, 0);
                 px <= std::min(cx + r, w - 1); ++px)
                if (probe(px, row))
                    return *last;
        }
        for (const std::int64_t column : {cx - r, cx + r}) {
            if (column < 0 || column >= w)
                continue;
            for (std::int64_t py = std::max<std::int64_t>(cy - r, 0);
                 py <= std::min(cy + r, h - 1); ++py)
                if (probe(column, py))
                    return *last;
        }
    }
    return *last;
}

std::uint64_t FrameBuffer::GetAndResetDiagFrameBufferSampleCount() {
    return diagFrameBufferSampleCount.exchange(0);
}

void FrameBuffer::SetFilter(std::shared_ptr<const Filter> newFilter) {
    const std::lock_guard<std::mutex> lock(updateLock);
    if (newFilter != filter)
        filter = std::move(newFilter);
}

std::shared_ptr<const Filter> FrameBuffer::GetFilter() {
    const std::lock_guard<std::mutex> lock(updateLock);
    return filter;
}

void FrameBuffer::SetExposure(float e) {
    PixelSample::SetExposure(e);
}

void FrameBuffer::SetExposureOffset(float offset) {
    PixelSample::SetExposureOffset(offset);
}

void FrameBuffer::ResetExposureValues() {
    PixelSample::ResetExposureValues();
}

void FrameBuffer::SetToneMapper(ToneMapperType type) {
    PixelSample::GetExposure().SetToneMapper(type);
}

ToneMapperType FrameBuffer::GetToneMapper() const {
    return PixelSample::GetExposure().GetToneMapperType();
}

Colour FrameBuffer::GetTonemappedColour(const Colour& c) const {
    return (*PixelSample::GetExposure().toneMapper)(c);
}

bool FrameBuffer::DoAutomaticExposure() {
    autoExposureUpToDate = AutomaticExposure::CalculateAutomaticExposure();
    return autoExposureUpToDate;
}

void FrameBuffer::UseAutomaticSampleMemoryLimit() {
    Logstream::Out() << "Using automatically determined memory limit of "
                     << AutomaticSampleMemoryLimit << " bytes" << std::endl;
    sampleMemoryLimitBytes = AutomaticSampleMemoryLimit;
}

} // namespace Vorel
