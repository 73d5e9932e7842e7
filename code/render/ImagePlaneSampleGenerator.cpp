#include "render/ImagePlaneSampleGenerator.h"

#include "core/Float4.h"
#include "core/Globals.h"
#include "core/NormalizedDeviceCoordinate.h"
#include "core/PoissonDisk.h"
#include "core/RandomGeneratorSobol.h"
#include "core/RandomStream.h"
#include "core/ThreadRandomGen.h"
#include "render/PoissonDiskTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

namespace Vorel {

namespace {

// Marks the pixels' shifts of the Poisson disk among the tasks that key random streams.
constexpr std::uint32_t PixelShiftStreams = 0x49500001u;

// The toroidal shift of the disk in pixel p, fixed by the run's seed and the pixel. With one
// disk for every pixel, the k-th sample of every pixel sat at the same point, and at one sample
// per pixel the whole image was shifted by 0.17 to 0.61 pixels. The disk wraps at its edges, so
// a shifted copy keeps its points apart.
Point2 ShiftOfKey(std::uint64_t bits) {
    constexpr float Unit = 1.0f / 16777216.0f;  // 24 bits each: exact in a float, below 1
    return Point2(float(bits >> 40) * Unit, float((bits >> 16) & 0xFFFFFFu) * Unit);
}

Point2 PixelShift(const Pixel::Position& p) {
    return ShiftOfKey(RandomStream::Key(GetRandomStreamSeed(), PixelShiftStreams, p.x, p.y));
}

float Wrapped(float v) {
    return v >= 1.0f ? v - 1.0f : v;
}

// Coordinate u (0..1) stepped until it lies in cell of cells: rounding can carry a point at a
// pixel's edge into its neighbour, where its pixel's count and the map would not see it.
float IntoCell(float u, std::uint64_t cell, std::uint64_t cells) {
    const float n = float(cells);
    while (std::uint64_t(n * u) > cell)
        u = std::nextafter(u, 0.0f);
    while (std::uint64_t(n * u) < cell)
        u = std::nextafter(u, 1.0f);
    return u;
}

// IntoCell, with the test that nearly always passes first. n * u lies well inside the range of
// a signed conversion, which is cheaper than the unsigned one and truncates the same.
float IntoCellQuickly(float u, std::uint64_t cell, float n, std::uint64_t cells) {
    return std::int64_t(n * u) == std::int64_t(cell) ? u : IntoCell(u, cell, cells);
}

// The region's pixel that a draw's sample is placed in. The test against a pixel's cap or its
// map cell reads this same pixel: testing the draw in double and placing it after the conversion
// to float put a few samples in 100,000 in the neighbour of the pixel tested. Rounding can carry
// a draw onto the region's far border, so the pixel is clamped into the region.
// The float operations of TransformRegionToScreen and NormalizedDeviceCoordinatesToPixel, in
// their order (we build without contraction into fused multiply-adds, and keep the divisions),
// with what depends on the region and the image converted once: out of line, it stood between
// every draw and its test (PlacementBench, Random/1/512).
class PixelOfDraw {
public:
    PixelOfDraw(const Pixel::Region& region, std::uint64_t width, std::uint64_t height)
        : region_(region), height_(height), left_(static_cast<float>(region.min.x)),
          spanX_(static_cast<float>(region.max.x - region.min.x)),
          bottom_(static_cast<float>(height - region.max.y)),
          spanY_(static_cast<float>(region.max.y - region.min.y)),
          width_(static_cast<float>(width)), heightF_(static_cast<float>(height)) {}

