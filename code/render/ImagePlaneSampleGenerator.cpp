#include "render/ImagePlaneSampleGenerator.h"

#include "core/Float4.h"
#include "core/NormalizedDeviceCoordinate.h"
#include "core/Parallel.h"
#include "core/PoissonDisk.h"
#include "core/RandomStream.h"
#include "core/ThreadRandomGen.h"
#include "render/PoissonDiskTable.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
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

// A placement in pixel p, whose count it takes and raises.
Placement CountIn(const Pixel::Position& p, unsigned short& count) {
    Placement placement;
    placement.x = static_cast<std::uint32_t>(p.x);
    placement.y = static_cast<std::uint32_t>(p.y);
    placement.sampleIndex = count;
    if (count < 0xFFFF)
        ++count;
    return placement;
}

// Marks the order of a pass's tiles among the tasks that key random streams.
constexpr std::uint32_t PassOrderStreams = 0x49500002u;

// A stride through n indices that visits each once, by steps of about n / golden ratio, so
// that indices in a row land far apart and spread evenly (a rank-1 lattice, as in Fibonacci
// hashing).
std::uint64_t SpreadingStride(std::uint64_t n) {
    if (n <= 2)
        return 1;
    std::uint64_t stride = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(static_cast<double>(n) * 0.6180339887498949), 1);
    while (std::gcd(stride, n) != 1)
        ++stride;
    return stride;
}

// A pass's positions, decided whole when the pass starts: how many each pixel gets and from
// which sample index, and their order. The order goes by tiles of 4 x 2 pixels, the tiles in an
// order that the run's seed fixes and that spreads each batch over the region (a stride through
// them), each tile's pixels in rows, each pixel's samples together. Placement i of the pass is
// then found from the tiles' totals without any other, so a run of them is placed on any worker
// while others place theirs: the earlier generators drew pixels from one shared Sobol sequence
// and turned away full ones, which only one thread could do, a position at a time
// (RenderBench, AdaptiveHeadless/16: 16 % of the render on the render thread, the team waiting).
// Four pixels side by side make one packet at one sample per pixel, where the drawn order had
// put four pixels from anywhere in a packet.
class PassPlan {
public:
    static constexpr std::uint64_t TileWidth = 4;
    static constexpr std::uint64_t TileHeight = 2;
    static constexpr std::uint64_t TileCells = TileWidth * TileHeight;
    // Tiles whose running total is kept: a run's first tile is found by a search over these,
    // then a walk through at most as many tiles' totals, which lie side by side.
    static constexpr std::uint64_t TilesPerBlock = 64;
    // Blocks of visits a worker takes at a time: some 2,000 pixels.
    static constexpr std::uint64_t BlocksPerGroup = 4;
    // Pixels of a row decided at a time, a whole number of tiles.
    static constexpr std::uint64_t RowStretch = 256;
    // Visits ahead whose tile is fetched while one is copied: the tiles lie where the stride
    // scatters them, which no prefetcher guesses (PlacementBench, one worker, Random/1/2048:
    // the plan took 5.4 to 6.2 ns a position without, 3.4 to 3.9 with).
    static constexpr std::uint64_t PrefetchVisits = 8;

    // In storage where given, else in its own.
    PassPlan(const Pixel::Region& region, PassPlanStorage* storage)
        : region_(region), width_(region.max.x - region.min.x),
          height_(region.max.y - region.min.y), tilesX_((width_ + TileWidth - 1) / TileWidth),
          tileRows_((height_ + TileHeight - 1) / TileHeight), tiles_(tilesX_ * tileRows_),
          blocks_((tiles_ + TilesPerBlock - 1) / TilesPerBlock), stride_(SpreadingStride(tiles_)),
          offset_(tiles_ > 0 ? RandomStream::Key(GetRandomStreamSeed(), PassOrderStreams, 0) %
                                   tiles_
                             : 0),
          strideX_(tilesX_ > 0 ? stride_ % tilesX_ : 0),
          strideY_(tilesX_ > 0 ? stride_ / tilesX_ : 0), storage_(storage ? *storage : own_),
          blockStarts_(blocks_ + 1, 0) {}

