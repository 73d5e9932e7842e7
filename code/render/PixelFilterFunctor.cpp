#include "render/PixelFilterFunctor.h"

#include "render/Filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace Vorel {

namespace {

std::uint32_t Distance(std::uint64_t a, std::uint64_t b) {
    return std::uint32_t(std::abs(std::int64_t(std::int32_t(a)) - std::int32_t(b)));
}

void Accumulate(FilterAccumulator& sums, const Colour& colour, float weight) {
    if (!(weight > 0.0f))
        return;
    sums.red += colour.r * weight;
    sums.green += colour.g * weight;
    sums.blue += colour.b * weight;
    sums.alpha += colour.a * weight;
    sums.weight += weight;
}

// The window edge as an index of a grid whose last index is last; computed in float first so a
// huge or NaN edge never reaches an integer conversion.
std::int64_t ClampedIndex(float edge, std::uint64_t last) {
    if (!(edge > 0.0f))
        return 0;
    if (edge >= float(last))
        return std::int64_t(last);
    return std::int64_t(edge);
}

} // namespace

void PixelFilterFunctor::operator()(const Colour& colour, const Pixel::Position& position) const {
    Accumulate(*accumulator, colour,
               filter->ComputePixelWeight(Distance(position.x, centre.x),
                                          Distance(position.y, centre.y)));
}

Colour CalculateFilteredColour(const Pixel::Position& p, Element, bool useSecond,
                               const Grid<Colour>& first, const Grid<Colour>& second,
                               const std::shared_ptr<const Filter>& filter,
                               const Grid<Colour>& output) {
    const Colour noContribution(0, 0, 0, -1);
    if (first.width == 0 || first.height == 0)
        return noContribution;
    // The output pixel's centre in normalised coordinates, mapped onto the source grid.
    const float u = (float(p.x) + 0.5f) / float(output.width);
    const float v = 1.0f - (float(p.y) + 0.5f) / float(output.height);
    const float px = u * float(first.width);
    const float py = (1.0f - v) * float(first.height);
    const std::int64_t x0 = ClampedIndex(std::floor(px - filter->width / 2), first.width - 1);
    const std::int64_t x1 = ClampedIndex(std::ceil(px + filter->width / 2), first.width - 1);
    const std::int64_t y0 = ClampedIndex(std::floor(py - filter->height / 2), first.height - 1);
    const std::int64_t y1 = ClampedIndex(std::ceil(py + filter->height / 2), first.height - 1);

    const Grid<Colour>& source = useSecond ? second : first;
    const Filter::PixelWeights weights = filter->GetPixelWeights();
    FilterAccumulator sums;
    for (std::int64_t y = y0; y <= y1; ++y) {
        const std::uint32_t dy = Distance(std::uint64_t(y), p.y);
        const Colour* row = &source(0, std::uint64_t(y));
        if (weights.columns == 0) {
            for (std::int64_t x = x0; x <= x1; ++x)
                Accumulate(sums, row[x],
                           filter->ComputePixelWeight(Distance(std::uint64_t(x), p.x), dy));
            continue;
        }
        // Rows and columns past the table weigh nothing.
        if (dy >= weights.rows)
            continue;
        const float* rowWeights = weights.values + std::size_t(dy) * weights.columns;
        const std::int64_t centreX = std::int32_t(p.x);
        const std::int64_t reach = std::int64_t(weights.columns) - 1;
        const std::int64_t xFirst = std::max(x0, centreX - reach);
        const std::int64_t xLast = std::min(x1, centreX + reach);
        for (std::int64_t x = xFirst; x <= xLast; ++x)
            Accumulate(sums, row[x], rowWeights[x < centreX ? centreX - x : x - centreX]);
    }
    if (!(sums.weight > 0.0f))
        return noContribution;
    return Colour(sums.red / sums.weight, sums.green / sums.weight, sums.blue / sums.weight,
                  sums.alpha / sums.weight);
}

} // namespace Vorel
