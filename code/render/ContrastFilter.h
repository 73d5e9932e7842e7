#pragma once

#include "core/Colour.h"
#include "core/ElementColours.h"
#include "core/Vector2.h"
#include "render/Grid.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Vorel {

class VoronoiGrid;

// What a Weber filter keeps of its last measure of a region, so that the next measure recomputes
// only the cells whose window saw a change: the sampled pixels' colours and the densities it read,
// and whether out still holds that measure of a grid whose every cell was sampled.
struct ContrastInputs {
    static constexpr unsigned char ColourChanged = 1, DensityChanged = 2;

    Grid<Colour> colours;
    Grid<float> density;
    // Per cell: 1 where its colour changed, 2 where its density did; then the same spread.
    Grid<unsigned char> changed;
    bool holdsMeasure = false;
    // Where set, the cells that may have changed since the measure these inputs hold: for each
    // region row, changedInRow(row, flags) sets in flags (the row's cells, all 0) ColourChanged
    // where a cell's colour may differ and DensityChanged where its density may; every other cell
    // is as it was then. Called once for every row, on the worker that measures it, before the
    // row's colours or densities are read, whether or not the measure is of changes: it may
    // write that row of the density grid.
    std::function<void(std::uint64_t row, unsigned char* flags)> changedInRow;
};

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
                          const Grid<float>& sampleDensity, ContrastInputs* keptInputs = nullptr)
        : maxWindow(maxWindowSize), element(colourElement), density(sampleDensity),
          kept(keptInputs) {}

    void operator()(const VoronoiGrid& voronoi, Grid<Vector4>& out) const override;
    // The same, calling measured(row) on the worker that measured each row of out, once the row
    // is final: a reader of one row of the measure needs no loop of its own.
    void Measure(const VoronoiGrid& voronoi, Grid<Vector4>& out,
                 const std::function<void(std::uint64_t row)>& measured) const;
    Vector4 GetFilteredValue(const VoronoiGrid& voronoi, std::uint64_t col,
                             std::uint64_t row) const;
    // The side of the window at a density.
    std::uint64_t WindowSize(float d) const;

    const std::uint64_t maxWindow;
    const Element element;
    const Grid<float>& density;
    // Only for a grid whose every cell is its own sampled pixel: the inputs of the last measure,
    // into whose out this one writes again.
    ContrastInputs* const kept;

private:
    // With kept inputs.
    void MeasureChanges(const VoronoiGrid& voronoi, Grid<Vector4>& out,
                        const std::function<void(std::uint64_t row)>& measured) const;
    // GetFilteredValue with the colour of the sampled pixel that cell (i, j) names from colourOf.
    template <class ColourOf>
    Vector4 Filtered(const VoronoiGrid& voronoi, std::uint64_t col, std::uint64_t row,
                     const ColourOf& colourOf) const;
    // Filtered for a grid whose every cell is its own sampled pixel, of colours(col, row).
    Vector4 FilteredOwn(const Grid<Colour>& colours, std::uint64_t col, std::uint64_t row) const;
};

// With kept, for a grid whose every cell is its own sampled pixel, the filter measures only what
// changed since the measure those inputs are of.
std::shared_ptr<ContrastFilter> GetContrastFilter(unsigned long maxWindow, Element element,
                                                  const Grid<float>& density,
                                                  ContrastInputs* kept = nullptr);

} // namespace Vorel