    // cells(x, y, n, out) for a row of n image pixels of the region from (x, y), n at most
    // RowStretch, sets out[k] to pixel k's first sample index (its count before the pass) << 16
    // | how many it gets, each at most 0xFFFF; it may write those pixels' own grid cells, since
    // each pixel is asked once, on one worker. On the worker team.
    //
    // In two loops, so that no worker writes where another does: first by tile rows, each worker
    // deciding its rows of the grids into the tiles in the region's order; then by blocks of
    // visits, each worker reading the tiles the stride scatters and writing its own blocks'
    // cells, totals and sums in order. In one loop by tile rows, the visits' cells and totals
    // had been written side by side by every worker, on shared cache lines, and each block's
    // sum gathered by atomic adds from all of them: the team had placed no faster than one
    // worker (PlacementBench, speed_up 0.7 to 1.3). One loop by visits writes the grids' lines
    // so instead, and cost one worker as much.
    template <class Cells> void Build(const Cells& cells) {
        BeginBuild();
        if (tiles_ > 0)
            OnTeam(tileRows_, [&](unsigned long ty) { BuildTileRow(ty, cells); });
        FinishBuild();
    }

    std::uint64_t TileRows() const { return tileRows_; }

    // Build in steps, for a caller whose tile rows become ready one at a time on its own loop:
    PassPlanStorage& Storage() { return storage_; }

    // BeginBuild, then BuildTileRow for every tile row (on any worker, each once), then
    // FinishBuild.
    void BeginBuild() {
        // Every cell and total is written below.
        byTile_ = storage_.byTile.Hold(tiles_ * TileCells);
        cells_ = storage_.cells.Hold(tiles_ * TileCells);
        totals_ = storage_.totals.Hold(tiles_);
        rowGives_.assign(tileRows_, 0);
    }

    // Image rows 2 ty and 2 ty + 1 of the region into the tiles' cells in the region's order.
    template <class Cells> void BuildTileRow(std::uint64_t ty, const Cells& cells) {
        std::uint32_t* const rowTiles = &byTile_[ty * tilesX_ * TileCells];
        std::uint32_t gives = 0;
        for (std::uint64_t r = 0; r < TileHeight; ++r) {
            const std::uint64_t row = ty * TileHeight + r;
            if (row >= height_) {
                for (std::uint64_t tx = 0; tx < tilesX_; ++tx)
                    std::fill_n(&rowTiles[tx * TileCells + r * TileWidth], TileWidth, 0u);
                continue;
            }
            // A stretch of the row at a time, then dealt to its tiles, so that what a call sets
            // up (a random pass's spread) is paid once a stretch.
            std::uint32_t stretch[RowStretch];
            for (std::uint64_t col = 0; col < tilesX_ * TileWidth; col += RowStretch) {
                const std::uint64_t n = col < width_ ? std::min(RowStretch, width_ - col) : 0;
                cells(region_.min.x + col, region_.min.y + row, n, stretch);
                for (std::uint64_t i = 0; i < n; ++i)
                    gives |= stretch[i] & 0xFFFFu;
                const std::uint64_t m = std::min(RowStretch, tilesX_ * TileWidth - col);
                std::fill(stretch + n, stretch + m, 0u);
                for (std::uint64_t i = 0; i < m; i += TileWidth)
                    std::copy_n(stretch + i, TileWidth,
                                &rowTiles[(col + i) / TileWidth * TileCells + r * TileWidth]);
            }
        }
        rowGives_[ty] = gives != 0;
    }

