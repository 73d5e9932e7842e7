#pragma once

#include "core/Colour.h"
#include "core/ElementColours.h"
#include "core/Pixel.h"
#include "render/Grid.h"

#include <memory>

namespace Vorel {

class Filter;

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

} // namespace Vorel
