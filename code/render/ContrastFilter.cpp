#include "render/ContrastFilter.h"

#include "core/Float4.h"
#include "core/Globals.h"
#include "core/Parallel.h"
#include "render/PixelSample.h"
#include "render/VoronoiGrid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace Vorel {

namespace {

Colour DisplayColour(const PixelSample& pixel, Element element) {
    return pixel.GetColour(nullptr, element);
}

} // namespace

// A window reads the colours of up to 25 cells, each one walking all the samples of its pixel;
// each sampled pixel's colour is evaluated once into a grid instead, which the windows read. Every
// cell names a sampled pixel, and a sampled pixel's own cell names itself at distance 0. The
// colours had been evaluated 26 times per pixel and pass, a fifth of a render at one sample per
// pixel (RenderBench, Headless/1). The queries are counted only when each one is made.
void WeberContrastFilterSW::operator()(const VoronoiGrid& voronoi, Grid<Vector4>& out) const {
    Measure(voronoi, out, nullptr);
}

void WeberContrastFilterSW::Measure(const VoronoiGrid& voronoi, Grid<Vector4>& out,
                                    const std::function<void(std::uint64_t row)>& measured) const {
    if (Globals::countUpdatedSamples) {
        if (kept)
            kept->holdsMeasure = false;
        ParallelFor(0, out.height, [&](unsigned long row) {
            for (std::uint64_t col = 0; col < out.width; ++col)
                out(col, row) = GetFilteredValue(voronoi, col, row);
            if (measured)
                measured(row);
        });
        return;
    }
    // From the pixels' running sums: a pixel whose samples did not change since the last
    // update or map is not walked again. Each sampled pixel is its own cell's only reader.
    if (kept) {
        MeasureChanges(voronoi, out, measured);
        return;
    }
    const PixelSample::DisplaySteps steps = PixelSample::DisplaySteps::ForRunningSums(element);
    Grid<Colour> sampled(voronoi.Width(), voronoi.Height());
    ParallelFor(0, sampled.height, [&](unsigned long row) {
        Colour unclamped;
        for (std::uint64_t col = 0; col < sampled.width; ++col)
            if (voronoi(col, row).distanceSquared == 0)
                voronoi.NearestPixel(col, row).GetSummedDisplayColours(steps, sampled(col, row),
                                                                       unclamped);
    });
    const auto colourOf = [&](std::uint64_t col, std::uint64_t row) {
        return sampled.data[voronoi(col, row).cell];
    };
    ParallelFor(0, out.height, [&](unsigned long row) {
        for (std::uint64_t col = 0; col < out.width; ++col)
            out(col, row) = Filtered(voronoi, col, row, colourOf);
        if (measured)
            measured(row);
    });
}

