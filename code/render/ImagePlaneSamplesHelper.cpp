#include "render/ImagePlaneSamplesHelper.h"

#include "core/ColourCorrectionManager.h"
#include "core/Globals.h"
#include "core/Image.h"
#include "core/LoggingOverflowHandler.h"
#include "core/Logstream.h"
#include "core/Parallel.h"
#include "render/ContrastFilter.h"
#include "render/FillPixelsFrom2DFunction.h"
#include "render/FrameBufferSample.h"
#include "render/PixelSample.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <optional>
#include <ostream>
#include <type_traits>
#include <vector>

namespace Vorel {

namespace {

constexpr int GuidedPasses = 6;
constexpr float StartContrastScale = 64.0f;
constexpr int MaxSplatRadius = 65;
constexpr float MaxPerPixel = 65535.0f;  // what a pixel's sample count can hold

// Sampling limits come from the stream: make them ones the generators can meet.
float SafeSampleCount(float value) {
    return std::isfinite(value) && value >= 0 ? value : 1.0f;
}

// Sized so that a disc holds about 25 / density pixels, at most the largest splat.
int SplatRadius(float density) {
    const double r = std::floor(5.0 * std::sqrt(1.0 / double(density)));
    return r < MaxSplatRadius ? static_cast<int>(r) : MaxSplatRadius;
}

float Clamp01(float v) {
    return v <= 1.0f ? (v >= 0.0f ? v : 0.0f) : 1.0f;
}

class ColourToABGROutputFilter {
public:
    ColourToABGROutputFilter(const ImagePlaneSamplesHelper& helper, DiagnosticElement overlay,
                             const ColourCorrection::ColourCorrectionManager* manager,
                             const DisplayByteTable* bytes)
        : sampler(helper), diagnostic(overlay), colourManager(manager), byteTable(bytes) {}

    std::uint32_t operator()(const Grid<Colour>& colours, std::uint64_t x, std::uint64_t y) const {
        const auto kind = static_cast<std::uint32_t>(diagnostic);
        const bool hasOverlay = kind != 6 && kind != 7;
        if (!hasOverlay && byteTable)
            return byteTable->Pack(colours(x, y));
        if (!hasOverlay && colourManager)
            return DisplayByteTable::PackThrough(*colourManager, colours(x, y));
        Colour c = colours(x, y);
        if (colourManager)
            c = colourManager->LinearToDeviceColour(c);
        c = Colour(Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), Clamp01(c.a));
        if (hasOverlay) {
            const Colour o = sampler.GetDiagnosticElementColour(diagnostic, x, y);
            c.r = 0.3f * c.r + 0.7f * o.r;
            c.g = 0.3f * c.g + 0.7f * o.g;
            c.b = 0.3f * c.b + 0.7f * o.b;
        }
        return PackDisplayPixel(c);
    }

    const ImagePlaneSamplesHelper& sampler;
    const DiagnosticElement diagnostic;
    const ColourCorrection::ColourCorrectionManager* colourManager;
    const DisplayByteTable* byteTable;
};

} // namespace

ImagePlaneSamplesHelper::ImagePlaneSamplesHelper(int width, int height,
                                                 Grid<PixelSample>& pixelGrid,
                                                 const std::optional<Pixel::Region>& renderRegion)
    : pixels(pixelGrid) {
    ResizeGrids(Pixel::MakeRegion(width, height, renderRegion), static_cast<std::uint64_t>(width),
                static_cast<std::uint64_t>(height));
    Initialise();
}

// Every new grid is made before any old one is replaced, so running out of memory changes nothing.
// A grid whose storage holds the new size keeps it and is reset after that point, as the frame
// buffer's grids are (RenderBench, Headless/1, first iteration).
void ImagePlaneSamplesHelper::ResizeGrids(const Pixel::Region& newRegion, std::uint64_t width,
                                          std::uint64_t height) {
    const std::uint64_t w = newRegion.max.x - newRegion.min.x;
    const std::uint64_t h = newRegion.max.y - newRegion.min.y;
    const auto keeps = [w, h](const auto& grid) { return grid.KeepsStorageAt(w, h); };
    const auto fresh = [w, h, &keeps](const auto& grid) {
        std::remove_const_t<std::remove_reference_t<decltype(grid)>> made;
        if (!keeps(grid))
            made.Reset(w, h);
        return made;
    };
    const auto adopt = [w, h, &keeps](auto& grid, auto& made) {
        if (made.data.empty() && keeps(grid))
            grid.Reset(w, h);
        else
            grid = std::move(made);
    };
    // InitGrids, which follows, sets every cell of these: setting them here as well had been
    // 0.6 to 1 ms of a first render (RenderBench, Headless/1, first iteration).
    const auto adoptUnset = [w, h, &keeps](auto& grid, auto& made) {
        if (made.data.empty() && keeps(grid))
            grid.Reshape(w, h);
        else
            grid = std::move(made);
    };
    const bool keepsVoronoi = keeps(voronoi.cells);
    VoronoiGrid newVoronoi;
    if (!keepsVoronoi)
        newVoronoi = VoronoiGrid(newRegion, &pixels);
    Grid<char> newConverged = fresh(converged);
    // Image-sized, but counted only inside the region: a new region of the same image (the next
    // tile) keeps the grid, and only the old region's counts go back to 0. A new size whose
    // counts fit the storage keeps it too: a new grid had been 127 fresh pages and a loop of the
    // team in the first render of a frame buffer (RenderBench, Headless/1, first iteration).
    const bool keepsCounts = sampleCounts.width == width && sampleCounts.height == height;
    const bool reusesCounts = !keepsCounts && sampleCounts.KeepsStorageAt(width, height);
    Grid<unsigned short> newSampleCounts;
    if (!keepsCounts && !reusesCounts)
        newSampleCounts.Reset(width, height);
    Grid<char> newSplatted = fresh(splatted_);

    const Pixel::Region oldRegion = region;
    region = newRegion;
    changesKnown_ = false;
    contrastInputs_.holdsMeasure = false;
    packedFromHolds_ = false;
    pixelsConverged_.store(0, std::memory_order_relaxed);
    if (keepsVoronoi)
        voronoi.Reset(newRegion, &pixels);
    else
        voronoi = std::move(newVoronoi);
    voronoiFilled_.store(true, std::memory_order_relaxed);
    // Made only when first needed (MakeMapGrids, PackDisplayWords): a render that gives every
    // pixel its most samples at once builds no map, and one without a canvas packs no words.
    // At one sample a pixel the four had been 28 of a pixel's 180 bytes (FrameBufferBench,
    // PixelMemory/4096).
    const auto keepOrDrop = [w, h, &keeps](auto& grid) {
        if (!grid.data.empty() && keeps(grid))
            grid.Reshape(w, h);
        else
            grid = std::remove_reference_t<decltype(grid)>();
    };
    keepOrDrop(density);
    keepOrDrop(contrast);
    adoptUnset(converged, newConverged);
    keepOrDrop(displayImage);
    if (!displayImage.data.empty())
        displayImage.Reset(w, h);
    keepOrDrop(samplingMap);
    if (keepsCounts) {
        ClearCounts(oldRegion);
    } else {
        if (reusesCounts)
            sampleCounts.Reset(width, height);
        else
            sampleCounts = std::move(newSampleCounts);
        if (generator)
            generator->CountsCleared();
    }
    adoptUnset(splatted_, newSplatted);
}

