/*
 * Samples a map on a grid of limited size and builds running sums over it, so that a rectangle's
 * sum takes four lookups whatever its size. TextureMap2DSATHelper supplies the pixels; the
 * SummedAreaTable constructor sums them along the rows, then down the columns, and QueryColour
 * reads the result. Grey values are weighted by latitude, colours are not.
 */
#include "lights/SummedAreaTable.h"

#include "core/Parallel.h"
#include "core/Pi.h"
#include "maps/ColourMap2D.h"
#include "maps/SimpleShadingContext.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Vorel {

namespace {

float FiniteOrZero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

} // namespace

TextureMap2DSATHelper::TextureMap2DSATHelper(const ColourMap2D& colourMap)
    : map(colourMap), width(std::clamp(colourMap.GetWidth(), 1, MaxSize)),
      height(std::clamp(colourMap.GetHeight(), 1, MaxSize)) {}

Colour TextureMap2DSATHelper::Evaluate(int x, int y) const {
    UVWParameter record;
    // Reads the pixel's centre with a footprint of one pixel. v is flipped, so row 0 lies at the
    // high end of v: on a 4 by 2 grid, pixel (0, 0) reads u = 0.125, v = 0.75.
    record.uvw = Coord((float(x) + 0.5f) / float(width), 1.0f - (float(y) + 0.5f) / float(height),
                       0.0f);
    record.widthU = 1.0f / float(width);
    record.widthV = 1.0f / float(height);
    record.widthW = 0.0f;
    record.zeroFootprint = false;
    return map(SimpleShadingContext(record));
}

float SummedAreaTable::Luminance(const Colour& c) {
    return std::max(0.0f, 0.2125f * c.r + 0.7154f * c.g + 0.0721f * c.b);
}

// The mean cosine of latitude over the row's band, so rows near the poles count for less. With 4
// rows, row 0 gets (1 - 0.7071) / 0.7854 = 0.373 and row 1 gets 0.7071 / 0.7854 = 0.900.
double SummedAreaTable::RowWeight(int y, int h) {
    const double theta0 = PiDouble * y / h - PiDouble / 2;
    const double theta1 = PiDouble * (y + 1) / h - PiDouble / 2;
    return (std::sin(theta1) - std::sin(theta0)) / (theta1 - theta0);
}

SummedAreaTable::SummedAreaTable(const TextureMap2DSATHelper& source)
    // Left unset: every entry is written below, by the worker that owns its row.
    : width_(source.width), height_(source.height),
      grey_(std::size_t(width_) * std::size_t(height_)),
      alpha_(std::size_t(width_) * std::size_t(height_)),
      greySums_((std::size_t(width_) + 1) * (std::size_t(height_) + 1)),
      colourSums_(std::size_t(width_) * std::size_t(height_)) {
    const std::size_t stride = std::size_t(width_) + 1;
    // greySums_ has an extra first row and column of zeros, so that a rectangle at the border
    // needs no special case. colourSums_ has none, and ColourSumAt supplies the zeros.
    for (std::size_t x = 0; x < stride; ++x)
        greySums_[x] = 0.0;
    std::vector<double> rowWeights(height_);
    for (int y = 0; y < height_; ++y)
        rowWeights[y] = RowWeight(y, height_);
    // By rows, so that each worker writes whole cache lines of its own: the map, then each row's
    // running sums.
    ParallelFor(0, height_, [&](unsigned long row) {
        const int y = int(row);
        double rowGrey = 0;
        ColourSum rowColour{0, 0, 0};
        double* greyRow = &greySums_[(std::size_t(y) + 1) * stride];
        greyRow[0] = 0.0;
        for (int x = 0; x < width_; ++x) {
            Colour c = source.Evaluate(x, y);
            // A NaN or infinity would spread into the sums that follow it, and a negative value
            // could make a rectangle sum to less than a part of it.
            c = Colour(std::max(FiniteOrZero(c.r), 0.0f), std::max(FiniteOrZero(c.g), 0.0f),
                       std::max(FiniteOrZero(c.b), 0.0f), FiniteOrZero(c.a));
            const std::size_t i = Index(x, y);
            alpha_[i] = c.a;
            grey_[i] = float(Luminance(c) * rowWeights[y]);
            rowGrey += grey_[i];
            rowColour.r += c.r;
            rowColour.g += c.g;
            rowColour.b += c.b;
            greyRow[x + 1] = rowGrey;
            colourSums_[i] = rowColour;
        }
    });
    // Then down the columns, each worker a band of columns: entry = row's sum + the entry above,
    // the same additions in the same order as one pass would make.
    const unsigned long bands = std::min<unsigned long>(GetMaxThreads(), (unsigned long)width_);
    ParallelFor(0, bands, [&](unsigned long band) {
        // A column needs only its own entry above and bands share no column, so workers do not
        // wait for each other. A width of 10 in 4 bands splits at 0, 2, 5, 7 and 10.
        const int x0 = int(band * width_ / bands), x1 = int((band + 1) * width_ / bands);
        for (int y = 1; y < height_; ++y) {
            double* grey = &greySums_[(std::size_t(y) + 1) * stride + 1];
            const double* greyAbove = grey - stride;
            for (int x = x0; x < x1; ++x) {
                const std::size_t i = Index(x, y), above = Index(x, y - 1);
                grey[x] = grey[x] + greyAbove[x];
                const ColourSum& a = colourSums_[above];
                ColourSum& c = colourSums_[i];
                c = {c.r + a.r, c.g + a.g, c.b + a.b};
            }
        }
    });
}

SummedAreaTable::ColourSum SummedAreaTable::ColourSumAt(int x, int y) const {
    return x < 0 || y < 0 ? ColourSum() : colourSums_[Index(x, y)];
}

Colour SummedAreaTable::QueryColour(int x0, int y0, int x1, int y1) const {
    const float alpha = x0 > 0 && y0 > 0 ? alpha_[Index(x0 - 1, y0 - 1)] : 1.0f;
    if (x1 <= x0 || y1 <= y0)
        return Colour(0, 0, 0, alpha);
    // The far edges are excluded, and b adds back the block that c and d both remove: for x and y
    // from 1 to 3 this is (2, 2) + (0, 0) - (2, 0) - (0, 2). Rounding can leave a tiny negative,
    // hence the clamp below.
    const ColourSum a = ColourSumAt(x1 - 1, y1 - 1), b = ColourSumAt(x0 - 1, y0 - 1),
                    c = ColourSumAt(x1 - 1, y0 - 1), d = ColourSumAt(x0 - 1, y1 - 1);
    return Colour(float(std::max(a.r + b.r - c.r - d.r, 0.0)),
                  float(std::max(a.g + b.g - c.g - d.g, 0.0)),
                  float(std::max(a.b + b.b - c.b - d.b, 0.0)), alpha);
}

} // namespace Vorel