    Pixel::Position operator()(double a, double b) const {
        constexpr float JustBelowOne = 1.1920929e-7f;  // 2^-23, as TransformRegionToScreen
        float x = (left_ + spanX_ * static_cast<float>(a)) / width_;
        float y = (bottom_ + spanY_ * static_cast<float>(b)) / heightF_;
        if (x >= 1.0f)
            x -= JustBelowOne;
        if (y >= 1.0f)
            y -= JustBelowOne;
        // Both products lie in [0, 2^31]: the signed conversion truncates as the unsigned one.
        const auto column = static_cast<std::uint64_t>(static_cast<std::int64_t>(width_ * x));
        const auto rowFromBottom =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(heightF_ * y));
        return Pixel::Position(
            std::clamp(column, region_.min.x, region_.max.x - 1),
            std::clamp(height_ - rowFromBottom - 1, region_.min.y, region_.max.y - 1));
    }

private:
    const Pixel::Region region_;
    const std::uint64_t height_;
    const float left_, spanX_, bottom_, spanY_, width_, heightF_;
};

// A placement in pixel p, whose count it takes and raises; inline in the generators' loops.
Placement CountIn(const Pixel::Position& p, unsigned short& count) {
    Placement placement;
    placement.x = static_cast<std::uint32_t>(p.x);
    placement.y = static_cast<std::uint32_t>(p.y);
    placement.sampleIndex = count;
    if (count < 0xFFFF)
        ++count;
    return placement;
}

// One bit per pixel of a region, cleared once the pixel is found closed, which it stays while its
// grid's values only move the closing way (a count up to its cap, a map cell down below 1). A
// draw that lands on a cleared bit is turned away without reading the grid: reading a pixel's
// count or map cell at a random place missed the cache on nearly every draw, and the generators
// draw many times per position once most pixels are closed (at one sample per pixel, some
// ln(pixels) draws per position). The bits take 32 KB at 512 x 512.
class OpenPixels {
public:
    explicit OpenPixels(const Pixel::Region& region)
        : min_(region.min), width_(region.max.x - region.min.x),
          bits_((width_ * (region.max.y - region.min.y) + 63) / 64, ~std::uint64_t(0)) {}

    bool IsOpen(const Pixel::Position& p) const {
        const std::uint64_t i = Index(p);
        return (bits_[i >> 6] >> (i & 63)) & 1;
    }
    void Close(const Pixel::Position& p) {
        const std::uint64_t i = Index(p);
        bits_[i >> 6] &= ~(std::uint64_t(1) << (i & 63));
    }
    void OpenAll() { std::fill(bits_.begin(), bits_.end(), ~std::uint64_t(0)); }
    // Only the cells of a region-sized map that ask for a whole sample, read in order.
    void OpenWhereWhole(const Grid<float>& map) {
        std::fill(bits_.begin(), bits_.end(), 0);
        const std::uint64_t cells = std::min<std::uint64_t>(map.data.size(), bits_.size() * 64);
        for (std::uint64_t i = 0; i < cells; ++i)
            if (map.data[i] >= 1.0f)
                bits_[i >> 6] |= std::uint64_t(1) << (i & 63);
    }

private:
    std::uint64_t Index(const Pixel::Position& p) const {
        return (p.y - min_.y) * width_ + (p.x - min_.x);
    }

    Pixel::Position min_;
    std::uint64_t width_;
    std::vector<std::uint64_t> bits_;
};

// The pixels of the shared sequence's next draws, drawn ahead on a copy of its reader so that the
// grid cells of an open pixel are fetched while the draws before it are tested: the count read at
// a random place had been three quarters of the serial work of placing a position (perf,
// RenderBench Headless/1). The shared reader moves on only by the draws taken, so a generator
// that stops, or is replaced, leaves it where drawing one at a time did.
class DrawsAhead {
public:
    DrawsAhead(const Pixel::Region& region, const Grid<unsigned short>& sampleCounts)
        : pixelOfDraw_(region, sampleCounts.width, sampleCounts.height) {}

    // The next draw's pixel. Afterwards Latest() is the pixel drawn furthest ahead, the one
    // whose cells to fetch.
    Pixel::Position Take() {
        if (!started_) {
            reader_ = ImagePlaneAux::GetSobolSequence();
            started_ = true;
            for (Draw& draw : draws_)
                DrawInto(draw);
        }
        Draw& next = draws_[first_];
        const Pixel::Position p = next.pixel;
        ImagePlaneAux::GetSobolSequence().Skip(next.values);
        DrawInto(next);
        latest_ = first_;
        first_ = (first_ + 1) % Ahead;
        return p;
    }
    const Pixel::Position& Latest() const { return draws_[latest_].pixel; }

private:
    // Far enough ahead that a fetched cell has arrived when its draw is tested.
    static constexpr std::size_t Ahead = 32;

    struct Draw {
        Pixel::Position pixel;
        std::uint32_t values = 0;  // taken from the sequence, with pairs drawn again
    };