void ImagePlaneSamplesHelper::ClearCounts(const Pixel::Region& counted) {
    changesKnown_ = false;
    if (!counted.HasArea())
        return;
    if (generator)
        generator->CountsCleared();
    ParallelFor(counted.min.y, counted.max.y, [&](unsigned long y) {
        std::fill_n(&sampleCounts(counted.min.x, y), counted.max.x - counted.min.x,
                    static_cast<unsigned short>(0));
    });
}

void ImagePlaneSamplesHelper::Initialise() {
    InitGrids();
    passesRemaining = GuidedPasses;
    contrastScale = StartContrastScale;
    const RenderSettings& settings = Globals::GetRenderSettings();
    const Colour& threshold = settings.GetContrastThreshold();
    contrastThreshold = std::min({threshold.r, threshold.g, threshold.b, threshold.a});
    const float requested = SafeSampleCount(settings.GetMaxSamples());
    // A pixel's sample count is 16 bits: past it, the conversion's overflow line.
    if (requested >= MaxPerPixel + 1)
        LoggingOverflowHandler()(boost::numeric::cPosOverflow);
    maxSamples = std::min(requested, MaxPerPixel);
    const std::uint64_t pixelCount = (region.max.x - region.min.x) * (region.max.y - region.min.y);
    // Nothing is capped for memory: past its limit the frame buffer folds pixels' oldest
    // samples (FrameBuffer::MeltIfOverLimit).
    minSamples = std::min(SafeSampleCount(settings.GetMinSamples()), float(PerPixelCap()));
    const float regionPixels = float(pixelCount);
    GetNewRandomGenerator(static_cast<unsigned long>(minSamples * regionPixels));
    generatorExhausted = false;
}

