#include "render/FrameBuffer.h"

#include "core/Float4.h"
#include "core/Globals.h"
#include "core/HugePages.h"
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
#include <cassert>
#include <cmath>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <tuple>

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

// The two halves of the marking rule on one axis, borders included: a filter marks the pixel at
// index when f is no farther than reach above its centre, index + 0.5, nor below it.
bool CentreReachesUpTo(float f, std::int64_t index, float reach) {
    return f <= static_cast<float>(index) + 0.5f + reach;
}
bool CentreReachesDownTo(float f, std::int64_t index, float reach) {
    return f >= static_cast<float>(index) + 0.5f - reach;
}

// A run of indices on one axis, first > last when empty.
struct IndexRun {
    std::int64_t first;
    std::int64_t last;
};

// The indices 0..count-1 whose centres are within reach of f (first > last: none). The rule is
// tested only near the two ends, not per pixel: as the index grows, centre - reach and
// centre + reach never fall, even rounded, so the indices with f <= centre + reach come after
// all those without, and those with f >= centre - reach before all those without, and the
// centres in reach are one run. The search stays within floor(f - reach) .. ceil(f + reach),
// the indices the rule has always been tested on.
IndexRun CentresInReachOf(float f, float reach, std::int64_t count) {
    const std::int64_t low = std::max<std::int64_t>(std::int64_t(std::floor(f - reach)), 0);
    const std::int64_t high = std::min<std::int64_t>(std::int64_t(std::ceil(f + reach)), count - 1);
    if (low > high)
        return {low, high};
    // Starting at the rounded answer, each search below takes two tests that rarely move it.
    const auto clamped = [](float at, std::int64_t least, std::int64_t most) {
        return std::int64_t(std::min(std::max(at, float(least)), float(most)));
    };
    std::int64_t first = clamped(std::ceil(f - reach - 0.5f), low, high + 1);
    while (first > low && CentreReachesUpTo(f, first - 1, reach))
        --first;
    while (first <= high && !CentreReachesUpTo(f, first, reach))
        ++first;
    std::int64_t last = clamped(std::floor(f + reach - 0.5f), low - 1, high);
    while (last < high && CentreReachesDownTo(f, last + 1, reach))
        ++last;
    while (last >= low && !CentreReachesDownTo(f, last, reach))
        --last;
    return {first, last};
}

} // namespace

// CentresInReachOf for one reach and axis, read from each index's two ends of reach worked out
// once: up to a reach of three pixels, a coordinate's run is counted off the eight indices from
// four below its own, two compares of four lanes per end, where rounding and testing had branched on
// the run's length for every sample (RenderBench, Headless/16). Each end is the float expression
// the rule evaluates, so the runs are the same; wider reaches, and coordinates off the axis, take
// CentresInReachOf itself.
class FrameBuffer::ReachTable {
public:
    ReachTable(float reach, std::int64_t count)
        : reach_(reach), count_(count), isNear_(reach >= 0 && reach <= MostReach),
          upTo_(std::size_t(count + 2 * Margin)), downTo_(std::size_t(count + 2 * Margin)) {
        const float infinity = std::numeric_limits<float>::infinity();
        for (std::int64_t i = -Margin; i < count + Margin; ++i) {
            const bool isInside = i >= 0 && i < count;
            // Outside the axis nothing is reached: every index before it lies below any
            // coordinate, every index past it above.
            upTo_[std::size_t(i + Margin)] =
                isInside ? static_cast<float>(i) + 0.5f + reach : (i < 0 ? -infinity : infinity);
            downTo_[std::size_t(i + Margin)] =
                isInside ? static_cast<float>(i) + 0.5f - reach : (i < 0 ? -infinity : infinity);
        }
    }

    IndexRun RunOf(float f) const {
        if (!isNear_ || !(f >= 0.0f && f < static_cast<float>(count_)))
            return CentresInReachOf(f, reach_, count_);
        // Within MostReach every index before the window lies below f, and the window holds
        // first and last: then first and last are counted off it.
        const std::int64_t start = std::int64_t(f) - 4;
        const float* const up = &upTo_[std::size_t(start + Margin)];
        const float* const down = &downTo_[std::size_t(start + Margin)];
        const Float4 at(f);
        const int below = BitsIn(SignMask(Float4::LoadUnaligned(up) < at)) +
                          BitsIn(SignMask(Float4::LoadUnaligned(up + 4) < at));
        const int reached = BitsIn(SignMask(Float4::LoadUnaligned(down) <= at)) +
                            BitsIn(SignMask(Float4::LoadUnaligned(down + 4) <= at));
        return {start + below, start + reached - 1};
    }

private:
    static constexpr float MostReach = 3.0f;
    static constexpr std::int64_t Margin = 8;

    static int BitsIn(int mask) {
        constexpr int Bits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        return Bits[mask];
    }

    const float reach_;
    const std::int64_t count_;
    const bool isNear_;
    // At i + Margin: (i + 0.5) + reach and (i + 0.5) - reach.
    std::vector<float> upTo_;
    std::vector<float> downTo_;
};