    // Two Sobol values in [0, 1); the sequence can only give 1 through rounding, and such a pair
    // is drawn again.
    void DrawInto(Draw& draw) {
        double a, b;
        draw.values = 0;
        do {
            a = reader_.getScalar();
            b = reader_.getScalar();
            draw.values += 2;
        } while (a >= 1.0 || b >= 1.0);
        draw.pixel = pixelOfDraw_(a, b);
    }

    const PixelOfDraw pixelOfDraw_;
    RandomGeneratorSobol reader_{2};
    bool started_ = false;
    std::size_t first_ = 0;
    std::size_t latest_ = 0;
    Draw draws_[Ahead];
};

// A generator that decides a pixel and its sample index: a position is PositionOf its placement.
class PixelPlacingGenerator : public ImagePlaneSampleGenerator {
public:
    PixelPlacingGenerator(const Pixel::Region& renderRegion, const Grid<unsigned short>& counts)
        : ImagePlaneSampleGenerator(renderRegion, static_cast<std::uint32_t>(counts.width),
                                    static_cast<std::uint32_t>(counts.height)) {}

    bool Next(Vector2& position) final {
        Placement placement;
        if (!NextPlacement(placement))
            return false;
        position = ImagePlaneAux::PositionOf(placement, width, height);
        return true;
    }
};

// Up to count placements of a generator whose Place() makes its next one while `remaining`
// lasts: a run in one virtual call, with the draws, tests and counts inline (PlacementBench,
// Random/1/512).
template <class Generator>
std::size_t PlaceRun(Generator& generator, Placement* placements, std::size_t count) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, generator.remaining));
    for (std::size_t i = 0; i < n; ++i)
        placements[i] = generator.Place();
    return n;
}

class RandomGenerator final : public PixelPlacingGenerator {
public:
    RandomGenerator(Grid<unsigned short>& counts, const Pixel::Region& renderRegion,
                    unsigned long count, unsigned short cap)
        : PixelPlacingGenerator(renderRegion, counts), sampleCounts(counts), remaining(count),
          maxPerPixel(cap), open(renderRegion), ahead(renderRegion, counts) {
        if (Globals::randomSeed)
            ImagePlaneAux::GetSobolSequence().seed(*Globals::randomSeed);
        else
            ImagePlaneAux::GetSobolSequence().seed(static_cast<std::uint32_t>(std::clock()));
    }

    bool NextPlacement(Placement& placement) override {
        return PlaceRun(*this, &placement, 1) == 1;
    }
    std::size_t NextPlacements(Placement* placements, std::size_t count) override {
        return PlaceRun(*this, placements, count);
    }
    std::uint64_t GetNoSamplesRemaining() const override { return remaining; }
    void CountsCleared() override { open.OpenAll(); }

    // The next placement, with some remaining.
    Placement Place() {
        Pixel::Position p;
        unsigned short* count;
        for (;;) {
            p = ahead.Take();
            const Pixel::Position& later = ahead.Latest();
            if (open.IsOpen(later))
                __builtin_prefetch(&sampleCounts(later.x, later.y));
            if (!open.IsOpen(p))
                continue;
            count = &sampleCounts(p.x, p.y);
            if (*count < maxPerPixel)
                break;
            open.Close(p);
        }
        const Placement placement = CountIn(p, *count);
        if (*count >= maxPerPixel)
            open.Close(p);
        --remaining;
        return placement;
    }

    Grid<unsigned short>& sampleCounts;
    std::uint64_t remaining;
    unsigned short maxPerPixel;
    OpenPixels open;
    DrawsAhead ahead;
};

class GuidedGenerator final : public PixelPlacingGenerator {
public:
    GuidedGenerator(Grid<unsigned short>& counts, Grid<float>& map,
                    const Pixel::Region& renderRegion, unsigned long count)
        : PixelPlacingGenerator(renderRegion, counts), sampleCounts(counts), samplingMap(map),
          remaining(count), open(renderRegion), ahead(renderRegion, counts) {
        // A map of the region's size, as the sampler builds it; any other is read cell by cell.
        if (count > 0 && map.width == renderRegion.max.x - renderRegion.min.x &&
            map.height == renderRegion.max.y - renderRegion.min.y)
            open.OpenWhereWhole(map);
    }

    bool NextPlacement(Placement& placement) override {
        return PlaceRun(*this, &placement, 1) == 1;
    }
    std::size_t NextPlacements(Placement* placements, std::size_t count) override {
        return PlaceRun(*this, placements, count);
    }
    std::uint64_t GetNoSamplesRemaining() const override { return remaining; }

