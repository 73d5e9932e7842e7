/*
 * Computes filtered output pixels as weighted averages of the source pixels in a window around
 * them. CalculateFilteredColour does this for one pixel through FilteredFromRows, which serves
 * both grids and unclamped colours by asking for one source row at a time. WindowFilter gives the
 * same result for many pixels: its constructor works out column bounds and row taps, and Row then
 * picks AtQuad, AtPair or At for each stretch of columns. Both paths must keep the same
 * expressions and the same order of additions, or their floats drift apart.
 */
#include "render/PixelFilterFunctor.h"

#include "core/Float4.h"
#include "render/Filter.h"
#include "render/UnclampedColours.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace Vorel {

namespace {

// Each coordinate is cut to its low 32 bits and read as signed, then subtracted in 64 bits so the
// difference cannot overflow. Positions 3 and 5 give 2 in either order, which is why weights need
// only non-negative distances.
std::uint32_t Distance(std::uint64_t a, std::uint64_t b) {
    return std::uint32_t(std::abs(std::int64_t(std::int32_t(a)) - std::int32_t(b)));
}

// The negated test also turns away a NaN weight, which a plain "weight <= 0" check would let into
// the sums.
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
    // The negated comparison sends NaN to 0 along with negative edges. With last 9, an edge of -2
    // gives 0, 3.7 gives 3 and 12 gives 9.
    if (!(edge > 0.0f))
        return 0;
    if (edge >= float(last))
        return std::int64_t(last);
    return std::int64_t(edge);
}

// CalculateFilteredColour over a source of width x height whose row y is rowOf(y).
template <class RowOf>
Colour FilteredFromRows(const Pixel::Position& p, const RowOf& rowOf, std::uint64_t width,
                        std::uint64_t height, const std::shared_ptr<const Filter>& filter,
                        const Grid<Colour>& output) {
    const Colour noContribution(0, 0, 0, -1);
    // An empty source must leave here, because width - 1 and height - 1 below are unsigned and
    // would wrap to huge indices.
    if (width == 0 || height == 0)
        return noContribution;
    // The output pixel's centre in normalised coordinates, mapped onto the source grid.
    const float u = (float(p.x) + 0.5f) / float(output.width);
    // v is flipped here and flipped back in py, so py grows with p.y. The round trip can round
    // differently from a direct formula, and WindowFilter repeats it for that reason.
    const float v = 1.0f - (float(p.y) + 0.5f) / float(output.height);
    const float px = u * float(width);
    const float py = (1.0f - v) * float(height);
    // For column 1 with output and source both 4 wide and a filter 2 wide, u is 0.375 and px is
    // 1.5, so the edges 0.5 and 2.5 widen to columns 0 to 3.
    const std::int64_t x0 = ClampedIndex(std::floor(px - filter->width / 2), width - 1);
    const std::int64_t x1 = ClampedIndex(std::ceil(px + filter->width / 2), width - 1);
    const std::int64_t y0 = ClampedIndex(std::floor(py - filter->height / 2), height - 1);
    const std::int64_t y1 = ClampedIndex(std::ceil(py + filter->height / 2), height - 1);

    const Filter::PixelWeights weights = filter->GetPixelWeights();
    FilterAccumulator sums;
    for (std::int64_t y = y0; y <= y1; ++y) {
        const std::uint32_t dy = Distance(std::uint64_t(y), p.y);
        const Colour* row = rowOf(std::uint64_t(y));
        // No columns means the filter offers no weight table, so each weight is asked for
        // individually.
        if (weights.columns == 0) {
            for (std::int64_t x = x0; x <= x1; ++x)
                Accumulate(sums, row[x],
                           filter->ComputePixelWeight(Distance(std::uint64_t(x), p.x), dy));
            continue;
        }
        // Rows and columns past the table weigh nothing.
        if (dy >= weights.rows)
            continue;
        // The table is stored row by row and indexed by absolute distance, so one row serves both
        // sides of the centre. With 3 columns the reach is 2, and centre 10 can draw on columns 8
        // to 12, cut further by the window.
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
    // Dividing by the weight actually gathered keeps brightness level where the window is cut off
    // at the source's border.
    return Colour(sums.red / sums.weight, sums.green / sums.weight, sums.blue / sums.weight,
                  sums.alpha / sums.weight);
}

} // namespace

// Only adds to the sums; dividing by the total weight is left to whoever owns the accumulator.
void PixelFilterFunctor::operator()(const Colour& colour, const Pixel::Position& position) const {
    Accumulate(
        *accumulator, colour,
        filter->ComputePixelWeight(Distance(position.x, centre.x), Distance(position.y, centre.y)));
}

Colour CalculateFilteredColour(const Pixel::Position& p, Element, bool useSecond,
                               const Grid<Colour>& first, const Grid<Colour>& second,
                               const std::shared_ptr<const Filter>& filter,
                               const Grid<Colour>& output) {
    const Grid<Colour>& source = useSecond ? second : first;
    // The size comes from first even when second is read, so second must be at least as large. Row
    // pointers are indexed by column, which needs each grid row to be contiguous.
    return FilteredFromRows(
        p, [&source](std::uint64_t y) { return &source(0, y); }, first.width, first.height, filter,
        output);
}