FrameBuffer::FrameBuffer(int width, int height)
    : sampler_(width, height, pixels_, OverlappingCurrentRegion()) {
    SetImageSize(width, height);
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

    // Everything new is built first, so that running out of memory changes nothing. A grid
    // whose storage holds the new size keeps it and is reset after that point: fresh grids
    // had been some 60 MB at 512 x 512, faulted in page by page, 200 ms of the first render of
    // a process on a virtual machine (RenderBench, Headless/1, first iteration).
    const bool redistributes = IsInitialised() && store_.Size() != 0;
    const bool keepsPixels = !sameSize && !redistributes && pixels_.KeepsStorageAt(w, h);
    const bool keepsColours =
        !sameSize && colours.KeepsStorageAt(w, h) && pixelColours.KeepsStorageAt(w, h);
    const bool keepsFlags = !sameSize && updatedFlags.KeepsStorageAt(w, h);
    const bool keepsMarks = !sameSize && marks_.KeepsStorageAt(w, h);
    Grid<PixelSample> newPixels;
    Grid<Mark> newMarks;
    Grid<Colour> newColours, newPixelColours;
    UnclampedColours newUnclamped(pixelColours);
    Grid<unsigned char> newFlags;
    std::unique_ptr<std::atomic<unsigned char>[]> newMarkedRows;
    try {
        if (!sameSize) {
            newMarkedRows.reset(new std::atomic<unsigned char>[h]());
            if (!keepsColours) {
                newColours.Reset(w, h);
                newPixelColours.Reset(w, h);
            }
            newUnclamped.Reset(h);
            if (!keepsPixels)
                newPixels.Reset(w, h);
            if (!keepsFlags)
                newFlags.Reset(w, h);
            if (!keepsMarks)
                newMarks.Reset(w, h);
            // Left at the new size if what follows fails: a refresh sizes them again.
            display_.ResizeChangeFlags(w, h);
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
                marks_(x, y).Set();
            MarkRow(y);
        });
        heldArea_ = Bounding(heldArea_, region);
        return;
    }

    SampleStore newStore;
    newStore.Reset(w, h);
    if (redistributes) {
        // In the old bands' order, so each pixel keeps its samples in order of arrival.
        const SafeScopedProgressUpdate scope(Globals::frameBufferUpdateProgress,
                                             "Distributing samples", store_.BandCount());
        for (std::size_t band = 0; band < store_.BandCount(); ++band) {
            const SampleLog& log = store_.Band(band);
            for (std::size_t i = 0; i < log.Size(); ++i) {
                const StoredSample& sample = log[i];
                const std::uint64_t pixel = newStore.PixelIndexOf(sample.position);
                newStore.Band(newStore.BandOf(pixel / w))
                    .Append(sample, sample.HasElementColours() ? &log.ElementsAt(i) : nullptr);
                newPixels.data[pixel].CountStored(sample.Count());
            }
            scope.Report(band);
        }
    }

    // A save or snapshot on another thread reads the grids under updateLock.
    const std::lock_guard<std::mutex> lock(updateLock);
    ReleasePicked();
    // The grids that keep their storage are set in the loop below, a row of each with the row's
    // pixels, which it gives their centres: a loop of the team for each grid had been three more
    // wake-ups, and the marks and flags set on the render thread alone, in the first render of a
    // frame buffer (RenderBench, Headless/1, first iteration).
    if (keepsPixels)
        pixels_.Reshape(w, h);
    else
        std::swap(pixels_.data, newPixels.data);
    store_ = std::move(newStore);
    sumsSettingsId_ = 0;
    sumsAreZero_ = !redistributes;
    pixels_.width = w;
    pixels_.height = h;
    if (keepsMarks)
        marks_.Reshape(w, h);
    else
        marks_ = std::move(newMarks);
    markedRows_ = std::move(newMarkedRows);
    MarkAllRows();
    if (keepsColours) {
        colours.Reshape(w, h);
        pixelColours.Reshape(w, h);
    } else {
        colours = std::move(newColours);
        pixelColours = std::move(newPixelColours);
    }
    pixelColoursHDR.Swap(newUnclamped);
    if (keepsFlags)
        updatedFlags.Reshape(w, h);
    else
        updatedFlags = std::move(newFlags);
    const Colour opaqueBlack(0, 0, 0, 1);
    const PixelSample empty;
    ParallelFor(0, h, [&](unsigned long y) {
        std::fill_n(&colours(0, y), w, opaqueBlack);
        std::fill_n(&pixelColours(0, y), w, opaqueBlack);
        // New pixels start marked updated; new grids' cells are so already.
        if (keepsMarks)
            for (std::uint64_t x = 0; x < w; ++x)
                marks_(x, y).Set();
        if (keepsFlags)
            std::fill_n(&updatedFlags(0, y), w, static_cast<unsigned char>(0));
        for (std::uint64_t x = 0; x < w; ++x) {
            PixelSample& pixel = pixels_(x, y);
            if (keepsPixels)
                pixel = empty;
            const NormalizedDeviceCoordinate centre =
                PixelToNormalizedDeviceCoordinates(Pixel::Position(x, y), w, h);
            pixel.screenX = centre.u;
            pixel.screenY = centre.v;
        }
    });
    display_.RefilterAll();
    heldArea_ = redistributes ? Pixel::Region(0, 0, w, h) : region;
    PixelSample::width = 1.0f / static_cast<float>(w);
    PixelSample::height = 1.0f / static_cast<float>(h);
}

std::uint64_t FrameBuffer::GetBytesPerPixel() {
    // The most a render makes, whatever it turns out to need: the pixels and their marks, the
    // three colour grids (the unclamped one whole, as a bright picture makes it), the update and
    // change flags, the canvas's words; the sampler's Voronoi, convergence, count and splat
    // grids, the map's density, contrast and samples required (made by a first map), the packed
    // words and the colours they were packed from (made by a first packing), what the contrast
    // measure keeps of its inputs (a colour, a density and a change flag) once every pixel is
    // sampled, and a pass's plan (a word a pixel, and a total for every eight, rounded up). A
    // render at one sample a pixel without a canvas makes some 66 bytes a pixel fewer, and 82
    // where its colours stay within 0..1 (FrameBufferBench, PixelMemory).
    const std::uint64_t frameBuffer = sizeof(PixelSample) + sizeof(Mark) + 3 * sizeof(Colour) +
                                      2 * sizeof(unsigned char) + sizeof(std::uint32_t);
    const std::uint64_t sampler = sizeof(VoronoiGrid::DistanceReference) + sizeof(char) +
                                  sizeof(unsigned short) + sizeof(char);
    const std::uint64_t map = sizeof(float) + sizeof(Vector4) + sizeof(float);
    const std::uint64_t packing = sizeof(std::uint32_t) + sizeof(Colour);
    const std::uint64_t contrastInputs = sizeof(Colour) + sizeof(float) + sizeof(unsigned char);
    const std::uint64_t plan = sizeof(std::uint32_t) + 1;
    return frameBuffer + sampler + map + packing + contrastInputs + plan;
}

void FrameBuffer::AddSample(FrameBufferSample* sample) {
    const std::unique_ptr<FrameBufferSample> owned(sample);
    sample->UpdateColours();
    StoredSample stored = sample->ToStored();
    const ElementColours elements = sample->GetColours();
    if (sample->HasElementColours())
        stored.flags |= StoredSample::HasElements;
    AttachSamples(&stored, sample->HasElementColours() ? &elements : nullptr, 1);
}

// A slice is copied by one worker, and the bands are summed only once every slice is copied: with
// slices of 4,096, a first pass's 4,000 samples were copied by one worker while the others
// waited, a third of its attach (RenderBench, Headless/1).
std::size_t FrameBuffer::AttachSlices(std::size_t count) {
    return std::min<std::size_t>(std::max<std::size_t>(GetMaxThreads(), 1), (count + 511) / 512);
}

std::optional<PixelSample::DisplaySteps> FrameBuffer::StepsForNewEntries() {
    std::optional<PixelSample::DisplaySteps> steps;
    if (sumsSettingsId_ != 0) {
        steps.emplace(PixelSample::DisplaySteps::ForRunningSums(sumsElement_));
        if (steps->settingsId != sumsSettingsId_) {
            steps.reset();
            sumsSettingsId_ = 0;
        }
    }
    return steps;
}

void FrameBuffer::SumBand(std::size_t band, std::uint64_t first,
                          const PixelSample::DisplaySteps* steps, const ReachTable& columns,
                          const ReachTable& rows, std::atomic<bool>& strayed) {
    const SampleLog& log = store_.Band(band);
    // A band's samples reach its pixels' records in no order, and waiting for each record
    // was nearly all of this loop: the records of the next few samples are asked for ahead,
    // so that their misses overlap (FrameBufferBench, Attach; RenderBench, Headless/16).
    // The filter's marks reach a row above or below as well, whose marks are asked for too.
    constexpr std::uint64_t Ahead = 8;
    Pixel::Position ahead[Ahead];
    const std::uint64_t width = pixels_.width;
    const std::uint64_t height = pixels_.height;
    const auto fetch = [&](std::uint64_t k) {
        const Pixel::Position p = PixelOf(log[k].position, width, height);
        const std::uint64_t index = p.y * width + p.x;
        const PixelSample* const record = &pixels_.data[index];
        __builtin_prefetch(record, 1);
        const Mark* const mark = &marks_.data[index];
        __builtin_prefetch(mark, 1);
        if (p.y > 0)
            __builtin_prefetch(mark - width, 1);
        if (p.y + 1 < height)
            __builtin_prefetch(mark + width, 1);
        ahead[k % Ahead] = p;
    };
    const std::uint64_t end = log.Size();
    for (std::uint64_t k = first; k < std::min(end, first + Ahead); ++k)
        fetch(k);
    for (std::uint64_t k = first; k < end; ++k) {
        const StoredSample& sample = log[k];
        const Pixel::Position p = ahead[k % Ahead];
        if (k + Ahead < end)
            fetch(k + Ahead);
        PixelSample& pixel = pixels_(p.x, p.y);
        pixel.CountStored();
        if (steps)
            pixel.AddStoredTerms(*steps, log.ColourOf(k, steps->element), sample.IsBackground());
        if (!heldArea_.Contains(p))
            strayed.store(true, std::memory_order_relaxed);
        MarkPixelsAround(sample.position, p, columns, rows);
    }
}