    void FinishBuild() {
        if (tiles_ == 0)
            return;
        const std::uint32_t* const byTile = byTile_;
        const std::uint64_t groups = (blocks_ + BlocksPerGroup - 1) / BlocksPerGroup;
        OnTeam(groups, [&](unsigned long group) {
            const std::uint64_t firstBlock = group * BlocksPerGroup;
            const std::uint64_t endBlock = std::min(firstBlock + BlocksPerGroup, blocks_);
            std::uint64_t tile = TileAt(firstBlock * TilesPerBlock);
            std::uint64_t tx = tile % tilesX_, ty = tile / tilesX_;
            std::uint64_t ahead = TileAt(firstBlock * TilesPerBlock + PrefetchVisits);
            for (std::uint64_t block = firstBlock; block < endBlock; ++block) {
                const std::uint64_t end = std::min((block + 1) * TilesPerBlock, tiles_);
                std::uint64_t sum = 0;
                for (std::uint64_t visit = block * TilesPerBlock; visit < end; ++visit) {
                    // A tile of a row that gives nothing is not read: nothing reads the cells of
                    // a visit whose total is 0. A guided pass of a few dozen positions had read
                    // every tile where the stride scatters them (RenderBench,
                    // AdaptiveHeadless/16: 0.3 to 0.4 ms of each such pass).
                    std::uint32_t total = 0;
                    if (rowGives_[ty]) {
                        const std::uint32_t* from = &byTile[tile * TileCells];
                        std::uint32_t* to = &cells_[visit * TileCells];
                        for (std::uint64_t k = 0; k < TileCells; ++k) {
                            to[k] = from[k];
                            total += from[k] & 0xFFFFu;
                        }
                    }
                    totals_[visit] = total;
                    sum += total;
                    tile += stride_;
                    if (tile >= tiles_)
                        tile -= tiles_;
                    Step(tx, ty);
                    __builtin_prefetch(&byTile[ahead * TileCells]);
                    ahead += stride_;
                    if (ahead >= tiles_)
                        ahead -= tiles_;
                }
                blockStarts_[block + 1] = sum;
            }
        });
        blockStarts_[0] = 0;
        for (std::uint64_t b = 0; b < blocks_; ++b)
            blockStarts_[b + 1] += blockStarts_[b];
    }

    std::uint64_t Total() const { return blockStarts_[blocks_]; }

    // Placements [first, first + count) of the pass, which has them.
    void Place(std::uint64_t first, std::size_t count, Placement* placements) const {
        if (count == 0)
            return;
        assert(first + count <= Total());
        std::uint64_t skip = 0;
        std::uint64_t visit = VisitHolding(first, skip);
        // The visits' tiles by adds, as Build steps them, not by three divisions a tile.
        const std::uint64_t tile = TileAt(visit);
        std::uint64_t tx = tile % tilesX_, ty = tile / tilesX_;
        std::size_t n = 0;
        for (;; ++visit, Step(tx, ty)) {
            if (totals_[visit] <= skip) {
                skip -= totals_[visit];
                continue;
            }
            const std::uint64_t x = region_.min.x + tx * TileWidth;
            const std::uint64_t y = region_.min.y + ty * TileHeight;
            const std::uint32_t* cells = &cells_[visit * TileCells];
            for (std::uint64_t k = 0; k < TileCells; ++k) {
                const std::uint32_t got = cells[k] & 0xFFFFu;
                if (got <= skip) {
                    skip -= got;
                    continue;
                }
                const std::uint32_t start = cells[k] >> 16;
                for (std::uint32_t i = std::uint32_t(skip); i < got; ++i) {
                    Placement& placement = placements[n];
                    placement.x = std::uint32_t(x + k % TileWidth);
                    placement.y = std::uint32_t(y + k / TileWidth);
                    placement.sampleIndex = std::min<std::uint32_t>(start + i, 0xFFFFu);
                    if (++n == count)
                        return;
                }
                skip = 0;
            }
        }
    }

