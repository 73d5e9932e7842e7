#include "render/VoronoiGrid.h"

#include "core/Parallel.h"
#include "render/PixelSample.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace Vorel {

namespace {

constexpr int MaxTabledRadius = 65;  // the largest splat the sampler makes
// A cell of the Voronoi fill's column pass with no site within reach in its column.
constexpr std::int32_t NoSiteRow = -1;

// A column where two parabolas of the Voronoi fill meet, numerator / denominator; a denominator
// of 0 stands for minus infinity, where the envelope's first parabola starts.
struct Meet {
    std::int64_t numerator, denominator;

    bool NoLaterThan(const Meet& other) const {
        if (other.denominator == 0)
            return denominator == 0;
        if (denominator == 0)
            return true;
        return numerator * other.denominator <= other.numerator * denominator;
    }
    bool Before(std::int64_t x) const {
        return denominator == 0 || numerator < x * denominator;
    }
};

// The columns of the sites in row y, in increasing order, into columns; answers how many.
std::size_t SitesInRow(const Grid<char>& sites, std::int64_t y, std::int32_t* columns) {
    const std::size_t w = sites.width;
    const char* row = &sites.data[std::size_t(y) * w];
    std::size_t count = 0;
    std::size_t x = 0;
    // Eight cells at a time, and only the bytes that are set: most rows hold few sites, and a
    // band reads the rows within reach of it as well as its own.
    for (; x + 8 <= w; x += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, row + x, sizeof eight);
        while (eight != 0) {
            const int byte = __builtin_ctzll(eight) / 8;
            columns[count++] = std::int32_t(x + std::size_t(byte));
            eight &= ~(std::uint64_t(0xFF) << (8 * byte));
        }
    }
    for (; x < w; ++x)
        if (row[x])
            columns[count++] = std::int32_t(x);
    return count;
}

// HalfWidths()[r][|dy|]: how far a disc of radius r reaches along row dy, as the disc loop
// computed it per row with a square root (FrameBufferBench, Update: a fifth of the splat time).
using HalfWidthTable = std::array<std::array<std::int16_t, MaxTabledRadius + 1>, MaxTabledRadius + 1>;

const HalfWidthTable& HalfWidths() {
    static const HalfWidthTable table = [] {
        HalfWidthTable t{};
        for (int r = 0; r <= MaxTabledRadius; ++r)
            for (int dy = 0; dy <= r; ++dy)
                t[r][dy] = static_cast<std::int16_t>(std::sqrt(double(r) * r - double(dy) * dy));
        return t;
    }();
    return table;
}

// The cell keeps the nearer of what it holds and splat, against splats of other workers into
// the same cell: a compare-and-swap only where the splat is nearer, which the further splats of
// a dense image mostly are not.
void TakeIfNearer(VoronoiGrid::DistanceReference& cell, VoronoiGrid::DistanceReference splat) {
    static_assert(sizeof(VoronoiGrid::DistanceReference) == 8, "one atomic word");
    VoronoiGrid::DistanceReference seen;
    __atomic_load(&cell, &seen, __ATOMIC_RELAXED);
    while (splat.IsNearerThan(seen))
        if (__atomic_compare_exchange(&cell, &seen, &splat, true, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED))
            return;
}

std::int64_t HalfWidth(int r, std::int64_t dy) {
    if (r <= MaxTabledRadius)
        return HalfWidths()[r][dy < 0 ? -dy : dy];
    return static_cast<std::int64_t>(std::sqrt(double(r) * r - double(dy) * dy));
}

} // namespace

VoronoiGrid::VoronoiGrid(const Pixel::Region& region, const Grid<PixelSample>* pixels)
    : cells(region.max.x - region.min.x, region.max.y - region.min.y), region_(region),
      pixels_(pixels) {}

void VoronoiGrid::Reset(const Pixel::Region& region, const Grid<PixelSample>* pixels) {
    cells.Reset(region.max.x - region.min.x, region.max.y - region.min.y);
    region_ = region;
    pixels_ = pixels;
}

void VoronoiGrid::Reshape(const Pixel::Region& region, const Grid<PixelSample>* pixels) {
    cells.Reshape(region.max.x - region.min.x, region.max.y - region.min.y);
    region_ = region;
    pixels_ = pixels;
}

