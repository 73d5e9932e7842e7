#pragma once

#include "core/HugePages.h"
#include "core/Parallel.h"
#include "core/Pixel.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vorel {

// A plain two-dimensional grid of cells, row-major: cell (x, y) is data[y * width + x]. New
// cells are value-initialised (zero for numbers). With HugePageAllocator, a large grid's cells
// start on a huge page boundary.
template <class T, class Alloc = std::allocator<T>> class Grid {
public:
    Grid() = default;
    Grid(std::uint64_t gridWidth, std::uint64_t gridHeight)
        : data(NewCells(gridWidth * gridHeight)), width(gridWidth), height(gridHeight) {}

    T& operator()(std::uint64_t x, std::uint64_t y) { return data[y * width + x]; }
    const T& operator()(std::uint64_t x, std::uint64_t y) const { return data[y * width + x]; }

    // Every cell becomes v, one row per loop index on the worker team. Not inside another loop.
    void SetAll(const T& v) {
        ParallelFor(0, height, [this, &v](unsigned long y) {
            T* row = data.data() + y * width;
            for (std::uint64_t x = 0; x < width; ++x)
                row[x] = v;
        });
    }

    // Whether Reset to this size keeps the storage, and so cannot throw.
    bool KeepsStorageAt(std::uint64_t gridWidth, std::uint64_t gridHeight) const {
        return gridWidth * gridHeight <= data.capacity();
    }

    // A new size with every cell value-initialised.
    void Reset(std::uint64_t gridWidth, std::uint64_t gridHeight) {
        const std::uint64_t count = gridWidth * gridHeight;
        if (count <= data.capacity())
            ResetKept(count, T());
        else
            data = NewCells(count);
        width = gridWidth;
        height = gridHeight;
    }

    // A new size with every cell v: kept storage is set once, where a reset and then SetAll
    // went over it twice.
    void Reset(std::uint64_t gridWidth, std::uint64_t gridHeight, const T& v) {
        const std::uint64_t count = gridWidth * gridHeight;
        if (count > data.capacity())
            data = NewCells(count);
        ResetKept(count, v);
        width = gridWidth;
        height = gridHeight;
    }

    // A new size on storage that holds it (KeepsStorageAt), the cells left as they are: for a
    // caller that sets every cell next.
    void Reshape(std::uint64_t gridWidth, std::uint64_t gridHeight) {
        data.resize(gridWidth * gridHeight);
        width = gridWidth;
        height = gridHeight;
    }

    std::vector<T, Alloc> data;
    std::uint64_t width = 0;
    std::uint64_t height = 0;

private:
    // Storage that holds the new size is set on the worker team, outside another loop: on one
    // thread, the 27 MB of a frame buffer's pixel records and the sampler's grids at 512 x 512
    // took some 6 ms of the first render of a process, whose grids were made at the frame
    // buffer's first size (RenderBench, Headless/1, first iteration).
    void ResetKept(std::uint64_t count, const T& v) {
        constexpr std::uint64_t FewestParallelBytes = std::uint64_t(1) << 20;
        const std::uint64_t kept = std::min<std::uint64_t>(count, data.size());
        if (InParallel() || kept * sizeof(T) < FewestParallelBytes) {
            data.assign(count, v);
            return;
        }
        data.resize(count, v);
        const std::uint64_t jobs = std::min<std::uint64_t>(GetMaxThreads(), kept);
        ParallelFor(0, jobs, [this, kept, jobs, &v](unsigned long job) {
            std::fill(data.begin() + kept * job / jobs, data.begin() + kept * (job + 1) / jobs,
                      v);
        });
    }

    // A frame buffer's grids take some 60 MB at 512 x 512, faulted in a page at a time by the
    // one thread that fills them: a new size cost 180 to 230 ms on a virtual machine, where a
    // fault takes microseconds, in the first render of a process (RenderBench, first
    // iteration); 70 to 80 ms with the pages mapped on the worker team first.
    static std::vector<T, Alloc> NewCells(std::uint64_t count) {
        std::vector<T, Alloc> cells;
        cells.reserve(count);
        PopulateFreshPages(cells.data(), count * sizeof(T));
        cells.resize(count);
        return cells;
    }
};

// out(i, j) = filter(in, region.min.x + i, region.min.y + j) for every cell of out, rows in
// parallel: out is region-sized and in is read in whole-image coordinates.
template <class Out, class In, class Filter>
void ApplyFilter(Grid<Out>& out, const Grid<In>& in, const Filter& filter,
                 const Pixel::Region& region) {
    ParallelFor(0, out.height, [&](unsigned long j) {
        for (std::uint64_t i = 0; i < out.width; ++i)
            out(i, j) = filter(in, region.min.x + i, region.min.y + j);
    });
}

} // namespace Vorel