    // The next placement, with some remaining.
    Placement Place() {
        Pixel::Position p;
        float* cell;
        for (;;) {
            p = ahead.Take();
            const Pixel::Position& later = ahead.Latest();
            if (open.IsOpen(later)) {
                __builtin_prefetch(&samplingMap(later.x - region.min.x, later.y - region.min.y));
                __builtin_prefetch(&sampleCounts(later.x, later.y));
            }
            if (!open.IsOpen(p))
                continue;
            cell = &samplingMap(p.x - region.min.x, p.y - region.min.y);
            if (*cell >= 1.0f)
                break;
            open.Close(p);
        }
        const Placement placement = CountIn(p, sampleCounts(p.x, p.y));
        *cell -= 1.0f;
        if (!(*cell >= 1.0f))
            open.Close(p);
        --remaining;
        return placement;
    }

    Grid<unsigned short>& sampleCounts;
    Grid<float>& samplingMap;
    std::uint64_t remaining;
    OpenPixels open;
    DrawsAhead ahead;
};

} // namespace

Placement Placement::OfPosition(const Vector2& position) {
    Placement placement;
    std::memcpy(&placement.x, &position.x, sizeof(float));
    std::memcpy(&placement.y, &position.y, sizeof(float));
    placement.sampleIndex = Whole;
    return placement;
}

bool ImagePlaneSampleGenerator::NextPlacement(Placement& placement) {
    Vector2 position;
    if (!Next(position))
        return false;
    placement = Placement::OfPosition(position);
    return true;
}

std::size_t ImagePlaneSampleGenerator::NextPlacements(Placement* placements, std::size_t count) {
    std::size_t n = 0;
    while (n < count && NextPlacement(placements[n]))
        ++n;
    return n;
}

RasterOrderGenerator::RasterOrderGenerator(int imageWidth, int imageHeight,
                                           const Pixel::Region& renderRegion)
    : ImagePlaneSampleGenerator(renderRegion, static_cast<std::uint32_t>(imageWidth),
                                static_cast<std::uint32_t>(imageHeight)) {}

bool RasterOrderGenerator::Next(Vector2& position) {
    if (++x_ >= static_cast<int>(width)) {
        x_ = 0;
        ++y_;
    }
    if (y_ >= static_cast<int>(height))
        return false;
    position = Vector2((x_ + 0.5f) / static_cast<float>(width),
                       (y_ + 0.5f) / static_cast<float>(height));
    return true;
}

std::uint64_t RasterOrderGenerator::GetNoSamplesRemaining() const {
    if (y_ >= static_cast<int>(height))
        return 0;
    // x_ is the column last handed out, -1 before the first: the rest of its row and the rows
    // below remain.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(height - y_) * width - (x_ + 1));
}

std::unique_ptr<ImagePlaneSampleGenerator>
CreateRandomGenerator(Grid<unsigned short>& sampleCounts, const Pixel::Region& region,
                      unsigned long count, unsigned short maxPerPixel) {
    return std::make_unique<RandomGenerator>(sampleCounts, region, count, maxPerPixel);
}

std::unique_ptr<ImagePlaneSampleGenerator>
CreateGuidedGenerator(Grid<unsigned short>& sampleCounts, Grid<float>& samplingMap,
                      const Pixel::Region& region, unsigned long count) {
    return std::make_unique<GuidedGenerator>(sampleCounts, samplingMap, region, count);
}