Colour CalculateFilteredColour(const Pixel::Position& p, const UnclampedColours& source,
                               const std::shared_ptr<const Filter>& filter,
                               const Grid<Colour>& output) {
    return FilteredFromRows(
        p, [&source](std::uint64_t y) { return source.Row(y); }, source.Width(), source.Height(),
        filter, output);
}

WindowFilter::WindowFilter(const Grid<Colour>& source, std::shared_ptr<const Filter> filter,
                           const Grid<Colour>& output)
    : source_(source), output_(output), filter_(std::move(filter)) {
    // The parameter has been moved from by now, so only filter_ may be used in this body.
    const Filter::PixelWeights weights = filter_->GetPixelWeights();
    // When this is false the bound and row vectors stay empty, and nothing may index them.
    tabled_ = weights.columns > 0 && source.width > 0 && source.height > 0;
    if (!tabled_)
        return;
    // The same expressions as CalculateFilteredColour, so that every bound is the same integer.
    const std::int64_t reach = std::int64_t(weights.columns) - 1;
    firstColumn_.resize(output.width);
    lastColumn_.resize(output.width);
    for (std::uint64_t x = 0; x < output.width; ++x) {
        const float u = (float(x) + 0.5f) / float(output.width);
        const float px = u * float(source.width);
        const std::int64_t x0 = ClampedIndex(std::floor(px - filter_->width / 2), source.width - 1);
        const std::int64_t x1 = ClampedIndex(std::ceil(px + filter_->width / 2), source.width - 1);
        const std::int64_t centreX = std::int32_t(x);
        // Intersects the window with the table's reach. With 3 table columns, a filter 4 wide and
        // grids 8 wide, column 0 has window 0 to 3 and reach -2 to 2, leaving 0 to 2.
        firstColumn_[x] = std::max(x0, centreX - reach);
        lastColumn_[x] = std::min(x1, centreX + reach);
    }
    rowStart_.reserve(output.height + 1);
    for (std::uint64_t y = 0; y < output.height; ++y) {
        // Marks where this output row's entries begin. A row that gains none shares its start with
        // the next one, so its loop runs zero times.
        rowStart_.push_back(rows_.size());
        const float v = 1.0f - (float(y) + 0.5f) / float(output.height);
        const float py = (1.0f - v) * float(source.height);
        const std::int64_t y0 = ClampedIndex(std::floor(py - filter_->height / 2), source.height - 1);
        const std::int64_t y1 = ClampedIndex(std::ceil(py + filter_->height / 2), source.height - 1);
        for (std::int64_t row = y0; row <= y1; ++row) {
            const std::uint32_t dy = Distance(std::uint64_t(row), y);
            const Filter::RowTaps taps = filter_->GetRowTaps(dy);
            // Rows without taps are dropped before the lines below dereference the first and last
            // tap.
            if (taps.first == taps.last)
                continue;
            rows_.push_back({&source(0, std::uint64_t(row)), taps});
            // Reading only the end taps relies on each row's taps being sorted by offset. The
            // range covers all rows, so TapsInside may refuse a column whose own taps would fit,
            // which merely sends it to At.
            firstTap_ = std::min<std::int64_t>(firstTap_, taps.first->offset);
            lastTap_ = std::max<std::int64_t>(lastTap_, (taps.last - 1)->offset);
        }
    }
    // The extra end entry lets the last output row read rowStart_[y + 1] like the others.
    rowStart_.push_back(rows_.size());
}

Colour WindowFilter::At(std::uint64_t x, std::uint64_t y) const {
    if (!tabled_)
        return CalculateFilteredColour(Pixel::Position(x, y), Element(0), false, source_, source_,
                                       filter_, output_);
    const std::int64_t centreX = std::int32_t(x);
    const std::int64_t xFirst = firstColumn_[x];
    const std::int64_t xLast = lastColumn_[x];
    Float4 sum;
    float weightSum = 0.0f;
    for (std::size_t k = rowStart_[y]; k < rowStart_[y + 1]; ++k) {
        const Colour* line = rows_[k].line;
        // The taps in order of column, as CalculateFilteredColour sums them.
        for (const Filter::Tap* tap = rows_[k].taps.first; tap != rows_[k].taps.last; ++tap) {
            const std::int64_t column = centreX + tap->offset;
            // Near a border some taps fall outside, such as offset -1 at column 0. They are left
            // out of the weight sum too, so the average stays normalised.
            if (column < xFirst || column > xLast)
                continue;
            // Loads r, g, b and a in one go, which needs Colour to be four consecutive floats.
            sum = sum + Float4::LoadUnaligned(&line[column].r) * Float4(tap->weight);
            weightSum += tap->weight;
        }
    }
    if (!(weightSum > 0.0f))
        return Colour(0, 0, 0, -1);
    Colour result;
    (sum / Float4(weightSum)).StoreUnaligned(&result.r);
    return result;
}