    // rows[y] for each image row y gets how many of placements [first, first + count) lie in
    // it, a tile at a time where the run holds the whole tile.
    void CountRows(std::uint64_t first, std::uint64_t count, std::uint64_t* rows) const {
        if (count == 0)
            return;
        assert(first + count <= Total());
        std::uint64_t skip = 0;
        std::uint64_t visit = VisitHolding(first, skip);
        const std::uint64_t tile = TileAt(visit);
        std::uint64_t tx = tile % tilesX_, ty = tile / tilesX_;
        for (;; ++visit, Step(tx, ty)) {
            const std::uint64_t total = totals_[visit];
            if (total <= skip) {
                skip -= total;
                continue;
            }
            const std::uint64_t y = region_.min.y + ty * TileHeight;
            const std::uint32_t* cells = &cells_[visit * TileCells];
            if (skip == 0 && total <= count) {
                for (std::uint64_t r = 0; r < TileHeight; ++r) {
                    std::uint64_t inRow = 0;
                    for (std::uint64_t k = 0; k < TileWidth; ++k)
                        inRow += cells[r * TileWidth + k] & 0xFFFFu;
                    // A tile's rows past the region's last hold nothing.
                    if (inRow != 0)
                        rows[y + r] += inRow;
                }
                count -= total;
            } else {
                for (std::uint64_t k = 0; k < TileCells && count > 0; ++k) {
                    const std::uint64_t got = cells[k] & 0xFFFFu;
                    if (got <= skip) {
                        skip -= got;
                        continue;
                    }
                    const std::uint64_t taken = std::min(got - skip, count);
                    rows[y + k / TileWidth] += taken;
                    count -= taken;
                    skip = 0;
                }
            }
            if (count == 0)
                return;
        }
    }

    // counted[row] gets the region columns of the region row's pixels that the pass gives
    // positions. In the order of the visits, which read the plan in order and skip the tiles
    // that get nothing: by tile rows on the team, every tile's cells had been a cache miss
    // found by two divisions (RenderBench, AdaptiveHeadless/16).
    void ListCounted(std::vector<std::vector<std::uint32_t>>& counted) const {
        if (cells_ == nullptr || tiles_ == 0)
            return;
        for (std::uint64_t visit = 0; visit < tiles_; ++visit) {
            if (totals_[visit] == 0)
                continue;
            const std::uint64_t tile = TileAt(visit);
            const std::uint64_t col = tile % tilesX_ * TileWidth;
            const std::uint64_t row = tile / tilesX_ * TileHeight;
            const std::uint32_t* cells = &cells_[visit * TileCells];
            for (std::uint64_t k = 0; k < TileCells; ++k)
                if ((cells[k] & 0xFFFFu) != 0)
                    counted[row + k / TileWidth].push_back(
                        std::uint32_t(col + k % TileWidth));
        }
    }

private:
    template <class Body> static void OnTeam(std::uint64_t count, const Body& body) {
        if (InParallel()) {
            for (std::uint64_t i = 0; i < count; ++i)
                body(i);
        } else {
            ParallelForDynamic(0, count, 1, body);
        }
    }

    // The visit whose tile holds placement first of the pass, and how many of the tile's come
    // before it (skip).
    std::uint64_t VisitHolding(std::uint64_t first, std::uint64_t& skip) const {
        const std::uint64_t block =
            std::uint64_t(std::upper_bound(blockStarts_.begin(), blockStarts_.end(), first) -
                          blockStarts_.begin()) -
            1;
        std::uint64_t visit = block * TilesPerBlock;
        skip = first - blockStarts_[block];
        while (totals_[visit] <= skip)
            skip -= totals_[visit++];
        return visit;
    }

    // The tile of the next visit, tx across and ty down: one stride on, as TileAt.
    void Step(std::uint64_t& tx, std::uint64_t& ty) const {
        tx += strideX_;
        ty += strideY_;
        if (tx >= tilesX_) {
            tx -= tilesX_;
            ++ty;
        }
        if (ty >= tileRows_)
            ty -= tileRows_;
    }