namespace ImagePlaneAux {

RandomGeneratorSobol& GetSobolSequence() {
    static RandomGeneratorSobol sequence(2);
    return sequence;
}

const PoissonDisk& GetPoissonDisk() {
    static_assert(PoissonDiskTableCount == PoissonPoints, "the table holds the whole set");
    static const PoissonDisk disk(1.0f, PoissonDiskTablePoints, PoissonPoints,
                                  PoissonDiskTableRadius);
    return disk;
}

Vector2 TransformRegionToScreen(int width, int height, const Pixel::Region& region,
                                const Vector2& r) {
    constexpr float JustBelowOne = 1.1920929e-7f;  // 2^-23
    float x = (static_cast<float>(region.min.x) +
               static_cast<float>(region.max.x - region.min.x) * r.x) /
              static_cast<float>(width);
    float y = (static_cast<float>(static_cast<std::uint64_t>(height) - region.max.y) +
               static_cast<float>(region.max.y - region.min.y) * r.y) /
              static_cast<float>(height);
    if (x >= 1.0f)
        x -= JustBelowOne;
    if (y >= 1.0f)
        y -= JustBelowOne;
    return Vector2(x, y);
}

Vector2 PoissonSamplingPositionForPixel(const Vector2& position,
                                        Grid<unsigned short>& sampleCounts) {
    return PoissonSamplingPositionInPixel(
        NormalizedDeviceCoordinatesToPixel(NormalizedDeviceCoordinate(position.x, position.y),
                                           sampleCounts.width, sampleCounts.height),
        sampleCounts);
}

Vector2 PoissonSamplingPositionInPixel(const Pixel::Position& p,
                                       Grid<unsigned short>& sampleCounts) {
    return PositionOf(CountSampleInPixel(p, sampleCounts), sampleCounts.width,
                      sampleCounts.height);
}

Placement CountSampleInPixel(const Pixel::Position& p, Grid<unsigned short>& sampleCounts) {
    return CountIn(p, sampleCounts(p.x, p.y));
}

Vector2 PositionOf(const Placement& placement, std::uint64_t w, std::uint64_t h) {
    if (placement.IsWhole()) {
        Vector2 position;
        std::memcpy(&position.x, &placement.x, sizeof(float));
        std::memcpy(&position.y, &placement.y, sizeof(float));
        return position;
    }
    const Pixel::Position p(placement.x, placement.y);
    const Point2& disk = GetPoissonDisk().Get(placement.sampleIndex % PoissonPoints);
    const Point2 shift = PixelShift(p);
    const Point2 q(Wrapped(disk.x + shift.x), Wrapped(disk.y + shift.y));
    const NormalizedDeviceCoordinate centre = PixelToNormalizedDeviceCoordinates(p, w, h);
    return Vector2(IntoCell(centre.u + (q.x - 0.5f) / static_cast<float>(w), p.x, w),
                   IntoCell(centre.v + (q.y - 0.5f) / static_cast<float>(h), h - 1 - p.y, h));
}

// The disk, the seed's part of the shifts' keys and the image's size are read once for the
// run, and nothing is called per position: made one at a time, a position cost 22 ns
// (PlacementBench, Positions).
void PositionsOf(const Placement* placements, std::size_t count, std::uint64_t w,
                 std::uint64_t h, Vector2* positions) {
    const PoissonDisk& disk = GetPoissonDisk();
    const std::uint64_t shiftKey =
        RandomStream::DomainKey(GetRandomStreamSeed(), PixelShiftStreams);
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    for (std::size_t i = 0; i < count; ++i) {
        const Placement& placement = placements[i];
        if (placement.IsWhole()) {
            positions[i] = PositionOf(placement, w, h);
            continue;
        }
        const std::uint64_t x = placement.x;
        const std::uint64_t y = placement.y;
        const Point2& point = disk.Get(placement.sampleIndex % PoissonPoints);
        const Point2 shift = ShiftOfKey(RandomStream::TaskKey(shiftKey, x, y));
        // Lanes: the shifted point's x and y, then the centre's x and y, with the wrap as a
        // select: as a branch it missed its guess on half the positions. Lane by lane the
        // same operations, rounded the same, as PositionOf's.
        const Float4 shifted = Float4(point.x, point.y, 0.0f, 0.0f) +
                               Float4(shift.x, shift.y, 0.0f, 0.0f);
        const Float4 q = Select(shifted >= Float4(1.0f), shifted - Float4(1.0f), shifted);
        const Float4 steps = (Float4(q[0], q[1], float(x), float(y)) +
                              Float4(-0.5f, -0.5f, 0.5f, 0.5f)) /
                             Float4(fw, fh, fw, fh);
        alignas(16) float lanes[4];
        steps.Store(lanes);
        // As PixelToNormalizedDeviceCoordinates gives the centre.
        const float u = lanes[2];
        const float v = 1.0f - lanes[3];
        positions[i] = Vector2(IntoCellQuickly(u + lanes[0], x, fw, w),
                               IntoCellQuickly(v + lanes[1], h - 1 - y, fh, h));
    }
}

} // namespace ImagePlaneAux

} // namespace Vorel