// A cell's measure reads its own density and the colours of the cells in its window, at most two
// cells away; with every cell its own sampled pixel nothing else. So only the cells within two of
// a changed colour, or at a changed density, are measured again, and every other keeps its
// measure bit for bit. Measured whole at each guided pass, the windows had been the largest part
// of building a map (RenderBench, AdaptiveHeadless/16). Where the caller names the cells that may
// have changed (changedInRow), only those are read and compared, and only the rows near a change
// are visited: reading every pixel's colour and every cell's marks had been most of a guided
// pass's measure (RenderBench, AdaptiveHeadless/16: 20 to 30 ms a render, local timers).
void WeberContrastFilterSW::MeasureChanges(
    const VoronoiGrid& voronoi, Grid<Vector4>& out,
    const std::function<void(std::uint64_t row)>& measured) const {
    const std::uint64_t width = voronoi.Width();
    const std::uint64_t height = voronoi.Height();
    const auto sized = [&](const auto& grid) {
        return grid.width == width && grid.height == height;
    };
    const bool measuresChanges = kept->holdsMeasure && sized(kept->colours) &&
                                 sized(kept->density) && sized(out) && sized(density);
    kept->holdsMeasure = false;
    if (!sized(kept->colours))
        kept->colours.Reset(width, height);
    if (!sized(kept->density))
        kept->density.Reset(width, height);
    if (!sized(kept->changed))
        kept->changed.Reset(width, height);
    if (!sized(out))
        out.Reset(width, height);
    Grid<Colour>& colours = kept->colours;
    Grid<unsigned char>& changed = kept->changed;
    constexpr unsigned char ColourChanged = ContrastInputs::ColourChanged;
    constexpr unsigned char DensityChanged = ContrastInputs::DensityChanged;
    constexpr unsigned char NearColour = 4;
    const std::int64_t reach = static_cast<std::int64_t>(maxWindow / 2);
    const PixelSample::DisplaySteps steps = PixelSample::DisplaySteps::ForRunningSums(element);
    const bool isNamed = bool(kept->changedInRow);
    // Per row, whether a cell of it changed.
    std::vector<unsigned char> rowChanged(height, 0);
    // The colours and densities, each row's changes spread along the row as they are found.
    const auto markRow = [&](std::uint64_t row) {
        Colour unclamped;
        unsigned char* marks = &changed(0, row);
        const bool readsNamed = isNamed && measuresChanges;
        if (isNamed) {
            std::fill(marks, marks + width, static_cast<unsigned char>(0));
            kept->changedInRow(row, marks);
        }
        unsigned char any = 0;
        for (std::uint64_t col = 0; col < width; ++col) {
            const unsigned char may =
                readsNamed ? marks[col] : static_cast<unsigned char>(ColourChanged | DensityChanged);
            if (may == 0)
                continue;
            unsigned char is = 0;
            if (may & ColourChanged) {
                Colour c;
                voronoi.NearestPixel(col, row).GetSummedDisplayColours(steps, c, unclamped);
                Colour& was = colours(col, row);
                if (std::memcmp(&c, &was, sizeof(Colour)) != 0)
                    is = ColourChanged;
                was = c;
            }
            if (may & DensityChanged) {
                float& keptDensity = kept->density(col, row);
                const float d = density(col, row);
                if (std::memcmp(&d, &keptDensity, sizeof(float)) != 0)
                    is |= DensityChanged;
                keptDensity = d;
            }
            marks[col] = is;
            any |= is;
        }
        rowChanged[row] = any;
        if (!measuresChanges || !(any & ColourChanged))
            return;
        // Each colour change marks the cells within reach along the row.
        std::int64_t lastChange = -reach - 1;
        for (std::int64_t col = 0; col < std::int64_t(width) + reach; ++col) {
            if (col < std::int64_t(width) && (marks[col] & ColourChanged))
                lastChange = col;
            const std::int64_t target = col - reach;
            if (target >= 0 && col - lastChange <= 2 * reach)
                marks[target] |= NearColour;
        }
    };
    const auto measureRow = [&](std::uint64_t row) {
        const std::int64_t first = std::max<std::int64_t>(0, std::int64_t(row) - reach);
        const std::int64_t last = std::min<std::int64_t>(std::int64_t(height) - 1,
                                                         std::int64_t(row) + reach);
        if (measuresChanges) {
            bool isNear = false;
            for (std::int64_t j = first; !isNear && j <= last; ++j)
                isNear = rowChanged[std::size_t(j)] != 0;
            if (!isNear)
                return;
        }
        for (std::uint64_t col = 0; col < width; ++col) {
            bool isDirty = !measuresChanges || (changed(col, row) & DensityChanged);
            for (std::int64_t j = first; !isDirty && j <= last; ++j)
                isDirty = changed(col, std::uint64_t(j)) & NearColour;
            if (isDirty)
                out(col, row) = FilteredOwn(colours, col, row);
        }
    };
    // One loop: its first tasks mark the rows, the rest measure them in order, each once the
    // rows within reach are marked, which were all handed out before it. A loop of each had been
    // one more wake-up of the team in every guided pass (RenderBench, AdaptiveHeadless/16).
    const std::unique_ptr<std::atomic<bool>[]> marked(new std::atomic<bool>[height]);
    for (std::uint64_t row = 0; row < height; ++row)
        marked[row].store(false, std::memory_order_relaxed);
    std::atomic<bool> failed{false};
    const auto isMarked = [&](std::uint64_t row) {
        const std::uint64_t first = row > std::uint64_t(reach) ? row - std::uint64_t(reach) : 0;
        const std::uint64_t last = std::min<std::uint64_t>(height - 1, row + std::uint64_t(reach));
        for (std::uint64_t j = first; j <= last; ++j)
            while (!marked[j].load(std::memory_order_acquire)) {
                if (failed.load(std::memory_order_relaxed))
                    return false;
                std::this_thread::yield();
            }
        return true;
    };
    ParallelForDynamic(0, 2 * height, 1, [&](unsigned long task) {
        if (task < height) {
            try {
                markRow(task);
            } catch (...) {
                failed.store(true);
                throw;
            }
            marked[task].store(true, std::memory_order_release);
            return;
        }
        const std::uint64_t row = task - height;
        if (!isMarked(row))
            return;
        measureRow(row);
        if (measured)
            measured(row);
    });
    kept->holdsMeasure = true;
}