    // The tile visited v-th. A region holds fewer than 2^32 pixels, so the product stays within
    // 64 bits.
    std::uint64_t TileAt(std::uint64_t v) const {
        return tiles_ > 1 ? (v * stride_ + offset_) % tiles_ : 0;
    }

    const Pixel::Region region_;
    const std::uint64_t width_, height_;
    const std::uint64_t tilesX_, tileRows_, tiles_, blocks_, stride_, offset_;
    // The stride in whole tile rows and the tiles left over.
    const std::uint64_t strideX_, strideY_;
    // In the order of the visits, each tile's cells in rows: a cell is its pixel's first sample
    // index << 16 | how many it gets (0 past the region's edge). Laid out as they are read, a
    // run's placements read memory in order; in the region's order each tile was a cache miss
    // or two (PlacementBench, Random/1/2048: 65 ns a position).
    PassPlanStorage own_;
    PassPlanStorage& storage_;
    std::uint32_t* byTile_ = nullptr;
    std::uint32_t* cells_ = nullptr;
    std::uint32_t* totals_ = nullptr;
    // Placements before each block of visits, and the total last.
    std::vector<std::uint64_t> blockStarts_;
    // Per tile row, whether any of its cells gives a position.
    std::vector<unsigned char> rowGives_;
};

// A generator that hands out a planned pass in order: a position is PositionOf its placement.
class PlannedGenerator : public ImagePlaneSampleGenerator {
public:
    PlannedGenerator(const Pixel::Region& renderRegion, Grid<unsigned short>& counts,
                     PassPlanStorage* storage)
        : ImagePlaneSampleGenerator(renderRegion, static_cast<std::uint32_t>(counts.width),
                                    static_cast<std::uint32_t>(counts.height)),
          sampleCounts(counts), plan(renderRegion, storage) {}

    bool Next(Vector2& position) final {
        Placement placement;
        if (!NextPlacement(placement))
            return false;
        position = ImagePlaneAux::PositionOf(placement, width, height);
        return true;
    }
    bool NextPlacement(Placement& placement) final { return NextPlacements(&placement, 1) == 1; }
    std::size_t NextPlacements(Placement* placements, std::size_t count) final {
        std::uint64_t first = 0;
        const auto n = static_cast<std::size_t>(ClaimRun(count, first));
        PlaceClaimed(first, n, placements);
        return n;
    }
    std::uint64_t ClaimRun(std::uint64_t most, std::uint64_t& first) final {
        EnsurePlanned();
        const std::uint64_t n = std::min(most, total - next);
        first = next;
        next += n;
        return n;
    }
    void PlaceClaimed(std::uint64_t first, std::size_t count, Placement* placements) const final {
        plan.Place(first, count, placements);
    }
    void CountClaimedRows(std::uint64_t first, std::uint64_t count,
                          std::uint64_t* rows) const final {
        plan.CountRows(first, count, rows);
    }
    // Before the pass is planned, the count asked for.
    std::uint64_t GetNoSamplesRemaining() const final {
        return isPlanned ? total - next : requested;
    }
    void CountsCleared() final { countsHoldPlan = false; }
    void ReturnUnclaimed() final {
        if (!isPlanned)
            return;
        ReturnRange(next, total);
        total = next;
    }
    // Unplanned, it has counted nothing; the plan lists what it counted, and what it then gave
    // back too.
    bool ListCounted(std::vector<std::vector<std::uint32_t>>& counted) const final {
        if (!countsHoldPlan)
            return false;
        if (isPlanned)
            ListPlanned(counted);
        return true;
    }

protected:
    // The pass is planned when its first position is asked for, from the counts (and map) as
    // they are then: the counts hold what a sampler handed out, never what it only prepared.
    void EnsurePlanned() {
        if (isPlanned)
            return;
        isPlanned = true;
        Plan();
        Planned();
    }
    // The plan made: the pass holds what was asked of it, at most.
    void Planned() {
        total = std::min<std::uint64_t>(requested, plan.Total());
        ReturnRange(total, plan.Total());
    }
    // Builds plan, counting each pixel's share in the counts (and taking it from the map).
    virtual void Plan() = 0;
    // ListCounted of a planned pass.
    virtual void ListPlanned(std::vector<std::vector<std::uint32_t>>& counted) const {
        plan.ListCounted(counted);
    }
    // Takes back what placement counted in the grids.
    virtual void TakeBack(const Placement& placement) = 0;

