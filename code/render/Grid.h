#pragma once

#include <cstdint>
#include <vector>

namespace Vorel {

// A plain two-dimensional grid of cells, row-major: cell (x, y) is data[y * width + x]. New
// cells are value-initialised (zero for numbers).
template <class T> class Grid {
public:
    Grid() = default;
    Grid(std::uint64_t gridWidth, std::uint64_t gridHeight)
        : data(gridWidth * gridHeight), width(gridWidth), height(gridHeight) {}

    T& operator()(std::uint64_t x, std::uint64_t y) { return data[y * width + x]; }
    const T& operator()(std::uint64_t x, std::uint64_t y) const { return data[y * width + x]; }

    std::vector<T> data;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

} // namespace Vorel