// Filtered where every cell is its own sampled pixel, whose colour is colours' cell: nothing is
// unreached, so the window is clipped once and its colours summed four channels at a time, each
// channel in Filtered's order and so bit for bit its sum. Cell by cell through the look-ups, the
// windows had been most of a guided pass's measure (RenderBench, AdaptiveHeadless/16).
Vector4 WeberContrastFilterSW::FilteredOwn(const Grid<Colour>& colours, std::uint64_t col,
                                           std::uint64_t row) const {
    const auto n = static_cast<std::int64_t>(WindowSize(density(col, row)));
    const std::int64_t first = -(n / 2);
    const auto width = static_cast<std::int64_t>(colours.width);
    const auto height = static_cast<std::int64_t>(colours.height);
    const std::int64_t top = std::max<std::int64_t>(std::int64_t(row) + first, 0);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(row) + first + n, height);
    const std::int64_t left = std::max<std::int64_t>(std::int64_t(col) + first, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(col) + first + n, width);
    Float4 sum;
    int count = 0;
    for (std::int64_t j = top; j < bottom; ++j) {
        const Colour* line = &colours(0, std::uint64_t(j));
        for (std::int64_t i = left; i < right; ++i) {
            const Colour& c = line[i];
            if (!(c.a >= 0))
                continue;
            sum = sum + Float4(c.r, c.g, c.b, c.a);
            ++count;
        }
    }
    alignas(16) float sums[4];
    sum.Store(sums);
    if (sums[0] == 0 && sums[1] == 0 && sums[2] == 0 && sums[3] == 0)
        return Vector4();
    const Colour& centre = colours(col, row);
    const float centreValues[4] = {centre.r, centre.g, centre.b, centre.a};
    float result[4];
    for (int k = 0; k < 4; ++k) {
        const float mean = sums[k] / static_cast<float>(count);
        result[k] = std::fabs(centreValues[k] - mean) / std::max(1e-5f, mean);
    }
    return Vector4(result[0], result[1], result[2], result[3]);
}

std::uint64_t WeberContrastFilterSW::WindowSize(float d) const {
    float w = static_cast<float>(maxWindow);
    if (d != 0) {
        const float quotient = static_cast<float>(maxWindow * maxWindow) / d;
        w = static_cast<float>(std::sqrt(static_cast<double>(quotient)));
    }
    auto n = static_cast<std::uint64_t>(w);
    if (n <= 2)
        n = 3;
    return std::min(n, maxWindow);
}

Vector4 WeberContrastFilterSW::GetFilteredValue(const VoronoiGrid& voronoi, std::uint64_t col,
                                                std::uint64_t row) const {
    return Filtered(voronoi, col, row, [&](std::uint64_t i, std::uint64_t j) {
        return DisplayColour(voronoi.NearestPixel(i, j), element);
    });
}

template <class ColourOf>
Vector4 WeberContrastFilterSW::Filtered(const VoronoiGrid& voronoi, std::uint64_t col,
                                        std::uint64_t row, const ColourOf& colourOf) const {
    if (!voronoi.IsReached(col, row))
        return Vector4();
    const auto n = static_cast<std::int64_t>(WindowSize(density(col, row)));
    const std::int64_t first = -(n / 2);
    const auto width = static_cast<std::int64_t>(voronoi.Width());
    const auto height = static_cast<std::int64_t>(voronoi.Height());

    float sum[4] = {0, 0, 0, 0};
    int count = 0;
    for (std::int64_t j = static_cast<std::int64_t>(row) + first;
         j < static_cast<std::int64_t>(row) + first + n; ++j) {
        if (j < 0 || j >= height)
            continue;
        for (std::int64_t i = static_cast<std::int64_t>(col) + first;
             i < static_cast<std::int64_t>(col) + first + n; ++i) {
            if (i < 0 || i >= width || !voronoi.IsReached(i, j))
                continue;
            const Colour c = colourOf(std::uint64_t(i), std::uint64_t(j));
            if (!(c.a >= 0))
                continue;
            sum[0] += c.r;
            sum[1] += c.g;
            sum[2] += c.b;
            sum[3] += c.a;
            ++count;
        }
    }
    if (sum[0] == 0 && sum[1] == 0 && sum[2] == 0 && sum[3] == 0)
        return Vector4();
    const Colour centre = colourOf(col, row);
    const float centreValues[4] = {centre.r, centre.g, centre.b, centre.a};
    float result[4];
    for (int k = 0; k < 4; ++k) {
        const float mean = sum[k] / static_cast<float>(count);
        result[k] = std::fabs(centreValues[k] - mean) / std::max(1e-5f, mean);
    }
    return Vector4(result[0], result[1], result[2], result[3]);
}

std::shared_ptr<ContrastFilter> GetContrastFilter(unsigned long maxWindow, Element element,
                                                  const Grid<float>& density,
                                                  ContrastInputs* kept) {
    return std::make_shared<WeberContrastFilterSW>(maxWindow, element, density, kept);
}

} // namespace Vorel
