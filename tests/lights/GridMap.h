#pragma once

#include "interface/Maps.h"
#include "maps/ColourMap2D.h"
#include "maps/ShadingContext.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace KorvaneTest {

// A map that is a plain grid of colours in latitude-longitude layout (spherical mapping), row 0
// at the top, looked up at the nearest pixel; the sky may sample it like a bitmap.
class GridMap final : public Vorel::ColourMap2D {
public:
    GridMap(int width, int height, const std::function<Vorel::Colour(int x, int y)>& pixel)
        : ColourMap2D(SphericalItem()), width_(width), height_(height) {
        pixels_.reserve(std::size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels_.push_back(pixel(x, y));
    }

    Vorel::Colour operator()(const Vorel::ShadingContext& context) const override {
        const Vorel::Coord uvw = context.GetUVWParameter(0).uvw;
        const int x = std::clamp(int(uvw.u * float(width_)), 0, width_ - 1);
        const int y = std::clamp(int((1.0f - uvw.v) * float(height_)), 0, height_ - 1);
        return pixels_[std::size_t(y) * width_ + x];
    }
    int GetWidth() const override { return width_; }
    int GetHeight() const override { return height_; }
    bool CanBeImportanceSampled() const override { return importanceSampled; }

    const Vorel::Colour& At(int x, int y) const { return pixels_[std::size_t(y) * width_ + x]; }

    // Off: the sky gets no sampler for it, as for a procedural map.
    bool importanceSampled = true;

private:
    static Vorel::Interface::Maps::Constant SphericalItem() {
        Vorel::Interface::Maps::Constant item;
        item.coordinates.environmentMapping = 1;
        return item;
    }

    int width_;
    int height_;
    std::vector<Vorel::Colour> pixels_;
};

} // namespace KorvaneTest