void FrameBuffer::AttachSamples(const StoredSample* samples, const ElementColours* elements,
                                std::size_t count) {
    if (count == 0 || !IsInitialised())
        return;
    ReleasePicked();
    sampler_.ForgetWhatChanged();
    sumsAreZero_ = false;
    // New terms join the sums only under the settings those were made with; otherwise the
    // next reader sums every log again.
    const std::optional<PixelSample::DisplaySteps> steps = StepsForNewEntries();
    // A stable counting sort by band: each slice of the batch counts its samples per band, then
    // copies them straight into their band's log, slice after slice, so every band lists its
    // samples in the order they were traced, whatever the number of workers. Then each band's
    // new entries are read in order, from its own log, to count and sum them in their pixels.
    // Scattering indices and reading the batch through them had cost a cache miss per sample
    // (RenderBench, Headless/16). A pass copies its samples while it traces instead (see
    // FrameBufferPasses.cpp).
    const std::size_t bands = store_.BandCount();
    const std::size_t slices = AttachSlices(count);
    const std::size_t sliceSize = (count + slices - 1) / slices;
    // A sample's band is worked out twice rather than kept: a batch of a million samples would
    // hold 4 MB more for it (FrameBufferBench, Memory).
    const auto bandOf = [&](const StoredSample& sample) {
        return store_.BandOfPosition(sample.position);
    };
    std::vector<std::uint64_t> counts(slices * bands, 0);
    std::vector<char> sliceHasElements(slices, 0);
    ParallelFor(0, slices, [&](unsigned long slice) {
        std::uint64_t* own = &counts[slice * bands];
        const std::size_t last = std::min(count, (slice + 1) * sliceSize);
        for (std::size_t i = slice * sliceSize; i < last; ++i) {
            if (samples[i].flags & StoredSample::Skipped)
                continue;
            ++own[bandOf(samples[i])];
            if (samples[i].HasElementColours())
                sliceHasElements[slice] = 1;
        }
    });
    const bool withElements =
        elements && std::find(sliceHasElements.begin(), sliceHasElements.end(), 1) !=
                        sliceHasElements.end();
    // Where each slice's samples of each band go in that band's log.
    std::vector<std::uint64_t> starts(slices * bands);
    std::vector<std::uint64_t> firstNew(bands);
    // Logs take their chunks unset from the pool, so growing them is bookkeeping, done on the
    // calling thread. Element colours come in fresh chunks that are set when made, which each
    // band's log grows on a worker of its own.
    const auto extend = [&](unsigned long band) {
        std::uint64_t at = store_.Band(band).Size();
        firstNew[band] = at;
        for (std::size_t slice = 0; slice < slices; ++slice) {
            starts[slice * bands + band] = at;
            at += counts[slice * bands + band];
        }
        store_.Band(band).Extend(at - firstNew[band], withElements);
    };
    if (withElements && slices > 1)
        ParallelForDynamic(0, bands, 1, extend);
    else
        for (std::size_t band = 0; band < bands; ++band)
            extend(band);
#ifndef NDEBUG
    const std::vector<std::uint64_t> planned = starts;
#endif
    const auto copySlice = [&](std::size_t slice) {
        std::uint64_t* next = &starts[slice * bands];
        const std::size_t last = std::min(count, (slice + 1) * sliceSize);
        for (std::size_t i = slice * sliceSize; i < last; ++i) {
            if (samples[i].flags & StoredSample::Skipped)
                continue;
            const std::size_t band = bandOf(samples[i]);
            SampleLog& log = store_.Band(band);
            const std::uint64_t k = next[band]++;
            log[k] = samples[i];
            if (withElements && samples[i].HasElementColours())
                log.ElementsAt(k) = elements[i];
            else
                log[k].flags &= ~std::uint32_t(StoredSample::HasElements);
        }
#ifndef NDEBUG
        // Counts that the samples do not match would have written into another slice's places.
        for (std::size_t band = 0; band < bands; ++band)
            assert(next[band] == planned[slice * bands + band] + counts[slice * bands + band]);
#endif
    };
    const ReachTable columns(filter->width / 2, std::int64_t(pixels_.width));
    const ReachTable rows(filter->height / 2, std::int64_t(pixels_.height));
    std::atomic<bool> strayed{false};
    // The copies and then the bands' sums, in one loop of the team: it hands out its indices in
    // ascending order, so every copy is under way before any band is taken, and a band's worker
    // waits only for copies that are running.
    std::atomic<std::size_t> copiesLeft{slices};
    ParallelForDynamic(0, slices + bands, 1, [&](unsigned long task) {
        if (task < slices) {
            copySlice(task);
            copiesLeft.fetch_sub(1, std::memory_order_release);
            return;
        }
        while (copiesLeft.load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
        SumBand(task - slices, firstNew[task - slices], steps ? &*steps : nullptr, columns, rows,
                strayed);
    });
    if (strayed.load())
        samplesStrayed_.store(true);
    MeltIfOverLimit();
}

class FrameBuffer::PassAttach {
public:
    PassAttach(std::optional<PixelSample::DisplaySteps> newSteps, float halfWidth,
               float halfHeight, std::uint64_t width, std::uint64_t height)
        : steps(newSteps), columns(halfWidth, std::int64_t(width)),
          rows(halfHeight, std::int64_t(height)) {}

    const std::optional<PixelSample::DisplaySteps> steps;
    const ReachTable columns;
    const ReachTable rows;
    std::atomic<bool> strayed{false};
};

std::shared_ptr<FrameBuffer::PassAttach> FrameBuffer::BeginAttach() {
    sumsAreZero_ = false;
    if (!IsInitialised())
        return nullptr;
    ReleasePicked();
    return std::make_shared<PassAttach>(StepsForNewEntries(), filter->width / 2,
                                        filter->height / 2, pixels_.width, pixels_.height);
}

void FrameBuffer::AttachBand(PassAttach& attach, std::size_t band, std::uint64_t firstNew) {
    if (firstNew < store_.Band(band).Size())
        SumBand(band, firstNew, attach.steps ? &*attach.steps : nullptr, attach.columns,
                attach.rows, attach.strayed);
}

void FrameBuffer::EndAttach(PassAttach& attach) {
    if (attach.strayed.load())
        samplesStrayed_.store(true);
    MeltIfOverLimit();
}

namespace {

// What a folding pixel adds beside its entries: its fold sums, counted in entries.
constexpr std::uint64_t FoldSumsEntries =
    (sizeof(FoldSums) + sizeof(StoredSample) - 1) / sizeof(StoredSample);
// Samples share a fold when each channel of their displayed colour lies in one band: a fold's
// mean then clamps, maps and saturates as its samples do, but for the folds that a display
// setting's threshold cuts, which err by at most their share of the pixel times a band's width.
// Bands start at 1/32 of an octave, and a pixel whose samples spread over more than
// MostFoldsPerPixel of them takes bands twice as wide, level by level: its samples are spread,
// so each band holds a small share. Four folds of 1/16-octave bands and wider had let a noisy
// pixel's fold mix a bright sample with dark ones, and an exposure change wash it out.
constexpr int FinestBandsPerOctave = 32;
constexpr std::size_t MostFoldsPerPixel = 16;
// Past it every positive value of a channel shares one band.
constexpr int CoarsestLevel = 14;
// How many folds a melt expects a pixel to make, to choose how many samples pixels keep.
constexpr std::uint64_t ExpectedFoldsPerPixel = 8;

struct FoldKey {
    // Per channel, red, green, blue and alpha: the band, and whether it is above, at or below 0.
    std::int32_t bands[4];
    std::int32_t signs[4];
    bool isBackground;

    auto Tied() const {
        return std::tie(bands[0], bands[1], bands[2], bands[3], signs[0], signs[1], signs[2],
                        signs[3], isBackground);
    }
    bool operator<(const FoldKey& o) const { return Tied() < o.Tied(); }
    bool operator==(const FoldKey& o) const { return Tied() == o.Tied(); }
};

FoldKey FinestKeyOf(const Colour& c, bool isBackground) {
    FoldKey key;
    const float channels[4] = {c.r, c.g, c.b, c.a};
    for (int k = 0; k < 4; ++k) {
        const float v = channels[k];
        key.signs[k] = v > 0 ? 1 : (v < 0 ? -1 : 0);
        key.bands[k] = v != 0 ? std::int32_t(std::floor(std::log2(std::fabs(v)) *
                                                        float(FinestBandsPerOctave)))
                              : 0;
    }
    key.isBackground = isBackground;
    return key;
}

// The band at a level holds the 2^level finest bands from a multiple of 2^level on, below 1 as
// above it, so each level's bands are unions of the last's and never more in number.
FoldKey KeyAt(FoldKey key, int level) {
    for (std::int32_t& band : key.bands)
        band = level >= CoarsestLevel ? 0 : band >= 0 ? band >> level : -((-band - 1) >> level) - 1;
    return key;
}

std::size_t DistinctKeys(const std::vector<FoldKey>& finest, int level,
                         std::vector<FoldKey>& keys) {
    keys.clear();
    for (const FoldKey& key : finest)
        keys.push_back(KeyAt(key, level));
    std::sort(keys.begin(), keys.end());
    return std::size_t(std::unique(keys.begin(), keys.end()) - keys.begin());
}

// The finest level at which the keys make at most MostFoldsPerPixel folds; the coarsest when
// none does (signs and background alone tell them apart then).
int LevelFor(const std::vector<FoldKey>& finest, std::vector<FoldKey>& keys) {
    if (DistinctKeys(finest, 0, keys) <= MostFoldsPerPixel)
        return 0;
    int low = 0, high = CoarsestLevel;
    while (low + 1 < high) {
        const int middle = (low + high) / 2;
        (DistinctKeys(finest, middle, keys) <= MostFoldsPerPixel ? high : low) = middle;
    }
    return high;
}

// One fold being made: its key, its count and the sums of its colours, and its element sums once
// it meets element colours.
struct Fold {
    FoldKey key;
    Colour sum{0, 0, 0, 0};
    std::uint32_t count = 0;
    // 1 + the index of the fold's sums in the element sums; 0 while it has none.
    std::uint32_t elements = 0;
    // The log place of its first entry.
    std::size_t first = 0;
};

void AddTerm(Colour& sum, const Colour& c, float n) {
    sum.r += c.r * n;
    sum.g += c.g * n;
    sum.b += c.b * n;
    sum.a += c.a * n;
}

// A sample without element colours counts as its beauty colour in every element, as the log
// reads it (SampleLog::ColourOf), also when it came before the first that has them.
void AddToFold(Fold& fold, std::vector<Colour>& elementSums, const StoredSample& sample,
               const ElementColours* elements, std::size_t place) {
    if (fold.count == 0)
        fold.first = place;
    if (elements && fold.elements == 0) {
        elementSums.insert(elementSums.end(), ElementCount, fold.sum);
        fold.elements = std::uint32_t(elementSums.size() / ElementCount);
    }
    const float n = float(sample.Count());
    AddTerm(fold.sum, sample.colour, n);
    if (fold.elements) {
        Colour* const sums = &elementSums[std::size_t(fold.elements - 1) * ElementCount];
        for (unsigned e = 0; e < ElementCount; ++e)
            AddTerm(sums[e], elements ? elements->CreateColour(Element(e)) : sample.colour, n);
    }
    fold.count += sample.Count();
}

Colour MeanOf(const Colour& sum, std::uint32_t count) {
    const float n = float(count);
    return Colour(sum.r / n, sum.g / n, sum.b / n, sum.a / n);
}

// What a band's melt reuses from pixel to pixel.
struct FoldScratch {
    std::vector<FoldKey> finest;
    std::vector<FoldKey> keys;
    std::vector<Fold> folds;
    std::vector<Colour> elementSums;
};

// The entries each pixel of a band holds, folded ones aside.
void CountHeld(const SampleStore& store, std::size_t band, std::uint64_t firstPixel,
               std::size_t pixels, std::vector<std::uint32_t>& held) {
    const SampleLog& log = store.Band(band);
    held.assign(pixels, 0);
    for (std::size_t i = 0; i < log.Size(); ++i)
        if (!log[i].IsFolded())
            ++held[store.PixelIndexOf(log[i].position) - firstPixel];
}

// The most samples a pixel may keep unfolded for the logs to hold about targetEntries: a pixel
// over it keeps that many beside its folds and their sums, unless it holds fewer entries than
// that. How many folds a pixel makes is known only once it folds: the count is a guess, and the
// target no bound.
std::uint64_t KeptPerPixel(const SampleStore& store, std::uint64_t pixelCount,
                           std::uint64_t bandPixelsMost, std::uint64_t targetEntries) {
    // A pixel that keeps a sample takes an entry, so none may when none fits, whatever the
    // pixels hold: the count below would only say so after a walk over every log.
    if (targetEntries == 0)
        return 0;
    // How many pixels hold each number of entries, per band, then over the image.
    std::vector<std::vector<std::uint64_t>> bandHolding(store.BandCount());
    ParallelForDynamic(0, store.BandCount(), 1, [&](unsigned long band) {
        const std::uint64_t firstPixel = band * bandPixelsMost;
        std::vector<std::uint32_t> held;
        CountHeld(store, band, firstPixel,
                  std::size_t(std::min(bandPixelsMost, pixelCount - firstPixel)), held);
        std::vector<std::uint64_t>& holding = bandHolding[band];
        for (const std::uint32_t n : held) {
            if (n >= holding.size())
                holding.resize(std::size_t(n) + 1, 0);
            ++holding[n];
        }
    });
    std::vector<std::uint64_t> pixelsHolding;
    for (const std::vector<std::uint64_t>& holding : bandHolding) {
        if (holding.size() > pixelsHolding.size())
            pixelsHolding.resize(holding.size(), 0);
        for (std::size_t n = 0; n < holding.size(); ++n)
            pixelsHolding[n] += holding[n];
    }
    bandHolding = {};
    const auto entriesKeeping = [&](std::uint64_t most) {
        std::uint64_t total = 0;
        for (std::uint64_t n = 0; n < pixelsHolding.size(); ++n)
            total += pixelsHolding[n] *
                     std::min<std::uint64_t>(n, most + ExpectedFoldsPerPixel + FoldSumsEntries);
        return total;
    };
    std::uint64_t low = 0, high = pixelsHolding.size();
    while (low + 1 < high) {
        const std::uint64_t middle = (low + high) / 2;
        (entriesKeeping(middle) <= targetEntries ? low : high) = middle;
    }
    return low;
}

} // namespace

std::uint64_t FrameBuffer::MeltWorkingBytes() const {
    // Each band that melts at once counts its pixels' entries, keeps where each pixel's folding
    // entries start and new fold sums for its pixels, and lists its folding entries.
    const std::uint64_t perPixel = 2 * sizeof(std::uint32_t) + sizeof(FoldSums);
    std::uint64_t mostEntries = 0;
    for (std::size_t band = 0; band < store_.BandCount(); ++band)
        mostEntries = std::max<std::uint64_t>(mostEntries, store_.Band(band).Size());
    const std::uint64_t bandsAtOnce =
        std::min<std::uint64_t>(std::max<unsigned long>(GetMaxThreads(), 1), store_.BandCount());
    return bandsAtOnce *
           (SampleStore::BandRows * pixels_.width * perPixel + mostEntries * sizeof(std::uint32_t));
}

// The limit melts rather than caps: once the logs pass it, less what is reserved for a pass's
// working memory, every pixel keeps its newest samples as they were, as many as let the logs fill
// three quarters of what is left, and its older ones fold into a few entries, each the count and
// mean colours of samples alike in colour. The pixel's count and running sums do not change, so
// neither does its display colour. Beside its entries a folded pixel keeps the display sums of
// its folded samples for the settings in force (FoldSums), so that a return to those settings
// after others gives its colour back bit for bit.
//
// Other settings sum each folded entry as its count times the terms of its mean, which the clamp,
// tone mapping and saturation make wrong where they act unlike on the samples it holds: a mean of
// a bright and a dark sample clamps where they did not. So a fold holds only samples whose every
// channel lies in one band of brightness (FoldKey), and a pixel folds only where its folds and
// their sums take less than the entries they replace.
// The melt's own working memory is a band's worth per worker (MeltWorkingBytes): a count per pixel
// of the whole image and a worker's folds left in its heap arena had taken 16 MB beyond the
// limit at full HD on four workers (FrameBufferBench, Memory/1920/1080/512). What earlier steps
// freed goes back to the system before the melt's memory is taken, and the melt's after it. The
// log chunks a band frees give their pages back at once, and its new fold sums take pages of
// their own (FoldSumsAllocator): the bands' new sums had come on top of every chunk freed and
// every old sum, and resident memory had passed the limit by 3 to 7 % during a melt (the same
// benchmark; now 0.96 to 0.98 of the limit at its peak).
void FrameBuffer::MeltIfOverLimit(std::uint64_t reservedBytes) {
    if (!sampleMemoryLimitBytes || store_.Size() == 0)
        return;
    const std::uint64_t limit = *sampleMemoryLimitBytes;
    const std::uint64_t storeLimit = limit > reservedBytes ? limit - reservedBytes : 0;
    if (store_.GetBytes() <= storeLimit)
        return;
    ReturnFreedHeap();
    if (sumsSettingsId_ == 0)
        PrepareRunningSums(sumsElement_);
    // The steps the pixels' sums hold, unless they have none that can be named.
    const PixelSample::DisplaySteps steps = PixelSample::DisplaySteps::ForRunningSums(sumsElement_);
    const std::uint32_t sumsId = sumsSettingsId_ != 0 && steps.settingsId == sumsSettingsId_
                                     ? sumsSettingsId_
                                     : 0;
    const Element element = sumsElement_;
    const double bytesPerEntry = double(store_.GetBytes()) / double(store_.Size());
    const auto targetEntries = std::uint64_t(double(storeLimit) * 0.75 / bytesPerEntry);
    const std::uint64_t bandPixelsMost = SampleStore::BandRows * pixels_.width;
    const auto firstPixelOf = [&](std::size_t band) { return band * bandPixelsMost; };
    const auto bandPixelsOf = [&](std::size_t band) {
        return std::min<std::uint64_t>(bandPixelsMost, pixels_.data.size() - firstPixelOf(band));
    };
    const std::uint64_t keep =
        KeptPerPixel(store_, pixels_.data.size(), bandPixelsMost, targetEntries);
    const MeltTerms terms{keep, sumsId, std::uint32_t(element)};
    // A worker's new sums for its band, before they go to the log.
    std::vector<std::vector<FoldSums>> newSumsOf(GetMaxThreads());
    ParallelForDynamic(0, store_.BandCount(), 1, [&](unsigned long band) {
        SampleLog& log = store_.Band(band);
        // Under the terms of the band's last melt, a pixel with no entry since folds as it did
        // then, which left it as it is. Under a limit of nothing, as a render without
        // interactive rendering has, every pass melts twice, and folding every pixel again to
        // the same entries had taken a third of the render (the sample scene at full HD,
        // scripts/compare-sample-scene.sh: 1.5 s of melts in 5.1 s).
        const std::optional<std::size_t> melted = log.MeltedSize(terms);
        if (melted && *melted == log.Size())
            return;
        const std::uint64_t firstPixel = firstPixelOf(band);
        const std::size_t pixels = std::size_t(bandPixelsOf(band));
        // A pixel folds only where its folds, one at least, and their sums take fewer entries
        // than its folding entries and their old sums; and it holds no more entries than it
        // counts samples. So a pixel of a few samples stays as it is, unread: most of a render
        // at a few samples per pixel, whose logs had been read through for them at every melt.
        const std::uint64_t sumsEntries = sumsId != 0 ? FoldSumsEntries : 0;
        const auto mayFold = [&](std::size_t p) {
            const std::uint64_t oldEntries =
                log.FindFoldSums(std::uint32_t(p)) ? FoldSumsEntries : 0;
            return pixels_.data[firstPixel + p].GetStoredCount() + oldEntries > 1 + sumsEntries;
        };
        // Marks the pixels that may fold until it counts their folding entries: with the
        // band's last melt under these terms, only those with entries since.
        std::vector<std::uint32_t> starts(pixels + 1, 0);
        if (melted)
            for (std::size_t i = *melted; i < log.Size(); ++i)
                starts[std::size_t(store_.PixelIndexOf(log[i].position) - firstPixel)] = 1;
        else
            std::fill(starts.begin(), starts.end() - 1, 1);
        bool anyMayFold = false;
        for (std::size_t p = 0; p < pixels; ++p) {
            starts[p] = starts[p] && mayFold(p);
            anyMayFold = anyMayFold || starts[p];
        }
        if (!anyMayFold) {
            log.SetMelted(terms);
            return;
        }
        FoldScratch scratch;
        std::vector<std::uint32_t> held;
        CountHeld(store_, band, firstPixel, pixels, held);
        // Each pixel's folding entries, in order of arrival: its folded entries, which come
        // first, and its oldest samples past what it keeps.
        std::vector<std::uint32_t>& excess = held;
        for (std::size_t p = 0; p < pixels; ++p)
            excess[p] = starts[p] && held[p] > keep ? held[p] - std::uint32_t(keep) : 0;
        std::fill(starts.begin(), starts.end(), 0);
        std::vector<std::uint32_t> order;
        {
            std::vector<std::uint32_t> seen(pixels, 0);
            for (std::size_t i = 0; i < log.Size(); ++i) {
                const auto local =
                    std::size_t(store_.PixelIndexOf(log[i].position) - firstPixel);
                if (excess[local] == 0)
                    continue;
                if (log[i].IsFolded() || seen[local]++ < excess[local])
                    ++starts[local + 1];
            }
            for (std::size_t p = 0; p < pixels; ++p)
                starts[p + 1] += starts[p];
            order.resize(starts[pixels]);
            std::fill(seen.begin(), seen.end(), 0);
            std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
            for (std::size_t i = 0; i < log.Size(); ++i) {
                const auto local =
                    std::size_t(store_.PixelIndexOf(log[i].position) - firstPixel);
                if (excess[local] == 0)
                    continue;
                if (log[i].IsFolded() || seen[local]++ < excess[local])
                    order[next[local]++] = std::uint32_t(i);
            }
        }
        // The log keeps its sums until the new ones are known, which then replace them.
        const FoldSumsList& oldSums = log.GetFoldSums();
        std::vector<FoldSums>& newSums = newSumsOf[GetThreadNum()];
        newSums.clear();
        std::size_t nextOld = 0;
        bool isChanged = false;
        for (std::size_t p = 0; p < pixels; ++p) {
            while (nextOld < oldSums.size() && oldSums[nextOld].pixel < p)
                ++nextOld;
            const FoldSums* old = nextOld < oldSums.size() && oldSums[nextOld].pixel == p
                                      ? &oldSums[nextOld]
                                      : nullptr;
            const std::uint32_t first = starts[p], end = starts[p + 1];
            if (first == end) {
                if (old)
                    newSums.push_back(*old);
                continue;
            }
            scratch.finest.clear();
            for (std::uint32_t k = first; k < end; ++k)
                scratch.finest.push_back(
                    FinestKeyOf(log.ColourOf(order[k], element), log[order[k]].IsBackground()));
            const int level = LevelFor(scratch.finest, scratch.keys);
            scratch.folds.clear();
            scratch.elementSums.clear();
            for (std::uint32_t k = first; k < end; ++k) {
                const std::size_t i = order[k];
                const FoldKey key = KeyAt(scratch.finest[k - first], level);
                auto fold = std::find_if(scratch.folds.begin(), scratch.folds.end(),
                                         [&](const Fold& f) { return f.key == key; });
                if (fold == scratch.folds.end()) {
                    scratch.folds.push_back(Fold{key});
                    fold = scratch.folds.end() - 1;
                }
                AddToFold(*fold, scratch.elementSums, log[i],
                          log[i].HasElementColours() ? &log.ElementsAt(i) : nullptr, i);
            }
            // Only where it saves memory: a pixel of few entries stays as it is.
            const std::uint64_t entries = end - first;
            const std::uint64_t foldsEntries =
                scratch.folds.size() + (sumsId != 0 ? FoldSumsEntries : 0);
            const std::uint64_t entriesBefore = entries + (old ? FoldSumsEntries : 0);
            if (foldsEntries >= entriesBefore) {
                if (old)
                    newSums.push_back(*old);
                continue;
            }
            isChanged = true;
            // The sums of the folded samples, as the pixel's running sums hold them: from the
            // old fold sums where they are the settings in force, else from the folded entries
            // as PrepareRunningSums sums them.
            if (sumsId != 0) {
                const bool oldCovers = old && old->settingsId == sumsId;
                PixelSample::DisplaySums sums;
                if (oldCovers) {
                    sums.clamped = old->clamped;
                    sums.unclamped = old->unclamped;
                }
                for (std::uint32_t k = first; k < end; ++k) {
                    const std::size_t i = order[k];
                    const StoredSample& sample = log[i];
                    if (!sample.IsFolded())
                        PixelSample::AddTerms(steps, log.ColourOf(i, element),
                                              sample.IsBackground(), sums);
                    else if (!oldCovers)
                        PixelSample::AddTerms(steps, log.ColourOf(i, element),
                                              sample.IsBackground(), sample.Count(), sums);
                }
                newSums.push_back(
                    FoldSums{std::uint32_t(p), sumsId, sums.clamped, sums.unclamped});
            }
            // Folds take the pixel's first folding places, in the order they began, and each
            // keeps the position of its first sample; the other places go.
            std::vector<ElementColours> means(scratch.folds.size());
            for (std::size_t f = 0; f < scratch.folds.size(); ++f) {
                const Fold& fold = scratch.folds[f];
                if (!fold.elements)
                    continue;
                // The first entry may have had none: the fold's later samples need not.
                means[f] = log[fold.first].HasElementColours()
                               ? log.ElementsAt(fold.first)
                               : ElementColours(log[fold.first].colour);
                const Colour* const sums =
                    &scratch.elementSums[std::size_t(fold.elements - 1) * ElementCount];
                for (unsigned e = 0; e < ElementCount; ++e)
                    means[f].SetElement(Element(e), MeanOf(sums[e], fold.count));
            }
            std::vector<StoredSample> made(scratch.folds.size());
            for (std::size_t f = 0; f < scratch.folds.size(); ++f) {
                const Fold& fold = scratch.folds[f];
                StoredSample& folded = made[f];
                folded.position = log[fold.first].position;
                folded.colour = MeanOf(fold.sum, fold.count);
                folded.flags =
                    StoredSample::Folded |
                    (fold.key.isBackground ? std::uint32_t(StoredSample::Background) : 0u) |
                    (fold.count << StoredSample::CountShift);
                if (fold.elements)
                    folded.flags |= StoredSample::HasElements;
            }
            for (std::uint32_t k = first; k < end; ++k) {
                const std::size_t i = order[k];
                const std::size_t f = k - first;
                if (f < made.size()) {
                    log[i] = made[f];
                    if (scratch.folds[f].elements)
                        log.MakeElementsAt(i) = means[f];
                } else {
                    // Marked Skipped, which no stored sample has otherwise, until the log lets
                    // it go.
                    log[i].flags |= StoredSample::Skipped;
                }
            }
        }
        if (isChanged)
            log.KeepIf([&](std::size_t i) { return (log[i].flags & StoredSample::Skipped) == 0; },
                       true);
        log.SetFoldSums(newSums);
        log.SetMelted(terms);
    });
    ReleasePicked();
    ReturnFreedHeap();
}

void FrameBuffer::PrepareRunningSums(Element e) {
    if (!IsInitialised())
        return;
    const PixelSample::DisplaySteps steps = PixelSample::DisplaySteps::ForRunningSums(e);
    if (steps.settingsId != 0 && steps.settingsId == sumsSettingsId_)
        return;
    // Sums of no samples are the same under any settings: the first pass of a frame buffer had
    // set every pixel's to zero again and read every empty log, two loops of the team
    // (RenderBench, Headless/1, first iteration).
    if (sumsAreZero_) {
        assert(store_.Size() == 0);
        sumsSettingsId_ = steps.settingsId;
        sumsElement_ = e;
        return;
    }
    sampler_.ForgetWhatChanged();
    ParallelFor(0, pixels_.height, [&](unsigned long y) {
        PixelSample* row = &pixels_(0, y);
        for (std::uint64_t x = 0; x < pixels_.width; ++x)
            row[x].StartStoredSums();
    });
    const std::uint64_t bandPixels = SampleStore::BandRows * pixels_.width;
    ParallelForDynamic(0, store_.BandCount(), 1, [&](unsigned long band) {
        const SampleLog& log = store_.Band(band);
        const std::uint64_t firstPixel = band * bandPixels;
        // A pixel whose fold sums hold these settings starts from them, for its folded entries.
        const auto covers = [&](const FoldSums* sums) {
            return sums && steps.settingsId != 0 && sums->settingsId == steps.settingsId;
        };
        for (const FoldSums& sums : log.GetFoldSums())
            if (covers(&sums))
                pixels_.data[firstPixel + sums.pixel].StartStoredSums({sums.clamped,
                                                                       sums.unclamped});
        for (std::size_t i = 0; i < log.Size(); ++i) {
            const StoredSample& sample = log[i];
            const std::uint64_t index = store_.PixelIndexOf(sample.position);
            PixelSample& pixel = pixels_.data[index];
            if (!sample.IsFolded())
                pixel.AddStoredTerms(steps, log.ColourOf(i, e), sample.IsBackground());
            else if (!covers(log.FindFoldSums(std::uint32_t(index - firstPixel))))
                pixel.AddFoldedTerms(steps, log.ColourOf(i, e), sample.IsBackground(),
                                     sample.Count());
        }
    });
    // An unnamed mapper's sums are summed again for every reader.
    sumsSettingsId_ = steps.settingsId;
    sumsElement_ = e;
}

void FrameBuffer::MarkAffectedPixelsUpdated(const FrameBufferSample* sample) {
    MarkPixelsAround(sample->position.x, sample->position.y);
}

// Every pixel whose centre lies within the filter's support around the position is re-filtered
// at the next update. Marks only ever go to true here, so workers may race on them harmlessly
// in effect; only the render thread clears them.
void FrameBuffer::MarkPixelsAround(float x, float y) {
    const ReachTable columns(filter->width / 2, std::int64_t(pixels_.width));
    const ReachTable rows(filter->height / 2, std::int64_t(pixels_.height));
    MarkPixelsAround(Point2(x, y), PixelOf(Point2(x, y), pixels_.width, pixels_.height), columns,
                     rows);
}

void FrameBuffer::MarkPixelsAround(const Point2& position, const Pixel::Position& own,
                                   const ReachTable& columnReach, const ReachTable& rowReach) {
    const auto width = static_cast<std::int64_t>(pixels_.width);
    const auto height = static_cast<std::int64_t>(pixels_.height);
    const float fx = position.x * static_cast<float>(width);
    const float fy = static_cast<float>(height) * (1.0f - position.y);
    const IndexRun rows = rowReach.RunOf(fy);
    const IndexRun columns = columnReach.RunOf(fx);
    // Both ends of a run are marked, a run of one twice over: the default filter reaches one or
    // two centres per axis, which then takes no branch on which.
    const auto markRow = [&](std::int64_t i) {
        MarkRow(std::uint64_t(i));
        if (columns.first > columns.last)
            return;
        Mark* const row = &marks_.data[std::uint64_t(i) * pixels_.width];
        row[columns.first].Set();
        row[columns.last].Set();
        for (std::int64_t j = columns.first + 1; j < columns.last; ++j)
            row[j].Set();
    };
    if (rows.first <= rows.last) {
        markRow(rows.first);
        markRow(rows.last);
        for (std::int64_t i = rows.first + 1; i < rows.last; ++i)
            markRow(i);
    }
    // However narrow the filter, a sample weighs into the pixel it lies in.
    marks_(own.x, own.y).Set();
    MarkRow(own.y);
}

void FrameBuffer::SetAllPixelSamplesUpdated() {
    ParallelFor(0, pixels_.height, [this](unsigned long y) {
        for (std::uint64_t x = 0; x < pixels_.width; ++x)
            marks_(x, y).Set();
        MarkRow(y);
    });
}

void FrameBuffer::MarkAllRows() {
    for (std::uint64_t y = 0; y < pixels_.height; ++y)
        markedRows_[y].store(1, std::memory_order_relaxed);
}

void FrameBuffer::Clear() {
    if (!IsInitialised())
        return;
    const std::lock_guard<std::mutex> lock(updateLock);
    ReleasePicked();
    const Pixel::Region held = samplesStrayed_.exchange(false)
                                   ? Pixel::Region(0, 0, pixels_.width, pixels_.height)
                                   : heldArea_;
    store_.Clear();
    const std::uint64_t heldWidth = held.max.x - held.min.x;
    const SafeScopedProgressUpdate scope(Globals::frameBufferUpdateProgress, "Deleting samples",
                                         heldWidth * (held.max.y - held.min.y));
    ParallelFor(held.min.y, held.max.y, [&](unsigned long y) {
        for (std::uint64_t x = held.min.x; x < held.max.x; ++x) {
            pixels_(x, y).Clear();
            pixels_(x, y).ClearStored();
            marks_(x, y).Set();
        }
        MarkRow(y);
        scope.Report((y - held.min.y) * heldWidth);
    });
    heldArea_ = Pixel::Region();
    sumsAreZero_ = true;
    sampler_.ClearConverged();
    sampler_.ForgetWhatChanged();
}

// Clearing the pixels as well had walked the old image once more in the first render of a frame
// buffer, whose size is new (RenderBench, Headless/1, first iteration). The held area and any
// stray are kept, so that a clear still walks them if the size change fails.
void FrameBuffer::ClearFor(int width, int height) {
    if (!IsInitialised() || (pixels_.width == static_cast<std::uint64_t>(width) &&
                             pixels_.height == static_cast<std::uint64_t>(height))) {
        Clear();
        return;
    }
    const std::lock_guard<std::mutex> lock(updateLock);
    ReleasePicked();
    store_.Clear();
}

void FrameBuffer::Collapse() {
    if (!IsInitialised())
        return;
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
    ReleasePicked();
    sampler_.ForgetWhatChanged();
    const std::shared_ptr<Heap> heap = SampleAllocator::NewSampleHeap();
    const std::uint64_t index = std::uint64_t(y) * pixels_.width + x;
    SampleLog& log = store_.Band(store_.BandOf(y));
    // Its samples change in place.
    log.ForgetMelt();
    std::vector<std::size_t> dropped;
    for (std::size_t i = 0; i < log.Size(); ++i) {
        StoredSample& stored = log[i];
        // Folded samples kept no positions to trace again.
        if (stored.IsFolded() || store_.PixelIndexOf(stored.position) != index)
            continue;
        std::unique_ptr<FrameBufferSample> sample = FrameBufferSample::FromStored(
            stored, stored.HasElementColours() ? &log.ElementsAt(i) : nullptr);
        sample->Reset(heap);
        PrimaryEyeRay ray = camera->GenerateRay(stored.position.x, stored.position.y);
        ray.parentSample = sample.get();
        ray.frameBufferSample = sample.get();
        ray.resultSlot = &sample->child;
        Context context;
        context.Trace(ray);
        sample->dirty = true;
        sample->Collapse();
        // As in a pass: a non-finite colour would spread through the filter into saved files.
        if (!sample->dirty && !sample->HasFiniteColours()) {
            dropped.push_back(i);
            continue;
        }
        const std::uint32_t elementsFlag = stored.flags & StoredSample::HasElements;
        stored = sample->ToStored();
        stored.flags |= elementsFlag;
        if (elementsFlag)
            log.ElementsAt(i) = sample->GetColours();
    }
    PixelSample& pixel = pixels_.data[index];
    if (!dropped.empty()) {
        std::size_t next = 0;
        log.KeepIf([&](std::size_t i) {
            if (next < dropped.size() && dropped[next] == i) {
                ++next;
                return false;
            }
            return true;
        });
        CountDroppedSamples(dropped.size());
        pixel.ClearStored();
        for (std::size_t i = 0; i < log.Size(); ++i)
            if (store_.PixelIndexOf(log[i].position) == index)
                pixel.CountStored(log[i].Count());
        marks_(x, y).Set();
        MarkRow(y);
    }
    sumsSettingsId_ = 0;
}

bool FrameBuffer::ForEachFrameBufferSample(const SampleVisitor& visit, const std::string& name,
                                           const Pixel::Region& region,
                                           FrameBufferUpdateProgress* progress,
                                           const Grid<Pixel::Position>*) {
    const SafeScopedProgressUpdate scope(progress, name, store_.BandCount());
    std::atomic<bool> result{true};
    ParallelForDynamic(0, store_.BandCount(), 1, [&](unsigned long band) {
        const SampleLog& log = store_.Band(band);
        for (std::size_t i = 0; i < log.Size() && result; ++i) {
            const std::uint64_t index = store_.PixelIndexOf(log[i].position);
            if (!region.Contains(Pixel::Position(index % pixels_.width, index / pixels_.width)))
                continue;
            const std::unique_ptr<FrameBufferSample> sample = FrameBufferSample::FromStored(
                log[i], log[i].HasElementColours() ? &log.ElementsAt(i) : nullptr);
            if (!visit(sample.get()))
                result = false;
        }
        scope.Report(band);
    });
    return result;
}

void FrameBuffer::ForEachSample(const Shader::Sample::ConstVisitor& visit, const std::string& name,
                                FrameBufferUpdateProgress* progress, const SampleContext* ctx) {
    const SafeScopedProgressUpdate scope(progress, name, store_.BandCount());
    ParallelForDynamic(0, store_.BandCount(), 1, [&](unsigned long band) {
        const SampleLog& log = store_.Band(band);
        for (std::size_t i = 0; i < log.Size(); ++i) {
            const std::unique_ptr<FrameBufferSample> sample = FrameBufferSample::FromStored(
                log[i], log[i].HasElementColours() ? &log.ElementsAt(i) : nullptr);
            visit(sample.get(), ctx);
        }
        const std::uint64_t first = band * SampleStore::BandRows * pixels_.width;
        const std::uint64_t last = std::min<std::uint64_t>(
            pixels_.data.size(), first + SampleStore::BandRows * pixels_.width);
        for (std::uint64_t p = first; p < last; ++p)
            visit(&pixels_.data[p], ctx);
        scope.Report(band);
    });
}

SampleCounts FrameBuffer::GetSampleCounts() {
    const SafeScopedProgressUpdate scope(Globals::frameBufferUpdateProgress, "Counting samples",
                                         store_.BandCount());
    SampleCounts total;
    for (std::size_t band = 0; band < store_.BandCount(); ++band) {
        const SampleLog& log = store_.Band(band);
        for (std::size_t i = 0; i < log.Size(); ++i)
            total.primarySamples += log[i].Count();
        scope.Report(band);
    }
    total.pixelSamples += pixels_.data.size();
    return total;
}

template <typename Visit>
void FrameBuffer::ForEachLogEntryOf(unsigned x, unsigned y, const Visit& visit) const {
    const std::uint64_t index = std::uint64_t(y) * pixels_.width + x;
    const SampleLog& log = store_.Band(store_.BandOf(y));
    for (std::size_t i = 0; i < log.Size(); ++i)
        if (store_.PixelIndexOf(log[i].position) == index)
            visit(log, i);
}

std::vector<StoredSample> FrameBuffer::GetStoredSamples(unsigned x, unsigned y) const {
    std::vector<StoredSample> found;
    ForEachLogEntryOf(x, y, [&](const SampleLog& log, std::size_t i) { found.push_back(log[i]); });
    return found;
}

std::vector<ElementColours> FrameBuffer::GetStoredElementColours(unsigned x, unsigned y) const {
    std::vector<ElementColours> found;
    ForEachLogEntryOf(x, y, [&](const SampleLog& log, std::size_t i) {
        found.push_back(log[i].HasElementColours() ? log.ElementsAt(i)
                                                    : ElementColours(log[i].colour));
    });
    return found;
}

void FrameBuffer::ReleasePicked() {
    if (picked_)
        picked_->samples.clear();
    picked_ = nullptr;
    pickedSamples_.clear();
}

void FrameBuffer::ListStoredSamples(PixelSample& pixel, unsigned x, unsigned y) {
    ReleasePicked();
    ForEachLogEntryOf(x, y, [&](const SampleLog& log, std::size_t i) {
        pickedSamples_.push_back(FrameBufferSample::FromStored(
            log[i], log[i].HasElementColours() ? &log.ElementsAt(i) : nullptr));
    });
    for (const auto& sample : pickedSamples_)
        pixel.samples.push_back(sample.get());
    picked_ = &pixel;
}

PixelSample& FrameBuffer::GetNearestPixelSample(unsigned x, unsigned y) {
    const Pixel::Position found = FindNearestSampledPixel(x, y);
    PixelSample& pixel = pixels_(found.x, found.y);
    if (pixel.GetNoSamplesInPixel() > 0)
        ListStoredSamples(pixel, unsigned(found.x), unsigned(found.y));
    return pixel;
}

Pixel::Position FrameBuffer::PositionOf(const PixelSample& pixel) const {
    const auto index = std::uint64_t(&pixel - pixels_.data.data());
    assert(index < pixels_.data.size());
    return Pixel::Position(index % pixels_.width, index / pixels_.width);
}

Pixel::Position FrameBuffer::FindNearestSampledPixel(unsigned x, unsigned y) const {
    if (pixels_(x, y).GetNoSamplesInPixel() > 0)
        return Pixel::Position(x, y);
    const auto w = static_cast<std::int64_t>(colours.width);
    const auto h = static_cast<std::int64_t>(colours.height);
    const std::int64_t cx = x, cy = y;
    const std::int64_t maxRadius = std::max(w / 20, h / 20);
    Pixel::Position last(x, y);
    auto probe = [&](std::int64_t px, std::int64_t py) {
        last = Pixel::Position(std::uint64_t(px), std::uint64_t(py));
        return pixels_(last.x, last.y).GetNoSamplesInPixel() > 0;
    };
    for (std::int64_t r = 1; r <= maxRadius; ++r) {
        for (const std::int64_t row : {cy - r, cy + r}) {
            if (row < 0 || row >= h)
                continue;
            for (std::int64_t px = std::max<std::int64_t>(cx - r, 0);
                 px <= std::min(cx + r, w - 1); ++px)
                if (probe(px, row))
                    return last;
        }
        for (const std::int64_t column : {cx - r, cx + r}) {
            if (column < 0 || column >= w)
                continue;
            for (std::int64_t py = std::max<std::int64_t>(cy - r, 0);
                 py <= std::min(cy + r, h - 1); ++py)
                if (probe(column, py))
                    return last;
        }
    }
    return last;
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
