#pragma once

#include "core/HugePages.h"
#include "core/Pixel.h"
#include "render/Grid.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace Vorel {

class PixelSample;

// For every cell of the render region, the nearest sampled pixel found by splatting discs around
// sampled pixels: the nearest-neighbour (Voronoi) map that fills unsampled pixels and guides the
// contrast measure. A cell names its sampled pixel by the region cell index of that pixel, which
// the grid resolves through the frame buffer's pixel grid.
//
// Workers splat into the one grid at once, each cell taking the nearer reference atomically: a
// grid per worker, merged into the first before anyone read, had cost 8 bytes a pixel for each
// worker, 64 of a pixel's 235 on eight workers (FrameBufferBench, PixelMemory/4096).
class VoronoiGrid {
public:
    static constexpr std::int32_t Unreached = std::numeric_limits<std::int32_t>::max();

    // Eight-aligned, so that a splat swaps a whole reference in one atomic step.
    struct alignas(8) DistanceReference {
        // Region cell index (y * width + x) of the sampled pixel; the cell's own when distance 0.
        std::uint32_t cell = 0;
        // Squared distance in cells; Unreached when no splat reached the cell.
        std::int32_t distanceSquared = Unreached;

        // Of two equally near sampled pixels the one later in row order is taken, whichever
        // was splatted first and on whichever worker: the nearest pixel of a cell, and so the
        // contrast and the next pass's positions, depend on the splats made, not on their order.
        bool IsNearerThan(const DistanceReference& other) const {
            return distanceSquared < other.distanceSquared ||
                   (distanceSquared == other.distanceSquared && cell > other.cell);
        }
    };

    VoronoiGrid() = default;
    // Over region's cells; pixels is the image-sized grid the sampled pixels live in.
    VoronoiGrid(const Pixel::Region& region, const Grid<PixelSample>* pixels);
    // The same, in the storage the grid has where it is large enough.
    void Reset(const Pixel::Region& region, const Grid<PixelSample>* pixels);
    // The new region in the storage the grid has, which must hold it, the cells left as they
    // are: for a grid whose cells are all unreached.
    void Reshape(const Pixel::Region& region, const Grid<PixelSample>* pixels);

    // The centre cell (x, y) always becomes its own, at distance 0; with r of 2 or more the disc
    // around it is splatted too, each cell taking the centre when it is nearer than what the cell
    // held (DistanceReference::IsNearerThan). Safe from several workers at once: the nearest of
    // all splats ends in each cell whatever their order.
    void Update(std::uint64_t x, std::uint64_t y, int r);
    // Every cell takes what splatting each site (a cell whose entry in sites is not 0, sites of
    // the grid's size) with radius r would leave in a cleared grid, in time linear in the cells
    // whatever r is. Where several sites are equally near, the sites alone decide which one a
    // cell names, though not always as IsNearerThan would. alongside(y), when given, is called
    // once for each row y, on the worker that filled it, as soon as that row is final.
    void FillNearest(const Grid<char>& sites, int r,
                     const std::function<void(std::uint64_t y)>& alongside = {});
    void Clear();

    const DistanceReference& operator()(std::uint64_t x, std::uint64_t y) const {
        return cells(x, y);
    }
    bool IsReached(std::uint64_t x, std::uint64_t y) const {
        return cells(x, y).distanceSquared != Unreached;
    }
    // Only for a reached cell: the image pixel of its sampled pixel, and that pixel.
    Pixel::Position NearestImagePixel(std::uint64_t x, std::uint64_t y) const;
    const PixelSample& NearestPixel(std::uint64_t x, std::uint64_t y) const;

    std::uint64_t Width() const { return cells.width; }
    std::uint64_t Height() const { return cells.height; }
    const Pixel::Region& GetRegion() const { return region_; }

    // Huge-page aligned: a grid of 4 KiB pages had been populated and then faulted again by its
    // first writes, in the first render of a process (RenderBench, Headless/1, first_ms).
    Grid<DistanceReference, HugePageAllocator<DistanceReference>> cells;

private:
    // FillNearest's rows at a time, in a loop body each.
    static constexpr std::int64_t BandRows = 32;
    // Rows [first, last) of FillNearest, with reach the radius that counts.
    void FillBand(const Grid<char>& sites, std::int64_t first, std::int64_t last,
                  std::int64_t reach, const std::function<void(std::uint64_t y)>& alongside);
    // Row y of FillNearest's second pass, with reachSquared the squared radius and nearest the
    // row of the nearest site in each column within reach, or NoSiteRow.
    void FillRowFromColumns(std::int64_t y, std::int64_t reachSquared,
                            const std::vector<std::int32_t>& nearest);

    Pixel::Region region_;
    const Grid<PixelSample>* pixels_ = nullptr;
};

// Sample density of image pixel (x, y): the samples of the 3 x 3 pixels around it that lie in the
// image, over 9.
class DensityFilter {
public:
    float operator()(const Grid<PixelSample>& pixels, std::uint64_t x, std::uint64_t y) const;
};

} // namespace Vorel