    Grid<unsigned short>& sampleCounts;
    PassPlan plan;
    std::uint64_t requested = 0;
    bool isPlanned = false;
    std::uint64_t total = 0;
    std::uint64_t next = 0;
    // Whether the counts still hold what the plan added to them.
    bool countsHoldPlan = true;

private:
    // Rare: one pass replaced part way, or a caller asking for less than a pass holds.
    void ReturnRange(std::uint64_t first, std::uint64_t end) {
        Placement run[256];
        while (first < end) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(end - first, 256));
            plan.Place(first, n, run);
            for (std::size_t i = 0; i < n; ++i)
                TakeBack(run[i]);
            first += n;
        }
    }
};

class RandomGenerator final : public PlannedGenerator {
public:
    RandomGenerator(Grid<unsigned short>& counts, const Pixel::Region& renderRegion,
                    unsigned long count, unsigned short cap, PassPlanStorage* storage)
        : PlannedGenerator(renderRegion, counts, storage), maxPerPixel(cap) {
        requested = count;
    }

private:
    void Plan() override {
        const Pixel::Region& renderRegion = region;
        const std::uint64_t count = requested;
        const std::uint64_t width = renderRegion.max.x - renderRegion.min.x;
        const std::uint64_t pixels = width * (renderRegion.max.y - renderRegion.min.y);
        const std::uint64_t each = pixels > 0 ? count / pixels : 0;
        // The part left over goes to every pixel whose place in a stride through the region
        // falls where a line of slope extra / pixels steps up: exactly extra pixels, spread.
        const std::uint64_t extra = pixels > 0 ? count % pixels : 0;
        const std::uint64_t stride = SpreadingStride(pixels);
        const std::uint64_t shift =
            pixels > 0 ? RandomStream::Key(GetRandomStreamSeed(), PassOrderStreams, 1) % pixels
                       : 0;
        // Pixel s of the stride gets one more where (s * extra) mod pixels >= pixels - extra,
        // which steps by (stride * extra) mod pixels along a row. A region holds fewer than
        // 2^32 pixels, so the products stay within 64 bits.
        const std::uint64_t step = pixels > 0 ? stride * extra % pixels : 0;
        const std::uint32_t cap = maxPerPixel;
        plan.Build([&](std::uint64_t x, std::uint64_t y, std::uint64_t n, std::uint32_t* out) {
            unsigned short* taken = &sampleCounts(x, y);
            std::uint64_t part = 0;
            if (extra > 0) {
                const std::uint64_t i =
                    (y - renderRegion.min.y) * width + (x - renderRegion.min.x);
                part = (i * stride + shift) % pixels * extra % pixels;
            }
            for (std::uint64_t k = 0; k < n; ++k) {
                const std::uint64_t more = extra > 0 && part >= pixels - extra ? 1 : 0;
                const std::uint32_t start = taken[k];
                const std::uint64_t room = start < cap ? cap - start : 0;
                const auto got = static_cast<std::uint32_t>(std::min(room, each + more));
                taken[k] =
                    static_cast<unsigned short>(std::min<std::uint32_t>(start + got, 0xFFFFu));
                out[k] = start << 16 | got;
                part += step;
                if (part >= pixels)
                    part -= pixels;
            }
        });
    }