// Two neighbours at once: each one's sum is added in its own order, but the two chains of
// additions overlap, where one pixel at a time waited on each addition (PixelPipelineBench,
// WindowMitchell: 0.43 to 0.32 of the plain loop; 4.2 to 2.0 ms for 512 x 512 on one worker).
void WindowFilter::AtPair(std::uint64_t x, std::uint64_t y, Colour& left, Colour& right) const {
    const std::int64_t centreX = std::int32_t(x);
    Float4 sumLeft, sumRight;
    // One weight sum serves both pixels because no tap is dropped for either. Nothing here checks
    // bounds, so the caller must have confirmed tabled_ and TapsInside for x and x + 1.
    float weightSum = 0.0f;
    for (std::size_t k = rowStart_[y]; k < rowStart_[y + 1]; ++k) {
        const Colour* line = rows_[k].line + centreX;
        for (const Filter::Tap* tap = rows_[k].taps.first; tap != rows_[k].taps.last; ++tap) {
            const Float4 weight(tap->weight);
            sumLeft = sumLeft + Float4::LoadUnaligned(&line[tap->offset].r) * weight;
            sumRight = sumRight + Float4::LoadUnaligned(&line[tap->offset + 1].r) * weight;
            weightSum += tap->weight;
        }
    }
    if (!(weightSum > 0.0f)) {
        left = right = Colour(0, 0, 0, -1);
        return;
    }
    (sumLeft / Float4(weightSum)).StoreUnaligned(&left.r);
    (sumRight / Float4(weightSum)).StoreUnaligned(&right.r);
}

// Four chains overlap more than two, with the weight and its sum shared (PixelPipelineBench,
// WindowMitchell on one worker: 0.37 to 0.29 of the plain loop, 9.9 to 7.8 ns a pixel).
void WindowFilter::AtQuad(std::uint64_t x, std::uint64_t y, Colour* out) const {
    const std::int64_t centreX = std::int32_t(x);
    Float4 sum0, sum1, sum2, sum3;
    float weightSum = 0.0f;
    for (std::size_t k = rowStart_[y]; k < rowStart_[y + 1]; ++k) {
        const Colour* line = rows_[k].line + centreX;
        for (const Filter::Tap* tap = rows_[k].taps.first; tap != rows_[k].taps.last; ++tap) {
            const Float4 weight(tap->weight);
            const float* at = &line[tap->offset].r;
            sum0 = sum0 + Float4::LoadUnaligned(at) * weight;
            // Four floats make one Colour, so steps of 4, 8 and 12 reach the same tap for columns
            // x + 1, x + 2 and x + 3.
            sum1 = sum1 + Float4::LoadUnaligned(at + 4) * weight;
            sum2 = sum2 + Float4::LoadUnaligned(at + 8) * weight;
            sum3 = sum3 + Float4::LoadUnaligned(at + 12) * weight;
            weightSum += tap->weight;
        }
    }
    if (!(weightSum > 0.0f)) {
        out[0] = out[1] = out[2] = out[3] = Colour(0, 0, 0, -1);
        return;
    }
    const Float4 total(weightSum);
    (sum0 / total).StoreUnaligned(&out[0].r);
    (sum1 / total).StoreUnaligned(&out[1].r);
    (sum2 / total).StoreUnaligned(&out[2].r);
    (sum3 / total).StoreUnaligned(&out[3].r);
}

void WindowFilter::Row(std::uint64_t y, std::uint64_t first, std::uint64_t last,
                       const unsigned char* only, Colour* out) const {
    const auto wanted = [only](std::uint64_t x) { return !only || only[x] != 0; };
    // Whether the n columns from x are all wanted and all have their taps inside.
    const auto runFrom = [&](std::uint64_t x, std::uint64_t n) {
        // tabled_ is tested first because TapsInside indexes vectors that are otherwise empty. The
        // limit on x + n keeps reads of only and writes to out below last.
        if (!tabled_ || x + n > last)
            return false;
        for (std::uint64_t i = 0; i < n; ++i)
            if (!wanted(x + i) || !TapsInside(x + i))
                return false;
        return true;
    };
    // Tries four columns, then two, then one. With grids 8 wide, taps from -1 to 1 inside the
    // filter window and no mask, column 0 goes to At, 1 to 4 to AtQuad, 5 and 6 to AtPair, and 7
    // to At.
    for (std::uint64_t x = first; x < last; ++x) {
        if (!wanted(x))
            continue;
        if (runFrom(x, 4)) {
            AtQuad(x, y, out + x);
            // The loop's own increment supplies the fourth step.
            x += 3;
            continue;
        }
        if (runFrom(x, 2)) {
            AtPair(x, y, out[x], out[x + 1]);
            ++x;
            continue;
        }
        out[x] = At(x, y);
    }
}

} // namespace Vorel