void VoronoiGrid::Update(std::uint64_t x, std::uint64_t y, int r) {
    const std::int64_t w = static_cast<std::int64_t>(cells.width);
    const std::int64_t h = static_cast<std::int64_t>(cells.height);
    const std::int64_t cx = static_cast<std::int64_t>(x);
    const std::int64_t cy = static_cast<std::int64_t>(y);
    if (cx >= w || cy >= h)
        return;
    const auto centre = static_cast<std::uint32_t>(cy * w + cx);
    TakeIfNearer(cells(x, y), {centre, 0});
    if (r < 2)
        return;
    const std::int64_t firstDy = std::max<std::int64_t>(-r, -cy);
    const std::int64_t lastDy = std::min<std::int64_t>(r, h - 1 - cy);
    for (std::int64_t dy = firstDy; dy <= lastDy; ++dy) {
        const std::int64_t half = HalfWidth(r, dy);
        const std::int64_t first = std::max<std::int64_t>(cx - half, 0);
        const std::int64_t last = std::min<std::int64_t>(cx + half, w - 1);
        DistanceReference* line = cells.data.data() + (cy + dy) * w;
        const auto dy2 = static_cast<std::int32_t>(dy * dy);
        // The centre comes round again at distance 0 and is left as it already is.
        for (std::int64_t column = first; column <= last; ++column) {
            const auto dx = static_cast<std::int32_t>(column - cx);
            TakeIfNearer(line[column], {centre, dx * dx + dy2});
        }
    }
}

// An exact Euclidean distance transform in two passes, after P. Felzenszwalb and D. Huttenlocher,
// "Distance Transforms of Sampled Functions" (Theory of Computing, 2012): down each column the
// nearest site in that column, then along each row the lower envelope of the parabolas those
// give. Sites further down a column than r cannot be within r, so the first pass stops there.
// Splatting every sampled pixel with the largest radius had been nearly all of a render's
// time at one sample per pixel (RenderBench, Headless/1).
//
// Both passes run in one loop of the team, a band of rows at a time: a band's column pass reads
// the sites of the rows within reach of the band, which are few. A column pass of its own, down
// the whole grid's columns, had been one more wake-up of the team per fill and wrote every cell
// once more (RenderBench, Headless/1 on one worker: the first update's fill 4.7 to 3.3 ms).
// Bands go to whichever worker asks first: on a loaded machine a worker that loses its
// processor holds up one band, not an eighth of the grid (RenderBench, Headless/1, 8 workers,
// median of 12 first updates in each of two runs: their fill 4.9 to 3.6 and 6.5 to 3.9 ms).
void VoronoiGrid::FillNearest(const Grid<char>& sites, int r,
                              const std::function<void(std::uint64_t y)>& alongside) {
    assert(sites.width == cells.width && sites.height == cells.height);
    const std::int64_t h = static_cast<std::int64_t>(cells.height);
    const std::int64_t reach = r < 2 ? 0 : r;
    const std::uint64_t bands = std::uint64_t((h + BandRows - 1) / BandRows);
    ParallelForDynamic(0, bands, 1, [&](unsigned long band) {
        const std::int64_t first = std::int64_t(band) * BandRows;
        const std::int64_t last = std::min(first + BandRows, h);
        FillBand(sites, first, last, reach, alongside);
    });
}

// Rows [first, last): the column pass keeps, for every column, the last site at or above the
// row and the first at or below it; the first below a site comes from a pass up the band, noted
// only at the sites themselves.
void VoronoiGrid::FillBand(const Grid<char>& sites, std::int64_t first, std::int64_t last,
                           std::int64_t reach,
                           const std::function<void(std::uint64_t y)>& alongside) {
    const std::int64_t w = static_cast<std::int64_t>(cells.width);
    const std::int64_t h = static_cast<std::int64_t>(cells.height);
    // Far enough that no distance to them is within reach, near enough not to overflow.
    constexpr std::int32_t FarAbove = -(std::int32_t(1) << 30);
    constexpr std::int32_t FarBelow = std::int32_t(1) << 30;
    thread_local std::vector<std::int32_t> above, below, nextBelow, columns;
    above.assign(std::size_t(w), FarAbove);
    below.assign(std::size_t(w), FarBelow);
    columns.resize(std::size_t(w));
    // Read only where the band has a site, so never cleared.
    nextBelow.resize(std::size_t(w * (last - first)));
    for (std::int64_t y = std::max<std::int64_t>(0, first - reach); y < first; ++y) {
        const std::size_t count = SitesInRow(sites, y, columns.data());
        for (std::size_t i = 0; i < count; ++i)
            above[std::size_t(columns[i])] = std::int32_t(y);
    }
    for (std::int64_t y = std::min(h, last + reach) - 1; y >= first; --y) {
        const std::size_t count = SitesInRow(sites, y, columns.data());
        for (std::size_t i = 0; i < count; ++i) {
            const auto x = std::size_t(columns[i]);
            if (y < last)
                nextBelow[std::size_t(y - first) * std::size_t(w) + x] = below[x];
            below[x] = std::int32_t(y);
        }
    }
    thread_local std::vector<std::int32_t> nearest;
    nearest.resize(std::size_t(w));
    for (std::int64_t y = first; y < last; ++y) {
        const std::size_t count = SitesInRow(sites, y, columns.data());
        for (std::size_t i = 0; i < count; ++i)
            above[std::size_t(columns[i])] = std::int32_t(y);
        // Of a site above and one below at the same distance, the one above.
        const auto row = std::int32_t(y);
        const auto within = std::int32_t(reach);
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int32_t up = row - above[std::size_t(x)];
            const std::int32_t down = below[std::size_t(x)] - row;
            std::int32_t site = up <= within ? above[std::size_t(x)] : NoSiteRow;
            if (down <= within && (up > within || down < up))
                site = below[std::size_t(x)];
            nearest[std::size_t(x)] = site;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto x = std::size_t(columns[i]);
            below[x] = nextBelow[std::size_t(y - first) * std::size_t(w) + x];
        }
        FillRowFromColumns(y, reach * reach, nearest);
        if (alongside)
            alongside(std::uint64_t(y));
    }
}

