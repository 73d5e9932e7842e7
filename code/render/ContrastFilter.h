#pragma once

#include "core/ElementColours.h"
#include "core/Vector2.h"
#include "render/Grid.h"

#include <cstdint>
#include <memory>

namespace Vorel {

class VoronoiGrid;

// Measures local contrast for adaptive sampling: one value per channel for every cell of the
// render region, written into out (region-sized).
class ContrastFilter {
public:
    virtual ~ContrastFilter() = default;
    virtual void operator()(const VoronoiGrid& voronoi, Grid<Vector4>& out) const = 0;
};

// Weber contrast |centre - mean| / mean of each pixel's display colour against the mean over a
// square window around it, unsampled pixels taking their nearest sampled pixel's colour. The
// window shrinks from maxWindow to 3 where sampling is dense, because every colour in it walks
// all of its pixel's samples.
class WeberContrastFilterSW : public ContrastFilter {
public:
    WeberContrastFilterSW(std::uint64_t maxWindowSize, Element colourElement,
                          const Grid<float>& sampleDensity)
        : maxWindow(maxWindowSize), element(colourElement), density(sampleDensity) {}

    void operator()(const VoronoiGrid& voronoi, Grid<Vector4>& out) const override;
    Vector4 GetFilteredValue(const VoronoiGrid& voronoi, std::uint64_t col,
                             std::uint64_t row) const;
    // The side of the window at a density.
    std::uint64_t WindowSize(float d) const;

    const std::uint64_t maxWindow;
    const Element element;
    const Grid<float>& density;

private:
    // GetFilteredValue with the colour of the sampled pixel that cell (i, j) names from colourOf.
    template <class ColourOf>
    Vector4 Filtered(const VoronoiGrid& voronoi, std::uint64_t col, std::uint64_t row,
                     const ColourOf& colourOf) const;
};

std::shared_ptr<ContrastFilter> GetContrastFilter(unsigned long maxWindow, Element element,
                                                  const Grid<float>& density);

} // namespace Vorel
