#pragma once

#include "core/Colour.h"
#include "core/ElementColours.h"
#include "core/Pixel.h"
#include "render/Filter.h"
#include "render/Grid.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vorel {

class UnclampedColours;

// The running sums of one output pixel's filtered colour.
struct FilterAccumulator {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;
    float weight = 0;
};

// Adds source pixels to the filtered colour of the output pixel at centre. One functor and its
// accumulator belong to one output pixel; the filter is shared and read-only.
class PixelFilterFunctor {
public:
    PixelFilterFunctor(FilterAccumulator* sums, const Filter* pixelFilter,
                       const Pixel::Position& outputPixel)
        : accumulator(sums), filter(pixelFilter), centre(outputPixel) {}

    // Pixels with a weight that is not positive (a negative lobe) add nothing.
    void operator()(const Colour& colour, const Pixel::Position& position) const;

    FilterAccumulator* accumulator;
    const Filter* filter;
    Pixel::Position centre;
};

// The colour of output pixel p filtered from the source grid (second when useSecond is set, else
// first) over the filter's window. Only the output grid's size is read. (0, 0, 0, -1) marks a
// pixel that no source pixel weighs into.
Colour CalculateFilteredColour(const Pixel::Position& p, Element element, bool useSecond,
                               const Grid<Colour>& first, const Grid<Colour>& second,
                               const std::shared_ptr<const Filter>& filter,
                               const Grid<Colour>& output);
// The same from each pixel's unclamped colour.
Colour CalculateFilteredColour(const Pixel::Position& p, const UnclampedColours& source,
                               const std::shared_ptr<const Filter>& filter,
                               const Grid<Colour>& output);

// CalculateFilteredColour(p, element, false, source, source, filter, output) for any output pixel,
// bit for bit, with the window bounds of every column and row worked out once and the four
// channels summed in one SSE register. Summing per channel in SSE adds in the same order with
// the same roundings as the scalar sums, so the colours are the same floats. The grids and the
// filter must outlive it and keep their sizes.
class WindowFilter {
public:
    WindowFilter(const Grid<Colour>& source, std::shared_ptr<const Filter> filter,
                 const Grid<Colour>& output);

    Colour At(std::uint64_t x, std::uint64_t y) const;
    // At(x, y) into out[x] for the columns x of [first, last) where only is null or only[x] is
    // not 0; out and only are indexed by column.
    void Row(std::uint64_t y, std::uint64_t first, std::uint64_t last, const unsigned char* only,
             Colour* out) const;

private:
    const Grid<Colour>& source_;
    const Grid<Colour>& output_;
    std::shared_ptr<const Filter> filter_;
    // Without a weight table (or source pixels) every pixel goes through CalculateFilteredColour.
    bool tabled_ = false;
    // Per output column: the first and last source column that can weigh anything.
    std::vector<std::int64_t> firstColumn_, lastColumn_;
    // The smallest and largest tap offset of any row.
    std::int64_t firstTap_ = 0, lastTap_ = 0;
    // Whether every tap of output column x lies between its first and last column.
    bool TapsInside(std::uint64_t x) const {
        const auto centreX = std::int64_t(std::int32_t(x));
        return centreX + firstTap_ >= firstColumn_[x] && centreX + lastTap_ <= lastColumn_[x];
    }
    // At(x, y) and At(x + 1, y) where both columns' taps lie inside their windows.
    void AtPair(std::uint64_t x, std::uint64_t y, Colour& left, Colour& right) const;
    // At(x + i, y) into out[i] for i below 4, where the taps of all four lie inside.
    void AtQuad(std::uint64_t x, std::uint64_t y, Colour* out) const;
    // The source rows of output row y that weigh anything, with the columns that weigh
    // anything in them (Filter::GetRowTaps): rows_[rowStart_[y]] up to rows_[rowStart_[y + 1]].
    struct WindowRow {
        const Colour* line;
        Filter::RowTaps taps;
    };
    std::vector<WindowRow> rows_;
    std::vector<std::size_t> rowStart_;
};

} // namespace Vorel