// Row y of the lower envelope, from the column pass's site row of each column (or NoSiteRow).
void VoronoiGrid::FillRowFromColumns(std::int64_t y, std::int64_t reachSquared,
                                     const std::vector<std::int32_t>& nearest) {
    const std::int64_t w = static_cast<std::int64_t>(cells.width);
    DistanceReference* line = cells.data.data() + y * w;
    bool allSites = true;
    for (std::int64_t q = 0; q < w; ++q)
        allSites &= nearest[std::size_t(q)] == std::int32_t(y);
    // Every cell of a row of sites is its own, as the envelope below finds: the update
    // after a pass that sampled every pixel fills nothing else (RenderBench, Headless/1).
    if (allSites) {
        for (std::int64_t x = 0; x < w; ++x)
            line[x] = {static_cast<std::uint32_t>(y * w + x), 0};
        return;
    }
    // The parabola of column q: (x - q)^2 + f(q), f the squared row distance of its site.
    const auto f = [&](std::int64_t q) {
        const std::int64_t dy = y - nearest[std::size_t(q)];
        return dy * dy;
    };
    // Where the parabolas of columns p < q meet, as a fraction with a positive denominator,
    // compared by cross-multiplying in integers. The quotients in double gave the same order
    // (distinct fractions here lie further apart than its rounding), at a division or two per
    // column (RenderBench, Headless/1: the first update's row pass 2.13 to 1.84 ms).
    thread_local std::vector<std::int64_t> lowest;
    thread_local std::vector<Meet> from;
    lowest.resize(std::size_t(w));
    from.resize(std::size_t(w) + 1);
    std::int64_t k = -1;
    for (std::int64_t q = 0; q < w; ++q) {
        if (nearest[std::size_t(q)] == NoSiteRow)
            continue;
        const std::int64_t atQ = f(q) + q * q;
        Meet s{0, 0};
        while (k >= 0) {
            const std::int64_t p = lowest[std::size_t(k)];
            s = {atQ - (f(p) + p * p), 2 * (q - p)};
            if (!s.NoLaterThan(from[std::size_t(k)]))
                break;
            --k;
        }
        if (k < 0)
            s = Meet{0, 0};
        ++k;
        lowest[std::size_t(k)] = q;
        from[std::size_t(k)] = s;
    }
    std::int64_t at = 0;
    for (std::int64_t x = 0; x < w; ++x) {
        if (k < 0) {
            line[x] = DistanceReference();
            continue;
        }
        while (at < k && from[std::size_t(at + 1)].Before(x))
            ++at;
        const std::int64_t q = lowest[std::size_t(at)];
        const std::int64_t d2 = (x - q) * (x - q) + f(q);
        if (d2 <= reachSquared)
            line[x] = {static_cast<std::uint32_t>(std::int64_t(nearest[std::size_t(q)]) * w + q),
                       static_cast<std::int32_t>(d2)};
        else
            line[x] = DistanceReference();
    }
}

void VoronoiGrid::Clear() {
    cells.SetAll(DistanceReference());
}

Pixel::Position VoronoiGrid::NearestImagePixel(std::uint64_t x, std::uint64_t y) const {
    assert(IsReached(x, y));
    const std::uint64_t k = cells(x, y).cell;
    return {region_.min.x + k % cells.width, region_.min.y + k / cells.width};
}

const PixelSample& VoronoiGrid::NearestPixel(std::uint64_t x, std::uint64_t y) const {
    const Pixel::Position p = NearestImagePixel(x, y);
    return (*pixels_)(p.x, p.y);
}

float DensityFilter::operator()(const Grid<PixelSample>& pixels, std::uint64_t x,
                                std::uint64_t y) const {
    std::size_t count = 0;
    const std::uint64_t x0 = x > 0 ? x - 1 : 0;
    const std::uint64_t y0 = y > 0 ? y - 1 : 0;
    const std::uint64_t x1 = std::min(x + 1, pixels.width - 1);
    const std::uint64_t y1 = std::min(y + 1, pixels.height - 1);
    for (std::uint64_t j = y0; j <= y1; ++j)
        for (std::uint64_t i = x0; i <= x1; ++i)
            count += pixels(i, j).GetNoSamplesInPixel();
    return static_cast<float>(count) / 9.0f;
}

} // namespace Vorel
