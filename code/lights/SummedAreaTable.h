#pragma once

#include "core/Colour.h"
#include "core/HugePages.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <memory>

namespace Vorel {

class ColourMap2D;

// A map read on its working grid, at most 1024 pixels on a side: pixel (x, y) is the map at the
// centre (x + 0.5, y + 0.5), row 0 at the top (v = 1).
class TextureMap2DSATHelper {
public:
    static constexpr int MaxSize = 1024;

    explicit TextureMap2DSATHelper(const ColourMap2D& map);

    // The map's colour at the pixel's centre, through the ordinary map evaluation.
    Colour Evaluate(int x, int y) const;

    const ColourMap2D& map;
    int width;
    int height;
};

// Summed-area tables of one map: a grey table of luminance weighted by each row's share of the
// sphere (so a pixel counts by its solid angle), and a colour table. Sums are kept in double and
// queries clamped at 0: in float a one-pixel query past a bright sun is off by orders of
// magnitude, even negative. Values that are not finite count as 0. The map is evaluated once
// per pixel, a row per parallel task.
class SummedAreaTable {
public:
    explicit SummedAreaTable(const TextureMap2DSATHelper& source);

    // Sums over [x0, x1) x [y0, y1), corners inside the grid. Inline and without branches: the
    // splitter's searches ask for millions (with the centres kept per cut, callgrind counts half
    // the instructions in the splitter's cuts, EnvironmentLightBench sun image).
    double QueryGrey(int x0, int y0, int x1, int y1) const {
        if (x1 <= x0 || y1 <= y0)
            return 0.0;
        const double sum = GreySumBefore(x1, y1) + GreySumBefore(x0, y0) - GreySumBefore(x1, y0) -
                           GreySumBefore(x0, y1);
        return std::max(sum, 0.0);
    }
    // The grey sum over [0, x) x [0, y), for x in [0, width] and y in [0, height].
    double GreySumBefore(int x, int y) const {
        assert(x >= 0 && x <= width_ && y >= 0 && y <= height_);
        return greySums_[std::size_t(y) * (std::size_t(width_) + 1) + std::size_t(x)];
    }
    // r, g and b summed; alpha that of the pixel before the region's corner, 1 at the border.
    Colour QueryColour(int x0, int y0, int x1, int y1) const;
    // The weighted luminance of one pixel.
    float GreyValue(int x, int y) const { return grey_[Index(x, y)]; }

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }

    // max(0, 0.2125 r + 0.7154 g + 0.0721 b).
    static float Luminance(const Colour& c);
    // The mean of cos(latitude) over row y's band of an image h rows high.
    static double RowWeight(int y, int h);

private:
    struct ColourSum {
        double r, g, b;
    };

    std::size_t Index(int x, int y) const { return std::size_t(y) * std::size_t(width_) + x; }
    ColourSum ColourSumAt(int x, int y) const;

    int width_;
    int height_;
    HugePageArray<float> grey_;
    HugePageArray<float> alpha_;
    // (width + 1) x (height + 1), a zero row and column first: no query needs a branch.
    HugePageArray<double> greySums_;
    HugePageArray<ColourSum> colourSums_;
};

} // namespace Vorel