    void TakeBack(const Placement& placement) override {
        unsigned short& taken = sampleCounts(placement.x, placement.y);
        if (countsHoldPlan && taken > 0)
            --taken;
    }

    unsigned short maxPerPixel;
};

class GuidedGenerator final : public PlannedGenerator {
public:
    GuidedGenerator(Grid<unsigned short>& counts, Grid<float>& map,
                    const Pixel::Region& renderRegion, unsigned long count,
                    PassPlanStorage* storage)
        : PlannedGenerator(renderRegion, counts, storage), samplingMap(map),
          counted_(plan.Storage().countedRows) {
        requested = count;
        counted_.resize(renderRegion.max.y - renderRegion.min.y);
        for (std::vector<std::uint32_t>& row : counted_)
            row.clear();
    }

    // The pass planned by its map's maker, a tile row at a time (see GuidedPlanning).
    void BeginRowPlan() {
        isPlanned = true;
        plan.BeginBuild();
    }
    void PlanTileRow(std::uint64_t tileRow) {
        plan.BuildTileRow(tileRow, [this](std::uint64_t x, std::uint64_t y, std::uint64_t n,
                                          std::uint32_t* out) { Decide(x, y, n, out, true); });
    }
    void EndRowPlan(unsigned long count) {
        requested = count;
        plan.FinishBuild();
        Planned();
    }
    std::uint64_t TileRows() const { return plan.TileRows(); }

private:
    // The pixels are listed as the plan decides them: found from the plan after it, a row at a
    // time on the render thread, they had cost every guided map 0.2 to 0.4 ms before its loop
    // could start (RenderBench, AdaptiveHeadless/16, local timers).
    void ListPlanned(std::vector<std::vector<std::uint32_t>>& counted) const override {
        for (std::size_t row = 0; row < counted_.size() && row < counted.size(); ++row)
            counted[row].insert(counted[row].end(), counted_[row].begin(), counted_[row].end());
    }

    void Plan() override {
        const bool takes = requested > 0;
        plan.Build([&](std::uint64_t x, std::uint64_t y, std::uint64_t n, std::uint32_t* out) {
            Decide(x, y, n, out, takes);
        });
    }

    // PassPlan's cells for n pixels of image row y from column x. Where takes is false the map
    // gives nothing; with a count of 0 it has no whole sample anyway, which is why a plan made
    // before its count is known may take (EndRowPlan).
    void Decide(std::uint64_t x, std::uint64_t y, std::uint64_t n, std::uint32_t* out,
                bool takes) {
        const Pixel::Region& renderRegion = region;
        const Grid<float>& map = samplingMap;
        // The sampler's map covers the region; any other map asks for nothing.
        const bool regionSized = map.width == renderRegion.max.x - renderRegion.min.x &&
                                 map.height == renderRegion.max.y - renderRegion.min.y;
        unsigned short* taken = &sampleCounts(x, y);
        float* cell = regionSized && takes
                          ? &samplingMap(x - renderRegion.min.x, y - renderRegion.min.y)
                          : nullptr;
        // Each row is decided once, on one worker.
        std::vector<std::uint32_t>* counted =
            cell ? &counted_[std::size_t(y - renderRegion.min.y)] : nullptr;
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint32_t start = taken[k];
            std::uint32_t got = 0;
            if (cell) {
                // A whole sample at a time, as each position took one from its cell.
                float left = cell[k];
                while (left >= 1.0f && got < 0xFFFFu) {
                    left -= 1.0f;
                    ++got;
                }
                // Cells that give nothing are left unwritten, their lines clean.
                if (got != 0) {
                    cell[k] = left;
                    taken[k] =
                        static_cast<unsigned short>(std::min<std::uint32_t>(start + got, 0xFFFFu));
                    counted->push_back(std::uint32_t(x - renderRegion.min.x + k));
                }
            }
            out[k] = start << 16 | got;
        }
    }

    void TakeBack(const Placement& placement) override {
        samplingMap(placement.x - region.min.x, placement.y - region.min.y) += 1.0f;
        unsigned short& taken = sampleCounts(placement.x, placement.y);
        if (countsHoldPlan && taken > 0)
            --taken;
    }

    Grid<float>& samplingMap;
    // Per region row, the region columns of the pixels the plan gave positions.
    std::vector<std::vector<std::uint32_t>>& counted_;
};

} // namespace