void ImagePlaneSamplesHelper::Resize(int width, int height,
                                     const std::optional<Pixel::Region>& renderRegion) {
    Pixel::Region newRegion = Pixel::MakeRegion(width, height, renderRegion);
    newRegion.ValidateRegion();
    ResizeGrids(newRegion, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    InitGrids();
}

// Two loops, every grid's row in one: a loop per grid had been fourteen loops per render, each
// waking the whole worker team (RenderBench, Headless/1).
void ImagePlaneSamplesHelper::InitGrids() {
    mapPending_ = false;
    changesKnown_ = false;
    contrastInputs_.holdsMeasure = false;
    voronoi.Clear();
    voronoiFilled_.store(true, std::memory_order_relaxed);
    largestSplatsOnly_ = true;
    pixelsSplatted_.store(0, std::memory_order_relaxed);
    pixelsConverged_.store(0, std::memory_order_relaxed);
    ownNearestMerged_ = false;
    if (generator && region.HasArea())
        generator->CountsCleared();
    const auto clearRow = [](auto& grid, std::uint64_t y, auto value) {
        if (y < grid.height)
            std::fill_n(&grid(0, y), grid.width, value);
    };
    const std::uint64_t rows = std::max({density.height, contrast.height, splatted_.height,
                                         converged.height, samplingMap.height,
                                         region.max.y - region.min.y});
    ParallelFor(0, rows, [&](unsigned long y) {
        clearRow(density, y, 0.0f);
        clearRow(contrast, y, Vector4());
        clearRow(splatted_, y, char(0));
        clearRow(converged, y, char(0));
        clearRow(samplingMap, y, 0.0f);
        const std::uint64_t countRow = region.min.y + y;
        if (region.HasArea() && countRow < region.max.y)
            std::fill_n(&sampleCounts(region.min.x, countRow), region.max.x - region.min.x,
                        static_cast<unsigned short>(0));
    });
}

unsigned short ImagePlaneSamplesHelper::PerPixelCap() const {
    const auto cap = static_cast<unsigned short>(std::min(maxSamples, MaxPerPixel));
    return cap == 0 ? 1 : cap;
}

void ImagePlaneSamplesHelper::GetNewRandomGenerator(unsigned long count) {
    randomPhase = true;
    finished = false;
    changesKnown_ = false;
    generator = CreateRandomGenerator(sampleCounts, region, count, PerPixelCap(), &planStorage_);
    samplesInGenerator = count;
}

// The pass is planned as its map is made. Planned in loops of their own after the map, its
// decisions had read the whole map once more and woken the team once more in every guided pass
// (RenderBench, AdaptiveHeadless/16).
void ImagePlaneSamplesHelper::GetNewGuidedGenerator() {
    generatorExhausted = false;
    randomPhase = false;
    std::unique_ptr<GuidedPlanning> planning;
    BuildSamplingMap(&planning);
    generator = planning->Finish(guidedSampleCount);
    samplesInGenerator = guidedSampleCount;
    changesKnown_ = true;
}

// Where every pixel has its most, the map would ask for nothing (each cell at most its most less
// what it took), so the pass gets a generator of nothing and the map waits for a reader.
void ImagePlaneSamplesHelper::StartEmptyLastPass() {
    generatorExhausted = false;
    randomPhase = false;
    guidedSampleCount = 0;
    mapPending_ = true;
    changesKnown_ = false;
    generator = CreateGuidedGenerator(sampleCounts, samplingMap, region, 0, &planStorage_);
    samplesInGenerator = 0;
}

void ImagePlaneSamplesHelper::BuildPendingMap() {
    if (mapPending_)
        BuildSamplingMap();
}

bool ImagePlaneSamplesHelper::Next(Vector2& position) {
    Placement placement;
    if (!NextPlacement(placement))
        return false;
    position = ImagePlaneAux::PositionOf(placement, sampleCounts.width, sampleCounts.height);
    return true;
}

bool ImagePlaneSamplesHelper::StartNextPass() {
    const int passes = passesRemaining--;
    if (passes <= 0) {
        finished = true;
        return false;
    }
    // No pass asks a pixel for more than its most, so once every pixel has it no pass can
    // give a position: the render goes to its last pass at once, and that pass, which
    // places nothing, builds no map. The passes in between had been a third of a render at
    // one sample per pixel (RenderBench, Headless/1), and the last one's map up to 0.3 s of
    // a 0.5 s render; the overlays that show the map build it when they are drawn.
    if (EveryPixelHasItsMost()) {
        passesRemaining = 0;
        contrastScale = 1.0f;
        StartEmptyLastPass();
    } else {
        contrastScale = std::ldexp(1.0f, passes - 1);
        GetNewGuidedGenerator();
    }
    return true;
}

bool ImagePlaneSamplesHelper::NextPlacement(Placement& placement) {
    return NextPlacements(&placement, 1) == 1;
}

std::size_t ImagePlaneSamplesHelper::NextPlacements(Placement* placements, std::size_t count) {
    std::uint64_t first = 0;
    const auto placed = static_cast<std::size_t>(ClaimPlacements(count, first));
    PlaceClaimed(first, placed, placements);
    return placed;
}

std::uint64_t ImagePlaneSamplesHelper::ClaimPlacements(std::uint64_t count, std::uint64_t& first) {
    if (count == 0)
        return 0;
    if (generatorExhausted && !StartNextPass())
        return 0;
    // A short claim stands for the false that ends the batch. Marked only at the empty claim
    // after it, every pass had ended on a batch of its own that placed nothing: seven of the 29
    // batches of a render at 1 to 16 (RenderBench, AdaptiveHeadless/16).
    // A generator with nothing left is not asked: one made for no position had planned its pass
    // over every pixel of the region first, two loops of the team in the last pass of every
    // render whose pixels all have their most (RenderBench, Headless/1: 27 loops a render).
    const std::uint64_t claimed =
        generator->GetNoSamplesRemaining() > 0 ? generator->ClaimRun(count, first) : 0;
    if (claimed < count)
        generatorExhausted = true;
    return claimed;
}

bool ImagePlaneSamplesHelper::EveryPixelHasItsMost() const {
    const float most = std::max({minSamples, maxSamples, 1.0f});
    for (std::uint64_t y = region.min.y; y < region.max.y; ++y) {
        const unsigned short* taken = &sampleCounts(0, y);
        for (std::uint64_t x = region.min.x; x < region.max.x; ++x)
            if (!(float(taken[x]) >= most))
                return false;
    }
    return true;
}

ImagePlaneSamplesHelper::Progress
ImagePlaneSamplesHelper::GetProgress(std::uint64_t batchSize, std::uint64_t placed) const {
    // The random phase and the guided passes.
    const auto phases = static_cast<float>(GuidedPasses + 1);
    const auto passes = static_cast<float>(passesRemaining);
    const auto inGenerator = static_cast<float>(samplesInGenerator);
    const auto left = static_cast<float>(GetPositionsLeft() - (batchSize - placed));
    return {(phases - passes) * inGenerator - left - static_cast<float>(batchSize),
            phases * inGenerator};
}

std::uint64_t ImagePlaneSamplesHelper::GetPositionsLeft() const {
    return generator ? generator->GetNoSamplesRemaining() : 0;
}

bool ImagePlaneSamplesHelper::IsEarlyFrame() const {
    return randomPhase && generator && samplesInGenerator / 2 < generator->GetNoSamplesRemaining();
}

void ImagePlaneSamplesHelper::UpdateWithImageChanges() {
    finished = false;
    passesRemaining = GuidedPasses;
    contrastScale = StartContrastScale;
    if (!randomPhase) {
        // The pass given up: what it had not handed out is not taken.
        if (generator)
            generator->ReturnUnclaimed();
        GetNewGuidedGenerator();
    }
}

ImagePlaneSamplesHelper::RequiredTerms ImagePlaneSamplesHelper::GetRequiredTerms() const {
    return {std::max(maxSamples / float(std::max(passesRemaining, 1)), minSamples), minSamples,
            contrastThreshold * contrastScale};
}

float ImagePlaneSamplesHelper::RequiredTerms::ContrastRequired(const Vector4& v) const {
    const float c = std::max({v.x, v.y, v.z, v.w});
    return std::min(cap, std::max(least, c / perSample));
}

float ImagePlaneSamplesHelper::RequiredTerms::Required(const Vector4& v,
                                                       unsigned short taken) const {
    const float required = ContrastRequired(v) - float(taken);
    return taken == 0 && required > 1.0f ? 1.0f : required;
}

float ImagePlaneSamplesHelper::CalculateContrastSamplesRequired(std::uint64_t col,
                                                                std::uint64_t row) const {
    return GetRequiredTerms().ContrastRequired(contrast(col, row));
}

float ImagePlaneSamplesHelper::CalculateSamplesRequired(std::uint64_t col,
                                                        std::uint64_t row) const {
    return GetRequiredTerms().Required(contrast(col, row),
                                       sampleCounts(region.min.x + col, region.min.y + row));
}

void ImagePlaneSamplesHelper::MakeMapGrids() {
    const std::uint64_t w = region.max.x - region.min.x;
    const std::uint64_t h = region.max.y - region.min.y;
    const auto made = [w, h](const auto& grid) {
        return grid.width == w && grid.height == h && grid.data.size() == w * h;
    };
    if (made(density) && made(contrast) && made(samplingMap))
        return;
    Grid<float> newDensity(w, h), newSamplingMap(w, h);
    Grid<Vector4> newContrast(w, h);
    density = std::move(newDensity);
    contrast = std::move(newContrast);
    samplingMap = std::move(newSamplingMap);
}

// The first map's grids and the contrast filter's inputs are new memory, some 11 MB at
// 512 x 512, whose pages the render thread took alone while the team waited for the map: 9 to 24
// ms of the first render of a frame buffer on a loaded machine (RenderBench, AdaptiveHeadless/16,
// local timers). Made beside the last batch of the random phase, they are the grids the map would
// make, zero as it would make them. A render that gives every pixel its most builds no map and
// makes none; one whose random phase leaves pixels unsampled measures without the filter's
// inputs and makes only the map's grids.
void ImagePlaneSamplesHelper::MakeMapGridsAhead() {
    if (!randomPhase || !generatorExhausted || !(minSamples < maxSamples))
        return;
    MakeMapGrids();
    if (minSamples < 1.0f)
        return;
    const std::uint64_t w = region.max.x - region.min.x;
    const std::uint64_t h = region.max.y - region.min.y;
    const auto make = [w, h](auto& grid) {
        if (grid.width != w || grid.height != h)
            grid.Reset(w, h);
    };
    make(contrastInputs_.colours);
    make(contrastInputs_.density);
    make(contrastInputs_.changed);
}

void ImagePlaneSamplesHelper::BuildSamplingMap() {
    BuildSamplingMap(static_cast<std::unique_ptr<GuidedPlanning>*>(nullptr));
}

void ImagePlaneSamplesHelper::BuildSamplingMap(std::unique_ptr<GuidedPlanning>* planned) {
    MakeMapGrids();
    mapPending_ = false;
    MergeVoronoi();
    largestSplatsOnly_ = false;
    // Once every pixel is sampled, each is its own nearest for the rest of the render, and the
    // filter measures again only where the image changed.
    const bool everyPixel = EveryPixelSplatted();
    if (!everyPixel)
        contrastInputs_.holdsMeasure = false;
    // Since the last map only the pixels the current generator counted took samples: their
    // colours and the densities around them are all that can have changed, and the filter reads
    // only those (changedInRow), the densities made as it goes.
    const bool namesChanges = everyPixel && changesKnown_ && !Globals::countUpdatedSamples &&
                              ListChanges();
    changesKnown_ = false;
    // The last generator's plan, which shares the storage, has been read (ListChanges).
    if (planned)
        *planned = StartGuidedPlanning(sampleCounts, samplingMap, region, &planStorage_);
    GuidedPlanning* const planning = planned ? planned->get() : nullptr;
    if (namesChanges) {
        contrastInputs_.changedInRow = [this](std::uint64_t row, unsigned char* flags) {
            MarkChangesInRow(row, flags);
        };
    } else if (everyPixel && !Globals::countUpdatedSamples) {
        // Every cell may have changed. The densities are made a row at a time as the filter
        // marks it, which is the only row whose densities it reads: in a loop of their own they
        // had been one more wake-up of the team in the first map of a render (RenderBench,
        // AdaptiveHeadless/16).
        contrastInputs_.changedInRow = [this](std::uint64_t row, unsigned char* flags) {
            MarkEveryCellInRow(row, flags);
        };
    } else {
        ApplyFilter(density, pixels, DensityFilter(), region);
    }
    // Each row of the map is made as soon as its contrast is measured, on the same worker: a
    // loop of its own, after setting every cell to zero in another, had been two more wake-ups
    // of the team for every guided pass (RenderBench, AdaptiveHeadless/16).
    std::vector<std::uint64_t> rowTotals(samplingMap.height, 0);
    // A pass's plan takes the map's rows in pairs, each once both are made.
    const std::uint64_t pairs = planning ? planning->TileRows() : 0;
    const std::unique_ptr<std::atomic<unsigned char>[]> rowsMade(
        new std::atomic<unsigned char>[pairs]);
    for (std::uint64_t pair = 0; pair < pairs; ++pair)
        rowsMade[pair].store(0, std::memory_order_relaxed);
    // Taken once: worked out again for every cell, behind stores to the map that the compiler
    // cannot tell from these fields, they had cost two divisions a cell (RenderBench,
    // AdaptiveHeadless/16).
    const RequiredTerms terms = GetRequiredTerms();
    const auto mapRow = [&](std::uint64_t row) {
        if (row >= samplingMap.height)
            return;
        std::uint64_t total = 0;
        const Vector4* contrasts = &contrast(0, row);
        const unsigned short* taken = &sampleCounts(region.min.x, region.min.y + row);
        float* cells = &samplingMap(0, row);
        for (std::uint64_t col = 0; col < samplingMap.width; ++col) {
            const float v = terms.Required(contrasts[col], taken[col]);
            cells[col] = v;
            if (v >= 1.0f)
                total += static_cast<std::uint64_t>(v);
        }
        rowTotals[row] = total;
        const std::uint64_t pair = row / 2;
        if (pair >= pairs)
            return;
        const unsigned char inPair = row / 2 * 2 + 1 < samplingMap.height ? 2 : 1;
        // The second of the pair's rows made hands the pair on, with both rows' writes.
        if (rowsMade[pair].fetch_add(1, std::memory_order_acq_rel) + 1 == inPair)
            planning->PlanTileRow(pair);
    };
    try {
        const WeberContrastFilterSW filter(5, Element(0), density,
                                           everyPixel ? &contrastInputs_ : nullptr);
        filter.Measure(voronoi, contrast, mapRow);
    } catch (...) {
        contrastInputs_.changedInRow = nullptr;
        contrastInputs_.holdsMeasure = false;
        throw;
    }
    contrastInputs_.changedInRow = nullptr;
    std::uint64_t sum = 0;
    for (std::uint64_t total : rowTotals)
        sum += total;
    guidedSampleCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
}

bool ImagePlaneSamplesHelper::ListChanges() {
    const std::uint64_t height = region.max.y - region.min.y;
    if (!generator || density.width != region.max.x - region.min.x || density.height != height)
        return false;
    if (counted_.size() != height)
        counted_.resize(height);
    for (std::vector<std::uint32_t>& row : counted_)
        row.clear();
    return generator->ListCounted(counted_);
}

// A pixel's count is read by the densities of the cells around it, one cell away at most
// (DensityFilter).
void ImagePlaneSamplesHelper::MarkChangesInRow(std::uint64_t row, unsigned char* flags) {
    const std::uint64_t width = region.max.x - region.min.x;
    const std::uint64_t height = counted_.size();
    bool isNear = false;
    for (std::uint64_t j = row > 0 ? row - 1 : 0; j <= row + 1 && j < height; ++j)
        for (const std::uint32_t x : counted_[j]) {
            isNear = true;
            const std::uint64_t last = std::min<std::uint64_t>(x + 1, width - 1);
            for (std::uint64_t i = x > 0 ? x - 1 : 0; i <= last; ++i)
                flags[i] |= ContrastInputs::DensityChanged;
        }
    if (!isNear)
        return;
    for (const std::uint32_t x : counted_[row])
        flags[x] |= ContrastInputs::ColourChanged;
    const DensityFilter filter;
    for (std::uint64_t x = 0; x < width; ++x)
        if (flags[x] & ContrastInputs::DensityChanged)
            density(x, row) = filter(pixels, region.min.x + x, region.min.y + row);
}

void ImagePlaneSamplesHelper::MarkEveryCellInRow(std::uint64_t row, unsigned char* flags) {
    const std::uint64_t width = region.max.x - region.min.x;
    const DensityFilter filter;
    for (std::uint64_t x = 0; x < width; ++x) {
        flags[x] = ContrastInputs::ColourChanged | ContrastInputs::DensityChanged;
        density(x, row) = filter(pixels, region.min.x + x, region.min.y + row);
    }
}

void ImagePlaneSamplesHelper::ForgetWhatChanged() {
    changesKnown_ = false;
}

int ImagePlaneSamplesHelper::GetSplatRadius(std::uint64_t x, std::uint64_t y) const {
    return SplatRadius(GetSampleDensity(x, y));
}

void ImagePlaneSamplesHelper::UpdateVoronoi(const PixelSample&, std::uint64_t x, std::uint64_t y) {
    if (!InRegion(x, y))
        return;
    UpdateVoronoiRow(y, &x, 1);
}

bool ImagePlaneSamplesHelper::EveryPixelSplatted() const {
    const std::uint64_t area = (region.max.x - region.min.x) * (region.max.y - region.min.y);
    return area > 0 && pixelsSplatted_.load(std::memory_order_relaxed) == area;
}

void ImagePlaneSamplesHelper::CopySplatted(std::uint64_t y, std::uint64_t first,
                                           std::uint64_t last, unsigned char* sites) const {
    std::fill(sites, sites + (last - first), static_cast<unsigned char>(0));
    if (y < region.min.y || y >= region.max.y)
        return;
    const std::uint64_t from = std::max(first, region.min.x);
    const std::uint64_t to = std::min(last, region.max.x);
    if (from < to)
        std::memcpy(sites + (from - first), &splatted_(from - region.min.x, y - region.min.y),
                    to - from);
}

// A row's splats all come from one worker, so the notes are counted without a race.
bool ImagePlaneSamplesHelper::NoteSplats(std::uint64_t row, const std::uint64_t* xs,
                                         std::size_t count) {
    char* noted = &splatted_(0, row);
    std::uint64_t fresh = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (xs[i] >= region.min.x && xs[i] < region.max.x) {
            char& note = noted[xs[i] - region.min.x];
            fresh += note == 0;
            note = 1;
        }
    if (fresh > 0)
        pixelsSplatted_.fetch_add(fresh, std::memory_order_relaxed);
    return EveryPixelSplatted();
}

// A splat names its centre cell at distance 0, which nothing is nearer than, so once every pixel
// has been splatted each cell is its own nearest and no later splat changes that. The look-ups
// then answer so without the grid, which is written only for a reader of the grid itself (the
// contrast filter, through MergeVoronoi). The update after a pass that left every pixel sampled
// had filled the grid from its sites or merged the workers' splats all the same (RenderBench,
// Headless/1 and /4).
void ImagePlaneSamplesHelper::MergeOwnNearest() {
    const std::uint64_t width = region.max.x - region.min.x;
    const std::uint64_t height = region.max.y - region.min.y;
    if (!ownNearestMerged_)
        ParallelFor(0, height, [&](unsigned long row) {
            VoronoiGrid::DistanceReference* line = &voronoi.cells(0, row);
            for (std::uint64_t x = 0; x < width; ++x)
                line[x] = {static_cast<std::uint32_t>(row * width + x), 0};
        });
    voronoiFilled_.store(true, std::memory_order_relaxed);
    ownNearestMerged_ = true;
}

// Splats of one radius leave each cell its nearest splatted pixel within that radius (ties
// apart), so the grid is filled from the noted pixels. Splats of a density are in the grid as
// soon as they are made.
void ImagePlaneSamplesHelper::MergeVoronoi() {
    if (EveryPixelSplatted()) {
        MergeOwnNearest();
        return;
    }
    if (!largestSplatsOnly_ || voronoiFilled_.load(std::memory_order_relaxed))
        return;
    voronoi.FillNearest(splatted_, SplatRadius(0.0f));
    voronoiFilled_.store(true, std::memory_order_relaxed);
}

// Rows are handed on as the fill finishes them: a loop of their own after the fill had been
// one more wake-up of the team and one more read of the grid per update (RenderBench,
// Headless/1; FrameBufferBench, UpdateRow/1). Rows beyond the region go round in a loop of
// their own.
void ImagePlaneSamplesHelper::MergeVoronoi(std::uint64_t first, std::uint64_t last,
                                           const std::function<void(std::uint64_t y)>& alongside) {
    if (first >= last && EveryPixelSplatted()) {
        voronoiFilled_.store(true, std::memory_order_relaxed);
        return;
    }
    if (first >= last || !(region.min.y <= first && last <= region.max.y)) {
        MergeVoronoi();
        if (first < last)
            ParallelFor(first, last, [&](unsigned long y) { alongside(y); });
        return;
    }
    const auto handOn = [&](std::uint64_t row) {
        const std::uint64_t y = region.min.y + row;
        if (y >= first && y < last)
            alongside(y);
    };
    const bool everyPixel = EveryPixelSplatted();
    if (everyPixel)
        voronoiFilled_.store(true, std::memory_order_relaxed);
    if (everyPixel || !largestSplatsOnly_ || voronoiFilled_.load(std::memory_order_relaxed)) {
        ParallelFor(first, last, [&](unsigned long y) { alongside(y); });
        return;
    }
    voronoi.FillNearest(splatted_, SplatRadius(0.0f), handOn);
    voronoiFilled_.store(true, std::memory_order_relaxed);
}

void ImagePlaneSamplesHelper::UpdateVoronoiRow(std::uint64_t y, const std::uint64_t* xs,
                                               std::size_t count) {
    if (y < region.min.y || y >= region.max.y || count == 0)
        return;
    const std::uint64_t row = y - region.min.y;
    const bool everyPixel = NoteSplats(row, xs, count);
    if (largestSplatsOnly_ || everyPixel) {
        if (voronoiFilled_.load(std::memory_order_relaxed))
            voronoiFilled_.store(false, std::memory_order_relaxed);
        return;
    }
    // Neighbours mostly share a density: the square root is taken again only when it changes.
    float lastDensity = -1.0f;
    int radius = SplatRadius(lastDensity);
    for (std::size_t i = 0; i < count; ++i) {
        if (xs[i] < region.min.x || xs[i] >= region.max.x)
            continue;
        const std::uint64_t column = xs[i] - region.min.x;
        const float d = density(column, row);
        if (!(d == lastDensity)) {
            lastDensity = d;
            radius = SplatRadius(d);
        }
        voronoi.Update(column, row, radius);
    }
}

bool ImagePlaneSamplesHelper::FindNearestSampled(std::uint64_t x, std::uint64_t y,
                                                 Pixel::Position& nearest) const {
    if (!InRegion(x, y))
        return false;
    if (EveryPixelSplatted()) {
        nearest = Pixel::Position(x, y);
        return true;
    }
    const VoronoiGrid& grid = voronoi;
    const std::uint64_t col = x - region.min.x;
    const std::uint64_t row = y - region.min.y;
    if (!grid.IsReached(col, row))
        return false;
    nearest = grid.NearestImagePixel(col, row);
    return true;
}

// A region as wide as the image numbers its cells as the image grid does from its first row on,
// so the cell index needs no division there.
void ImagePlaneSamplesHelper::FindNearestSampledRow(std::uint64_t y, std::uint64_t first,
                                                    std::uint64_t last, std::uint64_t imageWidth,
                                                    std::int64_t* nearest) const {
    std::fill(nearest, nearest + (last - first), std::int64_t(-1));
    if (y < region.min.y || y >= region.max.y)
        return;
    const std::uint64_t from = std::max(first, region.min.x);
    const std::uint64_t to = std::min(last, region.max.x);
    if (EveryPixelSplatted()) {
        for (std::uint64_t x = from; x < to; ++x)
            nearest[x - first] = std::int64_t(y * imageWidth + x);
        return;
    }
    const VoronoiGrid& grid = voronoi;
    const std::uint64_t width = grid.Width();
    const VoronoiGrid::DistanceReference* cells = &grid.cells(0, y - region.min.y);
    const bool imageWide = region.min.x == 0 && width == imageWidth;
    const auto regionStart = std::int64_t(region.min.y * imageWidth);
    for (std::uint64_t x = from; x < to; ++x) {
        const VoronoiGrid::DistanceReference& cell = cells[x - region.min.x];
        if (cell.distanceSquared == VoronoiGrid::Unreached)
            continue;
        nearest[x - first] =
            imageWide ? regionStart + std::int64_t(cell.cell)
                      : std::int64_t((region.min.y + cell.cell / width) * imageWidth +
                                     region.min.x + cell.cell % width);
    }
}

float ImagePlaneSamplesHelper::GetSamplesRequired(std::uint64_t x, std::uint64_t y) const {
    return InRegion(x, y) && !samplingMap.data.empty()
               ? samplingMap(x - region.min.x, y - region.min.y)
               : 0.0f;
}

std::uint32_t ImagePlaneSamplesHelper::GetDisplayImageColour(std::uint64_t x,
                                                             std::uint64_t y) const {
    return InRegion(x, y) && !displayImage.data.empty()
               ? displayImage(x - region.min.x, y - region.min.y)
               : 0u;
}

void ImagePlaneSamplesHelper::CopyDisplayWords(std::uint64_t y, std::uint64_t first,
                                               std::uint64_t last, std::uint32_t* words) const {
    if (first < last)
        std::memcpy(words, &displayImage(first - region.min.x, y - region.min.y),
                    (last - first) * sizeof(std::uint32_t));
}

Vector4 ImagePlaneSamplesHelper::GetContrast(std::uint64_t x, std::uint64_t y) const {
    return InRegion(x, y) && !contrast.data.empty() ? contrast(x - region.min.x, y - region.min.y)
                                                    : Vector4();
}

float ImagePlaneSamplesHelper::GetSampleDensity(std::uint64_t x, std::uint64_t y) const {
    return InRegion(x, y) && !density.data.empty() ? density(x - region.min.x, y - region.min.y)
                                                   : 0.0f;
}

bool ImagePlaneSamplesHelper::GetConverged(std::uint64_t x, std::uint64_t y) const {
    return InRegion(x, y) ? converged(x - region.min.x, y - region.min.y) != 0 : true;
}

void ImagePlaneSamplesHelper::TakeUnconverged(std::uint64_t y, std::uint64_t first,
                                              std::uint64_t last, unsigned char* flags) {
    std::fill(flags, flags + (last - first), static_cast<unsigned char>(0));
    if (y < region.min.y || y >= region.max.y)
        return;
    const std::uint64_t from = std::max(first, region.min.x);
    const std::uint64_t to = std::min(last, region.max.x);
    if (from >= to)
        return;
    char* row = &converged(0, y - region.min.y);
    std::uint64_t taken = 0;
    for (std::uint64_t x = from; x < to; ++x) {
        flags[x - first] = row[x - region.min.x] == 0;
        taken += flags[x - first];
        row[x - region.min.x] = 1;
    }
    if (taken > 0)
        pixelsConverged_.fetch_add(taken, std::memory_order_relaxed);
}

// The count is of the cells set, so none set leaves nothing to clear: a render's set-up clears a
// frame buffer cleared already, and a loop of the team for a clear grid had been part of every
// render (RenderBench, Headless/1).
void ImagePlaneSamplesHelper::ClearConverged() {
    if (pixelsConverged_.load(std::memory_order_relaxed) == 0)
        return;
    converged.SetAll(0);
    pixelsConverged_.store(0, std::memory_order_relaxed);
}

bool ImagePlaneSamplesHelper::EveryPixelConverged() const {
    const std::uint64_t area = (region.max.x - region.min.x) * (region.max.y - region.min.y);
    return pixelsConverged_.load(std::memory_order_relaxed) == area;
}

void ImagePlaneSamplesHelper::SetConverged(std::uint64_t x, std::uint64_t y) {
    if (!InRegion(x, y))
        return;
    char& cell = converged(x - region.min.x, y - region.min.y);
    if (cell == 0)
        pixelsConverged_.fetch_add(1, std::memory_order_relaxed);
    cell = 1;
}

void ImagePlaneSamplesHelper::UpdateDisplayImage(const Grid<Colour>& colours,
                                                 DiagnosticElement diagnostic) {
    const bool showsMap = diagnostic == DiagnosticElement::ContrastOverlay ||
                          diagnostic == DiagnosticElement::DensityOverlay ||
                          diagnostic == DiagnosticElement::WholeSamplesRequired ||
                          diagnostic == DiagnosticElement::SamplesRequired;
    if (showsMap)
        BuildPendingMap();
    // The words are packed again only where a colour changed since they were last packed
    // through the same table, which the colours they were packed from tell bit for bit: at 1% of
    // pixels updated, packing every pixel again was a third of an update (FrameBufferBench,
    // Update). A copy of our own holds those colours, made at the first such packing.
    const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
    const ColourCorrection::ColourCorrectionManager& manager = Globals::GetColourManager(lock);
    if (!displayBytes_ || !displayBytes_->IsFor(manager)) {
        displayBytes_ = DisplayByteTable::Build(manager);
        ++displayBytesBuilt_;
    }
    const auto kind = static_cast<std::uint32_t>(diagnostic);
    const std::uint64_t w = region.max.x - region.min.x;
    const std::uint64_t h = region.max.y - region.min.y;
    if (displayImage.width != w || displayImage.height != h || displayImage.data.empty())
        displayImage.Reset(w, h);
    const bool byTable = displayBytes_ && (kind == 6 || kind == 7) && w > 0 && h > 0;
    const bool comparesOwn = byTable && packedFromHolds_ && packedWith_ == displayBytesBuilt_ &&
                             packedFrom_.width == w && packedFrom_.height == h;
    // Until the words are packed, nothing says what they were packed from (a throw on the way).
    packedFromHolds_ = false;
    if (comparesOwn) {
        const DisplayByteTable& bytes = *displayBytes_;
        ParallelFor(0, h, [&](unsigned long j) {
            const Colour* source = &colours(region.min.x, region.min.y + j);
            Colour* own = &packedFrom_(0, j);
            std::uint32_t* words = &displayImage(0, j);
            for (std::uint64_t i = 0; i < w; ++i)
                if (std::memcmp(&source[i], &own[i], sizeof(Colour)) != 0) {
                    own[i] = source[i];
                    words[i] = bytes.Pack(source[i]);
                }
        });
    } else {
        if (byTable && (packedFrom_.width != w || packedFrom_.height != h))
            packedFrom_.Reset(w, h);
        // Each row is packed, and copied, while it is at hand: loops of their own had been two
        // more wake-ups of the team in the first update of a render (RenderBench, Window/1).
        const ColourToABGROutputFilter filter(*this, diagnostic, &manager, displayBytes_.get());
        ParallelFor(0, h, [&](unsigned long j) {
            const std::uint64_t y = region.min.y + j;
            std::uint32_t* words = &displayImage(0, j);
            for (std::uint64_t i = 0; i < w; ++i)
                words[i] = filter(colours, region.min.x + i, y);
            if (byTable)
                std::memcpy(&packedFrom_(0, j), &colours(region.min.x, y), w * sizeof(Colour));
        });
    }
    if (!byTable)
        return;
    packedWith_ = displayBytesBuilt_;
    packedFromHolds_ = true;
}

Colour ImagePlaneSamplesHelper::GetDiagnosticElementColour(DiagnosticElement diagnostic,
                                                           std::uint64_t x,
                                                           std::uint64_t y) const {
    const float m = Globals::GetRenderSettings().GetMaxSamples();
    const bool inside = InRegion(x, y);
    switch (diagnostic) {
    case DiagnosticElement::SampleCount: {
        const std::size_t n = pixels(x, y).GetNoSamplesInPixel();
        if (n == 0)
            return Colour(0, 1, 0, 1);
        if (n == 1)
            return Colour(0, 0, 1, 1);
        return Colour(1, float(n) / m, 0, 1);
    }
    case DiagnosticElement::ContrastOverlay: {
        const Vector4 v = GetContrast(x, y);
        const float c = std::max({v.x, v.y, v.z, v.w});
        return Colour(c, c, c, 1);
    }
    case DiagnosticElement::DensityOverlay: {
        if (!inside)
            return Colour(0, 0, 0, 1);
        const float d = GetSampleDensity(x, y);
        return d < 1.0f ? Colour(0, 0, d, 1) : Colour(0, d / maxSamples, 1, 1);
    }
    case DiagnosticElement::WholeSamplesRequired: {
        const float v = GetSamplesRequired(x, y);
        const float s = std::trunc(std::clamp(v, -32768.0f, 32767.0f));
        if (s == 0)
            return Colour(0, 0, 0, 1);
        return s > 0 ? Colour(s / m, 1, 0, 1) : Colour(1, 0, -s / m, 1);
    }
    case DiagnosticElement::SamplesRequired: {
        if (!inside)
            return Colour(0, 0, 0, 1);
        const float v = GetSamplesRequired(x, y);
        if (v > 1)
            return Colour(1, 1, v / m, 1);
        if (v > 0)
            return Colour(0, v, 0, 1);
        if (v >= -1 && v < 0)
            return Colour(-v, 0, 0, 1);
        if (v < -1)
            return Colour(1, -v / m, 1, 1);
        return Colour(0, 0, 0, 1);
    }
    default:
        return Colour(0, 0, 0, 0);
    }
}

} // namespace Vorel