std::uint32_t* PassPlanStorage::Words::Hold(std::size_t count) {
    if (!block_ || count > held_) {
        block_ = std::make_unique<HugePageArray<std::uint32_t>>(count);
        held_ = count;
    }
    return block_->Data();
}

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

std::uint64_t ImagePlaneSampleGenerator::ClaimRun(std::uint64_t most, std::uint64_t& first) {
    claimed_.resize(std::size_t(most));
    const std::size_t n = NextPlacements(claimed_.data(), claimed_.size());
    claimed_.resize(n);
    first = claimedEnd_;
    claimedFrom_ = claimedEnd_;
    claimedEnd_ += n;
    return n;
}

void ImagePlaneSampleGenerator::PlaceClaimed(std::uint64_t first, std::size_t count,
                                             Placement* placements) const {
    assert(first >= claimedFrom_ && first + count <= claimedEnd_);
    std::copy_n(claimed_.data() + (first - claimedFrom_), count, placements);
}

void ImagePlaneSampleGenerator::CountClaimedRows(std::uint64_t first, std::uint64_t count,
                                                 std::uint64_t* rows) const {
    Placement run[256];
    for (std::uint64_t done = 0; done < count;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, 256));
        PlaceClaimed(first + done, n, run);
        for (std::size_t i = 0; i < n; ++i)
            if (!run[i].IsWhole() && run[i].y < height)
                ++rows[run[i].y];
        done += n;
    }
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
                      unsigned long count, unsigned short maxPerPixel, PassPlanStorage* storage) {
    return std::make_unique<RandomGenerator>(sampleCounts, region, count, maxPerPixel, storage);
}

std::unique_ptr<ImagePlaneSampleGenerator>
CreateGuidedGenerator(Grid<unsigned short>& sampleCounts, Grid<float>& samplingMap,
                      const Pixel::Region& region, unsigned long count,
                      PassPlanStorage* storage) {
    return std::make_unique<GuidedGenerator>(sampleCounts, samplingMap, region, count, storage);
}

namespace {

class GuidedPlanningOf final : public GuidedPlanning {
public:
    GuidedPlanningOf(Grid<unsigned short>& sampleCounts, Grid<float>& samplingMap,
                     const Pixel::Region& region, PassPlanStorage* storage)
        : generator_(std::make_unique<GuidedGenerator>(sampleCounts, samplingMap, region, 0,
                                                       storage)) {
        generator_->BeginRowPlan();
    }
    std::uint64_t TileRows() const override { return generator_->TileRows(); }
    void PlanTileRow(std::uint64_t tileRow) override { generator_->PlanTileRow(tileRow); }
    std::unique_ptr<ImagePlaneSampleGenerator> Finish(unsigned long count) override {
        generator_->EndRowPlan(count);
        return std::move(generator_);
    }

private:
    std::unique_ptr<GuidedGenerator> generator_;
};

} // namespace

std::unique_ptr<GuidedPlanning> StartGuidedPlanning(Grid<unsigned short>& sampleCounts,
                                                    Grid<float>& samplingMap,
                                                    const Pixel::Region& region,
                                                    PassPlanStorage* storage) {
    return std::make_unique<GuidedPlanningOf>(sampleCounts, samplingMap, region, storage);
}

namespace ImagePlaneAux {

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
