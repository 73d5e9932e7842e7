#include "render/ContrastFilter.h"
#include "render/ImagePlaneSampleGenerator.h"
#include "render/ImagePlaneSamplesHelper.h"
#include "render/VoronoiGrid.h"

#include "core/DefaultColourCorrection.h"
#include "core/Parallel.h"
#include "core/Globals.h"
#include "core/NormalizedDeviceCoordinate.h"
#include "core/PoissonDisk.h"
#include "core/Team.h"
#include "core/ThreadRandomGen.h"
#include "interface/commands/RenderOptions.h"
#include "interface/commands/SceneCommands.h"
#include "render/FrameBufferSample.h"
#include "render/PixelSample.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include "../scene/LogCapture.h"
#include "RenderTestSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace Vorel;

constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// An image of pixels whose samples the test owns, each sample a fixed cached colour.
class TestImage {
public:
    TestImage(std::uint64_t width, std::uint64_t height) : pixels(width, height) {}

    void Add(std::uint64_t x, std::uint64_t y, const Colour& colour) {
        auto sample = std::make_unique<BeautyFrameBufferSample>(0.5f, 0.5f, nullptr);
        sample->cachedColour = colour;
        pixels(x, y) += sample.get();
        samples.push_back(std::move(sample));
    }

    Grid<PixelSample> pixels;
    std::vector<std::unique_ptr<BeautyFrameBufferSample>> samples;
};

// Sets the trace options' sample limits and threshold; the fixture puts the defaults back.
class SamplingTest : public ::testing::Test {
protected:
    void TearDown() override {
        Globals::GetRenderSettings() = RenderSettings();
        Globals::randomSeed.reset();
    }
    static void SetSamples(float minSamples, float maxSamples, float threshold = 0.05f) {
        Interface::TraceOptions options;
        options.minSamples = minSamples;
        options.maxSamples = maxSamples;
        options.contrastThreshold = Colour(threshold, threshold, threshold, threshold);
        Globals::GetRenderSettings().SetTraceOptions(options);
    }
};

TEST(VoronoiGrid, SplatsADiscClippedToTheGridAndTiesGoToThePixelLaterInRowOrder) {
    TestImage image(6, 6);
    VoronoiGrid grid(Pixel::Region(0, 0, 6, 6), &image.pixels);
    grid.Update(0, 0, 2);
    const std::map<std::pair<int, int>, int> corner = {{{0, 0}, 0}, {{1, 0}, 1}, {{2, 0}, 4},
                                                       {{0, 1}, 1}, {{1, 1}, 2}, {{0, 2}, 4}};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            SCOPED_TRACE(testing::Message() << "cell " << x << ", " << y);
            const auto found = corner.find({x, y});
            if (found == corner.end()) {
                EXPECT_FALSE(grid.IsReached(x, y));
                continue;
            }
            EXPECT_EQ(grid(x, y).distanceSquared, found->second);
            EXPECT_EQ(grid.NearestImagePixel(x, y), Pixel::Position(0, 0));
        }

    grid.Update(2, 0, 2);
    EXPECT_EQ(grid.NearestImagePixel(1, 0), Pixel::Position(2, 0)) << "equal distance: later";
    grid.Update(0, 0, 2);
    EXPECT_EQ(grid.NearestImagePixel(1, 0), Pixel::Position(2, 0))
        << "equal distance: later in row order, whichever was splatted last";
    EXPECT_EQ(grid.NearestImagePixel(0, 1), Pixel::Position(0, 0)) << "nearer stays";
    EXPECT_EQ(grid(2, 0).distanceSquared, 0) << "a centre is its own";

    grid.Update(5, 5, 1);
    EXPECT_EQ(grid(5, 5).distanceSquared, 0) << "a small radius still marks its own cell";
    EXPECT_FALSE(grid.IsReached(4, 5)) << "but nothing around it";
}

// Workers splat into one grid at once: every cell ends with the nearest of all splats, ties
// settled as one worker splatting them in order would, whichever worker splatted which centre
// and in whatever order; a second round splats over the first's.
TEST(VoronoiGrid, SplatsFromManyWorkersAtOnceLeaveTheNearestOfAll) {
    constexpr std::uint64_t W = 40, H = 30;
    TestImage image(W, H);
    const Pixel::Region region(0, 0, W, H);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> centres;
    for (int i = 0; i < 256; ++i)
        centres.emplace_back((i * 37) % W, (i * 11 + i / 7) % H);
    for (const int radius : {4, 9}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        VoronoiGrid reference(region, &image.pixels), shared(region, &image.pixels);
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = round; i < centres.size(); i += 2)
                reference.Update(centres[i].first, centres[i].second, radius);
            ParallelForDynamic(0, centres.size() / 2, 1, [&](unsigned long k) {
                const std::size_t i = centres.size() - 1 - (2 * k + 1 - round);
                shared.Update(centres[i].first, centres[i].second, radius);
            });
            for (std::uint64_t y = 0; y < H; ++y)
                for (std::uint64_t x = 0; x < W; ++x) {
                    ASSERT_EQ(shared(x, y).distanceSquared, reference(x, y).distanceSquared)
                        << "round " << round << ", cell " << x << ", " << y;
                    ASSERT_EQ(shared(x, y).cell, reference(x, y).cell)
                        << "round " << round << ", cell " << x << ", " << y;
                }
        }
    }
}

// Each cell against every site by brute force: the nearest distance within the radius, and a
// site at that distance named.
TEST(VoronoiGrid, FillingFromSitesGivesTheNearestSiteWithinTheRadius) {
    struct Case {
        const char* name;
        std::uint64_t width, height;
        int radius, everyNth;
    };
    const Case cases[] = {{"no sites", 9, 7, 65, 0},        {"small radius: sites only", 9, 7, 1, 5},
                          {"radius 3, sparse", 40, 25, 3, 37}, {"largest radius, sparse", 150, 90, 65, 997},
                          {"largest radius, dense", 70, 50, 65, 3}, {"one column", 1, 40, 5, 11},
                          {"one row", 40, 1, 5, 11}, {"every cell a site", 33, 21, 65, 1},
                          // Nearest sites bands of rows away, above and below.
                          {"tall, radius 5", 12, 200, 5, 7},
                          {"tall, largest radius", 9, 300, 65, 97}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image(c.width, c.height);
        VoronoiGrid grid(Pixel::Region(0, 0, c.width, c.height), &image.pixels);
        grid.Update(0, 0, 2);  // whatever was there goes
        Grid<char> sites(c.width, c.height);
        std::vector<std::pair<std::int64_t, std::int64_t>> list;
        std::uint32_t state = 7;
        for (std::uint64_t y = 0; y < c.height; ++y)
            for (std::uint64_t x = 0; x < c.width; ++x) {
                state = state * 1664525u + 1013904223u;
                if (c.everyNth > 0 && (state >> 8) % std::uint32_t(c.everyNth) == 0) {
                    sites(x, y) = 1;
                    list.emplace_back(std::int64_t(x), std::int64_t(y));
                }
            }
        grid.FillNearest(sites, c.radius);
        const std::int64_t reach = c.radius < 2 ? 0 : c.radius;
        for (std::uint64_t y = 0; y < c.height; ++y)
            for (std::uint64_t x = 0; x < c.width; ++x) {
                std::int64_t best = std::numeric_limits<std::int64_t>::max();
                for (const auto& [sx, sy] : list) {
                    const std::int64_t dx = sx - std::int64_t(x), dy = sy - std::int64_t(y);
                    best = std::min(best, dx * dx + dy * dy);
                }
                if (best > reach * reach) {
                    ASSERT_FALSE(grid.IsReached(x, y)) << "cell " << x << ", " << y;
                    continue;
                }
                ASSERT_EQ(grid(x, y).distanceSquared, best) << "cell " << x << ", " << y;
                const Pixel::Position named = grid.NearestImagePixel(x, y);
                ASSERT_TRUE(sites(named.x, named.y)) << "cell " << x << ", " << y;
                const std::int64_t dx = std::int64_t(named.x) - std::int64_t(x);
                const std::int64_t dy = std::int64_t(named.y) - std::int64_t(y);
                ASSERT_EQ(dx * dx + dy * dy, best) << "cell " << x << ", " << y;
            }
    }
}

// A lone site reaches exactly the cells within the radius, wherever it lies against the bands of
// rows the fill is split into: every row of a tall grid in turn, at a small and the largest radius.
TEST(VoronoiGrid, FillingFromALoneSiteReachesTheRadiusOnEveryRow) {
    constexpr std::uint64_t W = 3, H = 160;
    TestImage image(W, H);
    VoronoiGrid grid(Pixel::Region(0, 0, W, H), &image.pixels);
    for (const int radius : {5, 65})
        for (std::uint64_t siteRow = 0; siteRow < H; ++siteRow) {
            SCOPED_TRACE("radius " + std::to_string(radius) + ", site in row " +
                         std::to_string(siteRow));
            Grid<char> sites(W, H);
            sites(1, siteRow) = 1;
            grid.FillNearest(sites, radius);
            for (std::uint64_t y = 0; y < H; ++y)
                for (std::uint64_t x = 0; x < W; ++x) {
                    const std::int64_t dx = std::int64_t(x) - 1;
                    const std::int64_t dy = std::int64_t(y) - std::int64_t(siteRow);
                    const std::int64_t d2 = dx * dx + dy * dy;
                    ASSERT_EQ(grid.IsReached(x, y), d2 <= std::int64_t(radius) * radius)
                        << "cell " << x << ", " << y;
                    if (grid.IsReached(x, y)) {
                        ASSERT_EQ(grid(x, y).distanceSquared, d2) << "cell " << x << ", " << y;
                        ASSERT_EQ(grid.NearestImagePixel(x, y), Pixel::Position(1, siteRow));
                    }
                }
        }
}

// Which of several equally near sites a cell names decides which colour fills it, so it must not
// hang on rounding or on how the fill is split: the leftmost, and of those the topmost. Lattices
// put many cells exactly between sites, and where parabolas of three columns meet in one point.
TEST(VoronoiGrid, FillingFromSitesNamesTheLeftmostThenTopmostOfTheNearest) {
    struct Case {
        const char* name;
        std::uint64_t width, height;
        int radius;
        std::uint64_t stepX, stepY, shift;  // a site every stepX columns of every stepY-th row,
                                            // each such row shifted by shift more
    };
    const Case cases[] = {{"square lattice", 41, 33, 65, 4, 4, 0},
                          {"staggered lattice", 47, 39, 65, 6, 3, 3},
                          {"wide lattice, radius 5", 60, 40, 5, 8, 6, 2},
                          {"odd steps", 53, 29, 65, 5, 7, 1},
                          {"a site in every other cell", 24, 18, 65, 2, 1, 1},
                          {"tall, cells halfway down between sites", 10, 150, 65, 3, 10, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image(c.width, c.height);
        VoronoiGrid grid(Pixel::Region(0, 0, c.width, c.height), &image.pixels);
        Grid<char> sites(c.width, c.height);
        std::vector<std::pair<std::int64_t, std::int64_t>> list;  // in column, then row order
        for (std::uint64_t y = 0; y < c.height; y += c.stepY)
            for (std::uint64_t x = (y / c.stepY) * c.shift % c.stepX; x < c.width; x += c.stepX)
                sites(x, y) = 1;
        for (std::uint64_t x = 0; x < c.width; ++x)
            for (std::uint64_t y = 0; y < c.height; ++y)
                if (sites(x, y))
                    list.emplace_back(std::int64_t(x), std::int64_t(y));
        grid.FillNearest(sites, c.radius);
        const std::int64_t reachSquared = std::int64_t(c.radius) * c.radius;
        for (std::uint64_t y = 0; y < c.height; ++y)
            for (std::uint64_t x = 0; x < c.width; ++x) {
                std::int64_t best = reachSquared + 1;
                Pixel::Position named(0, 0);
                for (const auto& [sx, sy] : list) {
                    const std::int64_t dx = sx - std::int64_t(x), dy = sy - std::int64_t(y);
                    if (dx * dx + dy * dy < best) {
                        best = dx * dx + dy * dy;
                        named = Pixel::Position(std::uint64_t(sx), std::uint64_t(sy));
                    }
                }
                ASSERT_EQ(grid.IsReached(x, y), best <= reachSquared) << "cell " << x << ", " << y;
                if (best <= reachSquared) {
                    ASSERT_EQ(grid.NearestImagePixel(x, y), named) << "cell " << x << ", " << y;
                }
            }
    }
}

// A merge that hands rows on (to fill their gaps) must hand on each asked-for row once, and only
// once its nearest sampled pixels are what the whole merge leaves, whether the sampler fills its
// grid from largest splats or merges splats of a density, and whatever rows are asked for.
TEST_F(SamplingTest, MergingHandsOnEachRowOnceItsNearestPixelsAreFinal) {
    constexpr std::uint64_t W = 40, H = 30;
    SetSamples(1, 4);
    struct Case {
        const char* name;
        std::optional<Pixel::Region> renderRegion;
        std::uint64_t first, last;
        bool afterAMap;
    };
    const Case cases[] = {
        {"largest splats, every row", std::nullopt, 0, H, false},
        {"largest splats, some rows", std::nullopt, 5, 17, false},
        {"largest splats, rows beyond the region", Pixel::Region(0, 4, W, 20), 0, H, false},
        {"splats of a density", std::nullopt, 0, H, true},
        {"no rows", std::nullopt, 7, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image(W, H);
        ImagePlaneSamplesHelper sampler(int(W), int(H), image.pixels, c.renderRegion);
        const auto splat = [&](std::uint64_t x, std::uint64_t y) {
            image.Add(x, y, Colour(0.5f));
            sampler.UpdateVoronoi(image.pixels(x, y), x, y);
        };
        if (c.afterAMap) {
            for (std::uint64_t i = 0; i < 60; ++i)
                splat((i * 7) % W, (i * 13) % H);
            sampler.BuildSamplingMap();
        }
        for (std::uint64_t i = 0; i < 9; ++i)
            splat((i * 17 + 3) % W, (i * 11 + 5) % H);
        struct Seen {
            int calls = 0;
            std::vector<std::pair<bool, Pixel::Position>> nearest;
        };
        std::vector<Seen> seen(H);
        const auto nearestOf = [&](std::uint64_t y) {
            std::vector<std::pair<bool, Pixel::Position>> row;
            for (std::uint64_t x = 0; x < W; ++x) {
                Pixel::Position p(W, H);
                const bool reached = sampler.FindNearestSampled(x, y, p);
                row.emplace_back(reached, reached ? p : Pixel::Position(W, H));
            }
            return row;
        };
        sampler.MergeVoronoi(c.first, c.last, [&](std::uint64_t y) {
            ++seen[y].calls;
            seen[y].nearest = nearestOf(y);
        });
        for (std::uint64_t y = 0; y < H; ++y) {
            SCOPED_TRACE(testing::Message() << "row " << y);
            const bool asked = y >= c.first && y < c.last;
            ASSERT_EQ(seen[y].calls, asked ? 1 : 0);
            if (!asked)
                continue;
            const auto final = nearestOf(y);
            for (std::uint64_t x = 0; x < W; ++x) {
                ASSERT_EQ(seen[y].nearest[x].first, final[x].first) << "column " << x;
                ASSERT_EQ(seen[y].nearest[x].second.x, final[x].second.x) << "column " << x;
                ASSERT_EQ(seen[y].nearest[x].second.y, final[x].second.y) << "column " << x;
            }
        }
    }
}

// Before the first sampling map every splat has the largest radius; the sampler fills its grid
// from the splatted pixels instead, which must read as the splats did.
TEST_F(SamplingTest, LargestSplatsBeforeTheFirstMapReadAsSplats) {
    constexpr std::uint64_t W = 80, H = 60;
    TestImage image(W, H);
    ImagePlaneSamplesHelper sampler(int(W), int(H), image.pixels, std::nullopt);
    VoronoiGrid reference(Pixel::Region(0, 0, W, H), &image.pixels);
    const std::pair<std::uint64_t, std::uint64_t> splats[] = {{3, 4}, {70, 50}, {40, 2}, {3, 4}};
    for (const auto& [x, y] : splats) {
        image.Add(x, y, Colour(0.5f));
        sampler.UpdateVoronoi(image.pixels(x, y), x, y);
        reference.Update(x, y, 65);
        sampler.MergeVoronoi();
        for (std::uint64_t j = 0; j < H; ++j)
            for (std::uint64_t i = 0; i < W; ++i)
                ASSERT_EQ(sampler.voronoi(i, j).distanceSquared,
                          reference(i, j).distanceSquared)
                    << "cell " << i << ", " << j;
    }
}

// Once every pixel of the region has been splatted each is its own nearest, which the look-ups
// answer without filling or merging, and grid 0 shows once a reader merges for the grid itself.
// A pixel splatted twice counts once, a new start forgets the splats, and pixels outside the
// region still have none.
TEST_F(SamplingTest, EveryPixelSplattedNamesItselfAndNoSoonerThanThat) {
    constexpr std::uint64_t W = 12, H = 9;
    SetSamples(1, 4);
    struct Case {
        const char* name;
        std::optional<Pixel::Region> renderRegion;
        bool afterAMap;
        // Left out of the splats, and so as many splats as pixels when another is splatted twice.
        bool missesOne;
        bool startAgain;
    };
    const Case cases[] = {
        {"largest splats", std::nullopt, false, false, false},
        {"splats of a density", std::nullopt, true, false, false},
        {"inside a region", Pixel::Region(2, 1, 10, 7), false, false, false},
        {"inside a region, splats of a density", Pixel::Region(2, 1, 10, 7), true, false, false},
        {"one pixel missed, one twice", std::nullopt, false, true, false},
        {"one pixel missed, one twice, splats of a density", std::nullopt, true, true, false},
        {"all but one, then started again with one", std::nullopt, false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image(W, H);
        ImagePlaneSamplesHelper sampler(int(W), int(H), image.pixels, c.renderRegion);
        const Pixel::Region region = sampler.GetRegion();
        const auto splat = [&](std::uint64_t x, std::uint64_t y) {
            image.Add(x, y, Colour(0.5f));
            sampler.UpdateVoronoi(image.pixels(x, y), x, y);
        };
        const Pixel::Position missed(region.min.x + 3, region.min.y + 4);
        const Pixel::Position lone(region.min.x + 1, region.min.y + 1);
        const auto isMissed = [&](std::uint64_t x, std::uint64_t y) {
            return c.missesOne && x == missed.x && y == missed.y;
        };
        if (c.afterAMap) {
            splat(region.min.x, region.min.y);
            sampler.BuildSamplingMap();
        }
        for (std::uint64_t y = region.min.y; y < region.max.y; ++y)
            for (std::uint64_t x = region.min.x; x < region.max.x; ++x)
                if (!isMissed(x, y))
                    splat(x, y);
        if (c.missesOne && !c.startAgain)
            splat(lone.x, lone.y);
        // As an update merges: for the look-ups, handing on the rows.
        const auto mergeForAnUpdate = [&] {
            sampler.MergeVoronoi(region.min.y, region.max.y, [](std::uint64_t) {});
        };
        mergeForAnUpdate();
        if (c.startAgain) {
            sampler.Initialise();
            splat(lone.x, lone.y);
            mergeForAnUpdate();
        }
        for (std::uint64_t y = 0; y < H; ++y)
            for (std::uint64_t x = 0; x < W; ++x) {
                SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
                Pixel::Position nearest(W, H);
                const bool reached = sampler.FindNearestSampled(x, y, nearest);
                const bool named = reached && nearest.x == x && nearest.y == y;
                if (!region.Contains(Pixel::Position(x, y)))
                    EXPECT_FALSE(reached);
                else if (c.startAgain)
                    EXPECT_EQ(named, x == lone.x && y == lone.y);
                else if (isMissed(x, y))
                    EXPECT_FALSE(named) << "a pixel never splatted names itself";
                else
                    EXPECT_TRUE(named);
            }
        // The contrast filter reads the grid itself.
        sampler.MergeVoronoi();
        const VoronoiGrid& grid = sampler.voronoi;
        for (std::uint64_t j = 0; j < grid.Height(); ++j)
            for (std::uint64_t i = 0; i < grid.Width(); ++i) {
                const std::uint64_t x = region.min.x + i, y = region.min.y + j;
                if (c.startAgain || isMissed(x, y))
                    continue;
                ASSERT_EQ(grid(i, j).distanceSquared, 0) << "cell " << i << ", " << j;
                ASSERT_EQ(grid(i, j).cell, j * grid.Width() + i) << "cell " << i << ", " << j;
            }
    }
}

TEST(DensityFilter, CountsTheThreeByThreeOverNine) {
    TestImage image(4, 4);
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
        image.Add(x, y, Colour(1));
    image.Add(3, 3, Colour(1));
    image.Add(3, 3, Colour(1));
    const DensityFilter density;
    EXPECT_FLOAT_EQ(density(image.pixels, 0, 0), 4.0f / 9);
    EXPECT_FLOAT_EQ(density(image.pixels, 2, 2), 3.0f / 9);
    EXPECT_FLOAT_EQ(density(image.pixels, 3, 0), 0.0f);

    Grid<float> region(2, 2);
    ApplyFilter(region, image.pixels, density, Pixel::Region(2, 2, 4, 4));
    EXPECT_FLOAT_EQ(region(1, 1), 2.0f / 9) << "whole-image coordinates in, region out";
    EXPECT_FLOAT_EQ(region(0, 0), 3.0f / 9);
}

TEST_F(SamplingTest, WeberContrast) {
    const WeberContrastFilterSW sizes(5, Element(0), Grid<float>());
    for (auto [d, n] : {std::pair{0.0f, 5u}, {1.0f, 5u}, {1.5f, 4u}, {25.0f / 16, 4u},
                        {2.0f, 3u}, {10.0f, 3u}})
        EXPECT_EQ(sizes.WindowSize(d), n) << "density " << d;

    struct Case {
        const char* name;
        std::vector<Colour> row;  // one pixel each, pixel 0 the centre; NaN red: unsampled
        float contrastSetting;
        Vector4 expected;
    };
    const Case cases[] = {
        {"uniform", {Colour(0.4f), Colour(0.4f), Colour(0.4f)}, 1, Vector4()},
        {"black", {Colour(0, 0, 0, 0), Colour(0, 0, 0, 0)}, 1, Vector4()},
        {"brighter centre",
         {Colour(0.8f, 0.2f, 0.2f, 1), Colour(0.2f, 0.2f, 0.2f, 1)},
         1,
         Vector4(0.3f / 0.5f, 0, 0, 0)},
        // Contrast 2 makes a red of 0 display as -0.5, so the mean red is 0 against 0.5.
        {"zero mean", {Colour(0.5f, 0.5f, 0.5f, 1), Colour(0, 0.5f, 0.5f, 1)}, 2,
         Vector4(0.5f / 1e-5f, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::ExposureControl control;
        control.contrast = c.contrastSetting;
        Globals::GetRenderSettings().SetExposureControl(control);
        PixelSampleStatics::GetExposure() = Exposure();
        const std::uint64_t w = c.row.size();
        TestImage image(w, 1);
        const Pixel::Region region(0, 0, w, 1);
        VoronoiGrid voronoi(region, &image.pixels);
        for (std::uint64_t x = 0; x < w; ++x) {
            image.Add(x, 0, c.row[x]);
            voronoi.Update(x, 0, 5);
        }
        Grid<float> density(w, 1);
        ApplyFilter(density, image.pixels, DensityFilter(), region);
        Grid<Vector4> out(w, 1);
        (*GetContrastFilter(5, Element(0), density))(voronoi, out);
        EXPECT_NEAR(out(0, 0).x, c.expected.x, c.expected.x * 1e-5f);
        EXPECT_NEAR(out(0, 0).y, c.expected.y, 1e-6f);
        EXPECT_NEAR(out(0, 0).w, c.expected.w, 1e-6f);
    }
    PixelSampleStatics::GetExposure() = Exposure();
}

// The whole grid at once reads each sampled pixel's colour once; every cell must still come out
// bit for bit as its own window gives it, gaps, unreached cells and dense corners included.
TEST_F(SamplingTest, TheContrastOfTheWholeGridIsEachCellsOwn) {
    constexpr std::uint64_t W = 30, H = 20;
    TestImage image(W, H);
    const Pixel::Region region(0, 0, W, H);
    VoronoiGrid voronoi(region, &image.pixels);
    std::uint32_t state = 11;
    for (std::uint64_t y = 0; y < H; ++y)
        for (std::uint64_t x = 0; x < W; ++x) {
            state = state * 1664525u + 1013904223u;
            const std::uint32_t draw = state >> 8;
            if (draw % 5 != 0 && !(x < 6 && y < 6))
                continue;
            for (std::uint32_t k = 0; k <= draw % 3; ++k)
                image.Add(x, y, Colour(float(draw % 7) / 7, float(k) / 3, 0.25f, 1));
            voronoi.Update(x, y, x > 20 ? 1 : 3);
        }
    Grid<float> density(W, H);
    ApplyFilter(density, image.pixels, DensityFilter(), region);
    const WeberContrastFilterSW filter(5, Element(0), density);
    Grid<Vector4> out(W, H);
    filter(voronoi, out);
    for (std::uint64_t y = 0; y < H; ++y)
        for (std::uint64_t x = 0; x < W; ++x) {
            const Vector4 own = filter.GetFilteredValue(voronoi, x, y);
            ASSERT_EQ(std::memcmp(&out(x, y), &own, sizeof(Vector4)), 0) << "cell " << x << ", " << y;
        }
}

// Once every cell is sampled, a filter that kept its last measure's inputs measures again only
// the cells within a window of a changed colour or at a changed density: every cell must still
// come out bit for bit as a whole measure gives it, for changes at the corners and in the middle,
// a density alone, and no change at all.
TEST_F(SamplingTest, AMeasureOfTheChangesIsTheWholeMeasure) {
    constexpr std::uint64_t W = 23, H = 17;
    TestImage image(W, H);
    const Pixel::Region region(0, 0, W, H);
    VoronoiGrid voronoi(region, &image.pixels);
    for (std::uint64_t y = 0; y < H; ++y)
        for (std::uint64_t x = 0; x < W; ++x) {
            image.Add(x, y, Colour(0.1f + 0.03f * float((x * 7 + y * 3) % 11), 0.5f, 0.2f, 1));
            voronoi.Update(x, y, 0);
        }
    Grid<float> density(W, H);
    ApplyFilter(density, image.pixels, DensityFilter(), region);
    ContrastInputs kept;
    Grid<Vector4> out(W, H);
    const auto expectWhole = [&](const char* step) {
        (*GetContrastFilter(5, Element(0), density, &kept))(voronoi, out);
        Grid<Vector4> whole(W, H);
        (*GetContrastFilter(5, Element(0), density))(voronoi, whole);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < out.data.size(); ++i)
            differ += std::memcmp(&out.data[i], &whole.data[i], sizeof(Vector4)) != 0;
        EXPECT_EQ(differ, 0u) << step;
        EXPECT_TRUE(kept.holdsMeasure) << step;
    };
    expectWhole("the first measure");
    for (const auto& [x, y] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {W - 1, H - 1},
                               {11, 8}})
        image.Add(x, y, Colour(0.9f, 0.1f, 0.7f, 1));
    ApplyFilter(density, image.pixels, DensityFilter(), region);
    expectWhole("samples added");
    density(5, 12) = 4.0f;  // a window of 3 where it was 5
    expectWhole("a density alone");
    expectWhole("nothing changed");
}

// A guided pass's map reads only the pixels the last pass counted and the cells around them: a
// whole render must place the same positions, and leave every map's density, contrast and
// samples required bit for bit as a sampler that reads every pixel for every map does. A sharp
// edge and noise that differs from sample to sample keep the passes placing positions.
TEST_F(SamplingTest, AMapOfTheCountedPixelsIsTheWholeMap) {
    constexpr std::uint64_t W = 37, H = 23;
    SetSamples(1, 16, 0.02f);
    Globals::randomSeed = 5;
    struct Run {
        TestImage image{W, H};
        ImagePlaneSamplesHelper sampler{int(W), int(H), image.pixels, std::nullopt};
        std::vector<Vector2> positions;
    };
    Run named, whole;
    const auto colourOf = [](std::uint64_t x, std::uint64_t y, std::size_t k) {
        std::uint32_t h = std::uint32_t(x * 73856093u ^ y * 19349663u ^ k * 83492791u);
        h = (h ^ (h >> 13)) * 0x5bd1e995u;
        const float noise = float(h >> 8 & 0xFFFF) / 65535.0f;
        const float base = x * 3 > W + y ? 0.8f : 0.15f;
        return Colour(base + 0.3f * noise, base, 0.5f * noise, 1);
    };
    const auto step = [&](Run& run) {
        Vector2 p;
        if (!run.sampler.Next(p))
            return false;
        run.positions.push_back(p);
        const auto x = std::min<std::uint64_t>(std::uint64_t(p.x * W), W - 1);
        const auto y = H - 1 - std::min<std::uint64_t>(std::uint64_t(p.y * H), H - 1);
        run.image.Add(x, y, colourOf(x, y, run.image.pixels(x, y).GetNoSamplesInPixel()));
        run.sampler.UpdateVoronoi(run.image.pixels(x, y), x, y);
        return true;
    };
    int passes = 0;
    while (!named.sampler.finished && passes < 20) {
        while (step(named)) {
        }
        while (step(whole)) {
        }
        // Before the next pass builds its map.
        whole.sampler.ForgetWhatChanged();
        ++passes;
        SCOPED_TRACE(testing::Message() << "after pass " << passes);
        ASSERT_EQ(named.positions.size(), whole.positions.size());
        ASSERT_EQ(std::memcmp(named.positions.data(), whole.positions.data(),
                              named.positions.size() * sizeof(Vector2)),
                  0);
        std::size_t differ = 0;
        for (std::uint64_t y = 0; y < H; ++y)
            for (std::uint64_t x = 0; x < W; ++x) {
                const float d[2] = {named.sampler.GetSampleDensity(x, y),
                                    whole.sampler.GetSampleDensity(x, y)};
                const float r[2] = {named.sampler.GetSamplesRequired(x, y),
                                    whole.sampler.GetSamplesRequired(x, y)};
                const Vector4 c[2] = {named.sampler.GetContrast(x, y),
                                      whole.sampler.GetContrast(x, y)};
                differ += std::memcmp(&d[0], &d[1], sizeof(float)) != 0 ||
                          std::memcmp(&r[0], &r[1], sizeof(float)) != 0 ||
                          std::memcmp(&c[0], &c[1], sizeof(Vector4)) != 0;
            }
        EXPECT_EQ(differ, 0u);
    }
    EXPECT_TRUE(whole.sampler.finished);
    EXPECT_GE(passes, 4) << "guided passes placed positions";
    EXPECT_GT(named.positions.size(), W * H + W * H / 4) << "the passes asked for more";
}

TEST_F(SamplingTest, AnUnreachedCellHasNoContrast) {
    TestImage image(8, 1);
    const Pixel::Region region(0, 0, 8, 1);
    VoronoiGrid voronoi(region, &image.pixels);
    image.Add(0, 0, Colour(1));
    image.Add(1, 0, Colour(0.1f));
    voronoi.Update(0, 0, 1);
    voronoi.Update(1, 0, 1);
    const Grid<float> density(8, 1);
    const WeberContrastFilterSW filter(5, Element(0), density);
    EXPECT_GT(filter.GetFilteredValue(voronoi, 0, 0).x, 0.0f);
    const Vector4 unreached = filter.GetFilteredValue(voronoi, 2, 0);
    EXPECT_EQ(unreached.x, 0.0f);
    EXPECT_EQ(unreached.w, 0.0f);
}

TEST(ImagePlaneGenerators, RasterOrder) {
    RasterOrderGenerator raster(2, 2, Pixel::Region(0, 0, 2, 2));
    EXPECT_EQ(raster.GetNoSamplesRemaining(), 4u);
    const Vector2 expected[] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
    Vector2 p;
    for (const Vector2& e : expected) {
        ASSERT_TRUE(raster.Next(p));
        EXPECT_EQ(p.x, e.x);
        EXPECT_EQ(p.y, e.y);
    }
    EXPECT_FALSE(raster.Next(p));
}

// The offset of position from the centre of its pixel (x, y) of a w x h image, in pixels and
// wrapped into [0, 1) from the pixel's lower left corner, y up.
Point2 OffsetInPixel(const Vector2& position, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                     std::uint64_t h) {
    const double u = double(position.x) * double(w) - double(x);
    const double v = double(position.y) * double(h) - double(h - 1 - y);
    return Point2(float(u), float(v));
}

// The distance between a and b on the unit torus.
double TorusDistance(const Point2& a, const Point2& b) {
    double dx = std::fabs(double(a.x) - b.x), dy = std::fabs(double(a.y) - b.y);
    dx = std::min(dx, 1 - dx);
    dy = std::min(dy, 1 - dy);
    return std::sqrt(dx * dx + dy * dy);
}

// The image plane's set is read from a table made offline: it must be the set the darts place
// for its seed, point for point and with the same radius, or every image would move.
TEST(ImagePlaneGenerators, ThePoissonTableIsTheSetTheDartsPlace) {
    const PoissonDisk placed(1.0f, ImagePlaneAux::PoissonPoints, ImagePlaneAux::PoissonDiskSeed);
    const PoissonDisk& table = ImagePlaneAux::GetPoissonDisk();
    ASSERT_EQ(table.size(), placed.size());
    EXPECT_EQ(table.Radius(), placed.Radius());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        ASSERT_EQ(table.Get(i).x, placed.Get(i).x) << i;
        ASSERT_EQ(table.Get(i).y, placed.Get(i).y) << i;
    }
}

// A pixel's samples are the Poisson points in order, all shifted by one amount on the torus: the
// differences between its samples are those between the points.
TEST(ImagePlaneGenerators, RandomFillsAOnePixelRegionAtShiftedPoissonPoints) {
    Grid<unsigned short> counts(4, 4);
    auto generator = CreateRandomGenerator(counts, Pixel::Region(2, 1, 3, 2), 3, 3);
    const PoissonDisk& disk = ImagePlaneAux::GetPoissonDisk();
    Vector2 p;
    std::vector<Point2> offsets;
    while (generator->Next(p))
        offsets.push_back(OffsetInPixel(p, 2, 1, 4, 4));
    ASSERT_EQ(offsets.size(), 3u);
    EXPECT_EQ(counts(2, 1), 3);
    for (const Point2& offset : offsets) {
        EXPECT_GE(offset.x, 0.0f);
        EXPECT_LT(offset.x, 1.0f);
        EXPECT_GE(offset.y, 0.0f);
        EXPECT_LT(offset.y, 1.0f);
    }
    for (std::size_t m = 1; m < 3; ++m) {
        const Point2 moved(offsets[m].x - offsets[0].x + disk.Get(0).x,
                           offsets[m].y - offsets[0].y + disk.Get(0).y);
        EXPECT_LT(TorusDistance(moved, disk.Get(m)), 1e-5) << m;
    }
}

// Each pixel shifts the points by its own amount, fixed by the seed: at one sample per pixel the
// offsets from the pixel centres spread evenly over the pixel instead of all sitting at one
// point, so the image as a whole is not shifted. Another seed gives other shifts.
TEST(ImagePlaneGenerators, EachPixelShiftsThePointsByAnAmountTheSeedFixes) {
    constexpr std::uint64_t W = 64, H = 64;
    const auto firstOffsets = [&](std::uint32_t seed) {
        GlobalResetRandomSeeds(seed);
        Grid<unsigned short> counts(W, H);
        std::vector<Point2> offsets;
        for (std::uint64_t y = 0; y < H; ++y)
            for (std::uint64_t x = 0; x < W; ++x)
                offsets.push_back(OffsetInPixel(ImagePlaneAux::PoissonSamplingPositionInPixel(
                                                    Pixel::Position(x, y), counts),
                                                x, y, W, H));
        return offsets;
    };
    const std::vector<Point2> offsets = firstOffsets(21);
    // Counts in a 4 x 4 grid over the pixel against the even 256 each: chi-square with 15
    // degrees of freedom stays below 37.7 but once in a thousand.
    std::vector<int> cells(16, 0);
    double meanX = 0, meanY = 0;
    for (const Point2& o : offsets) {
        ASSERT_GE(o.x, 0.0f);
        ASSERT_LT(o.x, 1.0f);
        ASSERT_GE(o.y, 0.0f);
        ASSERT_LT(o.y, 1.0f);
        ++cells[std::size_t(o.y * 4) * 4 + std::size_t(o.x * 4)];
        meanX += o.x - 0.5;
        meanY += o.y - 0.5;
    }
    double chiSquare = 0;
    for (int n : cells)
        chiSquare += (n - 256.0) * (n - 256.0) / 256.0;
    EXPECT_LT(chiSquare, 37.7);
    // The whole-image shift: a mean of 4096 uniform offsets, whose deviation is 0.0045 pixels.
    EXPECT_LT(std::fabs(meanX / offsets.size()), 0.02);
    EXPECT_LT(std::fabs(meanY / offsets.size()), 0.02);

    const std::vector<Point2> again = firstOffsets(21);
    const std::vector<Point2> other = firstOffsets(22);
    std::size_t same = 0, moved = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        same += offsets[i].x == again[i].x && offsets[i].y == again[i].y;
        moved += TorusDistance(offsets[i], other[i]) > 1e-3;
    }
    EXPECT_EQ(same, offsets.size()) << "the same seed, the same shifts";
    EXPECT_GT(moved, offsets.size() * 99 / 100) << "another seed, other shifts";
}

// A shifted point at the far edge of a pixel must not round into the neighbour: in every pixel
// of an image whose pixel borders no float holds exactly, every one of the 512 points lands in
// the pixel it was placed for.
TEST(ImagePlaneGenerators, AShiftedPointStaysInItsPixel) {
    constexpr std::uint64_t W = 1013, H = 7;
    GlobalResetRandomSeeds(3u);
    Grid<unsigned short> counts(W, H);
    std::uint64_t elsewhere = 0;
    for (std::size_t m = 0; m < ImagePlaneAux::PoissonPoints; ++m)
        for (std::uint64_t y = 0; y < H; ++y)
            for (std::uint64_t x = 0; x < W; ++x) {
                const Vector2 p =
                    ImagePlaneAux::PoissonSamplingPositionInPixel(Pixel::Position(x, y), counts);
                const Pixel::Position q = NormalizedDeviceCoordinatesToPixel(
                    NormalizedDeviceCoordinate(p.x, p.y), W, H);
                elsewhere += q.x != x || q.y != y;
            }
    EXPECT_EQ(elsewhere, 0u);
}

// A worker makes its run's positions at once, with the pixel's shift keyed and the point
// wrapped and divided four lanes at a time: every position must be the one PositionOf makes,
// bit for bit, or images change. The cases reach pixels at every edge, borders that no float
// holds exactly (where a point is stepped back into its pixel), sample indices past the disk's
// 512 points and positions the sampler gave whole.
TEST(ImagePlaneGenerators, ARunsPositionsAreThoseMadeOneAtATime) {
    struct Case {
        const char* name;
        std::uint64_t width, height;
        std::uint32_t seed;
    };
    const Case cases[] = {{"square", 64, 64, 7},
                          {"borders no float holds", 1013, 7, 3},
                          {"wide, where points step back into their pixel", 300007, 3, 11},
                          {"one pixel", 1, 1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalResetRandomSeeds(c.seed);
        std::vector<Placement> placements;
        for (std::uint64_t y = 0; y < c.height; ++y)
            for (std::uint64_t x = 0; x < c.width; x += 1 + c.width / 2048) {
                Placement placement;
                placement.x = std::uint32_t(x);
                placement.y = std::uint32_t(y);
                placement.sampleIndex = std::uint32_t((x * 37 + y * 101) % 1100);
                placements.push_back(placement);
            }
        for (const std::uint32_t index : {0u, 511u, 512u, 0xFFFEu}) {
            Placement last;
            last.x = std::uint32_t(c.width - 1);
            last.y = std::uint32_t(c.height - 1);
            last.sampleIndex = index;
            placements.push_back(last);
        }
        placements.push_back(Placement::OfPosition(Vector2(0.3f, 0.9f)));
        std::vector<Vector2> positions(placements.size());
        ImagePlaneAux::PositionsOf(placements.data(), placements.size(), c.width, c.height,
                                   positions.data());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < placements.size(); ++i) {
            const Vector2 one = ImagePlaneAux::PositionOf(placements[i], c.width, c.height);
            differ += std::memcmp(&one, &positions[i], sizeof(Vector2)) != 0;
        }
        EXPECT_EQ(differ, 0u) << "of " << placements.size();
    }
}

TEST(ImagePlaneGenerators, GuidedTakesWholeSamplesFromTheMap) {
    Grid<unsigned short> counts(3, 3);
    Grid<float> map(3, 3);
    map.SetAll(0.5f);
    map(1, 2) = 2.7f;
    auto generator = CreateGuidedGenerator(counts, map, Pixel::Region(0, 0, 3, 3), 2);
    Vector2 p;
    EXPECT_TRUE(generator->Next(p));
    EXPECT_TRUE(generator->Next(p));
    EXPECT_FALSE(generator->Next(p));
    EXPECT_NEAR(map(1, 2), 0.7f, 1e-6f);
    EXPECT_EQ(counts(1, 2), 2);
}

// A pass is decided whole when it starts: every pixel of a random pass gets its share of count
// (count / pixels, and one more for a spread part of the pixels, up to its cap), every cell of a
// guided map its whole samples, each pixel's sample indices going on from its count. Whichever
// runs the pass is read in, one at a time, in runs, or claimed and placed out of order as the
// workers place them, it is the same sequence.
TEST_F(SamplingTest, APassGivesEachPixelItsShareInAnyRuns) {
    struct Case {
        const char* name;
        Pixel::Region region;
        std::uint64_t width, height;
        bool guided;
        unsigned short cap;
        // Counts start at a pattern below or at the cap, else at 0.
        bool isCounted;
        // For a random pass: count = pixels * perPixel, truncated.
        float perPixel;
    };
    const Pixel::Region small(2, 1, 14, 9);
    const Pixel::Region large(3, 5, 403, 305);
    const Case cases[] = {
        {"random, one a pixel", large, 410, 313, false, 1, false, 1.0f},
        {"random, a part of a sample a pixel", large, 410, 313, false, 4, false, 0.37f},
        {"random, two and a part", small, 17, 11, false, 4, false, 2.5f},
        {"random, pixels at or near their cap", small, 17, 11, false, 3, true, 2.0f},
        {"random, one pixel", Pixel::Region(2, 1, 3, 2), 4, 4, false, 3, false, 3.0f},
        {"guided, cells of whole and part samples", small, 17, 11, true, 3, true, 0},
        {"guided over a large region", large, 410, 313, true, 3, false, 0},
        {"guided, a few cells in most rows' stead", large, 410, 313, true, 3, false, -1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pixel::Region& region = c.region;
        const std::uint64_t pixels =
            (region.max.x - region.min.x) * (region.max.y - region.min.y);
        const auto startCounts = [&](Grid<unsigned short>& counts) {
            if (c.isCounted)
                for (std::uint64_t y = region.min.y; y < region.max.y; ++y)
                    for (std::uint64_t x = region.min.x; x < region.max.x; ++x)
                        counts(x, y) = (x * 7 + y * 3) % 5 == 0 ? c.cap : (x + y) % 3 % c.cap;
        };
        // A guided case of perPixel -1: a cell in some four thousand asks for samples, so that
        // most pairs of rows give none.
        const auto startMap = [&](Grid<float>& map) {
            const float values[] = {0.0f, 0.5f, 1.0f, 2.5f, 3.9f, 0.99f};
            for (std::uint64_t i = 0; i < map.data.size(); ++i)
                map.data[i] = c.perPixel < 0 ? (i % 4001 == 7 ? 2.5f : 0.5f) : values[(i * 5) % 6];
        };
        const std::uint64_t count =
            c.guided ? ~std::uint64_t(0) >> 1
                     : static_cast<std::uint64_t>(c.perPixel * static_cast<float>(pixels));

        // Read in runs of `run` (0: one at a time through Next); claimed runs placed last
        // first with run < 0 standing for that.
        const auto pass = [&](int run, Grid<unsigned short>& counts, Grid<float>& map) {
            startCounts(counts);
            startMap(map);
            auto generator = c.guided ? CreateGuidedGenerator(counts, map, region, count)
                                      : CreateRandomGenerator(counts, region, count, c.cap);
            std::vector<Placement> placed;
            if (run == 0) {
                Vector2 p;
                while (generator->Next(p)) {
                    const Pixel::Position q = NormalizedDeviceCoordinatesToPixel(
                        NormalizedDeviceCoordinate(p.x, p.y), c.width, c.height);
                    Placement placement;
                    placement.x = std::uint32_t(q.x);
                    placement.y = std::uint32_t(q.y);
                    // The index from the point's offset is not known here: checked apart.
                    placed.push_back(placement);
                }
            } else if (run > 0) {
                std::vector<Placement> runs(static_cast<std::size_t>(run));
                for (std::size_t got = runs.size(); got == runs.size();) {
                    got = generator->NextPlacements(runs.data(), runs.size());
                    placed.insert(placed.end(), runs.begin(), runs.begin() + std::ptrdiff_t(got));
                }
            } else {
                std::vector<std::pair<std::uint64_t, std::uint64_t>> claims;
                std::uint64_t first = 0;
                for (std::uint64_t got; (got = generator->ClaimRun(std::uint64_t(-run), first));)
                    claims.emplace_back(first, got);
                placed.resize(claims.empty() ? 0 : claims.back().first + claims.back().second);
                for (auto it = claims.rbegin(); it != claims.rend(); ++it)
                    generator->PlaceClaimed(it->first, std::size_t(it->second),
                                            &placed[std::size_t(it->first)]);
            }
            Placement none;
            EXPECT_EQ(generator->NextPlacements(&none, 1), 0u) << "an exhausted generator";
            return placed;
        };

        Grid<unsigned short> before(c.width, c.height), counts(c.width, c.height);
        Grid<float> startingMap(region.max.x - region.min.x, region.max.y - region.min.y);
        Grid<float> map = startingMap;
        startCounts(before);
        startMap(startingMap);
        const std::vector<Placement> placed = pass(64, counts, map);

        // Each pixel's share, its indices in order from its count, and nothing outside.
        Grid<unsigned short> got(c.width, c.height);
        std::uint64_t outside = 0, outOfTurn = 0;
        for (const Placement& placement : placed) {
            if (!region.Contains(Pixel::Position(placement.x, placement.y))) {
                ++outside;
                continue;
            }
            unsigned short& n = got(placement.x, placement.y);
            outOfTurn += placement.sampleIndex != before(placement.x, placement.y) + n;
            ++n;
        }
        EXPECT_EQ(outside, 0u);
        EXPECT_EQ(outOfTurn, 0u) << "a pixel's sample indices go on from its count";
        const std::uint64_t each = count / pixels;
        std::uint64_t wrongShare = 0, wrongCount = 0, wrongCell = 0, expected = 0;
        for (std::uint64_t y = 0; y < c.height; ++y)
            for (std::uint64_t x = 0; x < c.width; ++x) {
                const bool inside = region.Contains(Pixel::Position(x, y));
                wrongCount += counts(x, y) != before(x, y) + got(x, y);
                if (!inside) {
                    wrongShare += got(x, y) != 0;
                    continue;
                }
                const std::uint64_t col = x - region.min.x, row = y - region.min.y;
                if (c.guided) {
                    const float v = startingMap(col, row);
                    const std::uint64_t whole = v >= 1.0f ? std::uint64_t(std::floor(v)) : 0;
                    wrongShare += got(x, y) != whole;
                    wrongCell += std::fabs(map(col, row) - (v - float(whole))) > 1e-5f;
                    expected += whole;
                } else {
                    const std::uint64_t room = c.cap - before(x, y);
                    wrongShare += got(x, y) != std::min(room, each) &&
                                  got(x, y) != std::min(room, each + 1);
                }
            }
        EXPECT_EQ(wrongShare, 0u);
        EXPECT_EQ(wrongCount, 0u) << "the counts hold what was placed";
        EXPECT_EQ(wrongCell, 0u) << "each cell keeps what is left of a whole sample";
        if (c.guided) {
            EXPECT_EQ(placed.size(), expected);
        } else if (!c.isCounted) {
            EXPECT_EQ(placed.size(), count) << "the count, exactly";
        }

        for (const int run : {0, 1, 7, -5, -64}) {
            SCOPED_TRACE(testing::Message() << "runs of " << run);
            Grid<unsigned short> again(c.width, c.height);
            Grid<float> againMap = startingMap;
            const std::vector<Placement> other = pass(run, again, againMap);
            ASSERT_EQ(other.size(), placed.size());
            std::uint64_t differ = 0;
            for (std::size_t i = 0; i < placed.size(); ++i)
                differ += other[i].x != placed[i].x || other[i].y != placed[i].y ||
                          (run != 0 && other[i].sampleIndex != placed[i].sampleIndex);
            EXPECT_EQ(differ, 0u);
            EXPECT_TRUE(again.data == counts.data);
        }
    }
}

// A pass is decided on the worker team, each worker over rows of the grids and then over blocks
// of the visits, and placed in runs by whichever worker takes them: its placements, counts and
// map are the same on any team. The regions end in part tiles, span several stretches of a row
// and several workers' blocks, and a random pass's left-over part spreads over its pixels.
TEST_F(SamplingTest, APassIsTheSameOnAnyTeam) {
    struct Case {
        const char* name;
        Pixel::Region region;
        bool guided;
        unsigned short cap;
        float perPixel;
    };
    const Pixel::Region large(3, 5, 404, 306);
    const Case cases[] = {{"random, one a pixel", large, false, 1, 1.0f},
                          {"random, two and a part, some pixels at their cap", large, false, 3,
                           2.37f},
                          {"random over a sliver", Pixel::Region(1, 0, 3, 1), false, 4, 1.5f},
                          {"guided", large, true, 0, 0}};
    constexpr std::uint64_t Width = 410, Height = 313;
    struct Outcome {
        std::vector<Placement> placed;
        Grid<unsigned short> counts;
        Grid<float> map;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pixel::Region& region = c.region;
        const std::uint64_t regionWidth = region.max.x - region.min.x;
        const std::uint64_t regionHeight = region.max.y - region.min.y;
        const auto pass = [&](unsigned long workers) {
            Team team(workers);
            const ScopedLoopTeam scope(team);
            GlobalResetRandomSeeds(9);
            Outcome outcome{{}, Grid<unsigned short>(Width, Height),
                            Grid<float>(regionWidth, regionHeight)};
            for (std::uint64_t y = 0; y < Height; ++y)
                for (std::uint64_t x = 0; x < Width; ++x)
                    outcome.counts(x, y) = (x * 7 + y * 3) % 11 == 0 ? 3 : (x + y) % 3 % 2;
            const float values[] = {0.0f, 0.5f, 1.0f, 2.5f, 3.9f, 0.99f, 7.25f};
            for (std::uint64_t i = 0; i < outcome.map.data.size(); ++i)
                outcome.map.data[i] = values[(i * 5 + i / 9) % 7];
            const auto count = static_cast<unsigned long>(
                c.perPixel * static_cast<float>(regionWidth * regionHeight));
            auto generator =
                c.guided ? CreateGuidedGenerator(outcome.counts, outcome.map, region, ~0ul >> 1)
                         : CreateRandomGenerator(outcome.counts, region, count, c.cap);
            std::uint64_t first = 0;
            const std::uint64_t total = generator->ClaimRun(~std::uint64_t(0), first);
            outcome.placed.resize(std::size_t(total));
            constexpr std::uint64_t Run = 37;
            ParallelForDynamic(0, (total + Run - 1) / Run, 1, [&](unsigned long r) {
                const std::uint64_t begin = r * Run;
                generator->PlaceClaimed(first + begin,
                                        std::size_t(std::min(Run, total - begin)),
                                        &outcome.placed[std::size_t(begin)]);
            });
            return outcome;
        };
        const Outcome one = pass(1);
        ASSERT_FALSE(one.placed.empty());
        for (const unsigned long workers : {2ul, 3ul, GetMaxThreads()}) {
            if (workers > GetMaxThreads())
                continue;
            SCOPED_TRACE(testing::Message() << workers << " workers");
            const Outcome other = pass(workers);
            ASSERT_EQ(other.placed.size(), one.placed.size());
            std::size_t differ = 0;
            for (std::size_t i = 0; i < one.placed.size(); ++i)
                differ += std::memcmp(&other.placed[i], &one.placed[i], sizeof(Placement)) != 0;
            EXPECT_EQ(differ, 0u) << "placements";
            EXPECT_TRUE(other.counts.data == one.counts.data);
            EXPECT_EQ(std::memcmp(other.map.data.data(), one.map.data.data(),
                                  one.map.data.size() * sizeof(float)),
                      0);
        }
    }
}

// A sampler plans a guided pass as its map's rows are made, a pair of rows at a time in whatever
// order the workers finish them: the pass, the counts and the map it leaves are those of the pass
// planned whole from the finished map, for the map's whole count and for less.
TEST_F(SamplingTest, AGuidedPassPlannedTwoRowsAtATimeIsThePassPlannedWhole) {
    struct Case {
        const char* name;
        Pixel::Region region;
        bool fewer;
    };
    const Case cases[] = {{"odd height, the last pair one row", Pixel::Region(3, 5, 404, 306), false},
                          {"even height, off the image's corner", Pixel::Region(7, 2, 61, 42), false},
                          {"asked for fewer than the map holds", Pixel::Region(3, 5, 404, 306), true},
                          {"one row", Pixel::Region(0, 9, 33, 10), false}};
    constexpr std::uint64_t Width = 410, Height = 313;
    struct Outcome {
        std::vector<Placement> placed;
        Grid<unsigned short> counts;
        Grid<float> map;
        std::vector<std::vector<std::uint32_t>> counted;
    };
    Team team(std::min<unsigned long>(GetMaxThreads(), 4));
    const ScopedLoopTeam scope(team);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pixel::Region& region = c.region;
        const std::uint64_t regionWidth = region.max.x - region.min.x;
        const std::uint64_t regionHeight = region.max.y - region.min.y;
        const auto pass = [&](bool byRows) {
            GlobalResetRandomSeeds(9);
            Outcome outcome{{}, Grid<unsigned short>(Width, Height),
                            Grid<float>(regionWidth, regionHeight), {}};
            for (std::uint64_t y = 0; y < Height; ++y)
                for (std::uint64_t x = 0; x < Width; ++x)
                    outcome.counts(x, y) = (x * 7 + y * 3) % 11 == 0 ? 3 : (x + y) % 3 % 2;
            const float values[] = {0.0f, 0.5f, 1.0f, 2.5f, 3.9f, 0.99f, -1.5f, 7.25f};
            std::uint64_t whole = 0;
            for (std::uint64_t i = 0; i < outcome.map.data.size(); ++i) {
                outcome.map.data[i] = values[(i * 5 + i / 9) % 8];
                if (outcome.map.data[i] >= 1.0f)
                    whole += std::uint64_t(outcome.map.data[i]);
            }
            const auto count = static_cast<unsigned long>(c.fewer ? whole / 3 : whole);
            std::unique_ptr<ImagePlaneSampleGenerator> generator;
            if (byRows) {
                const std::unique_ptr<GuidedPlanning> planning =
                    StartGuidedPlanning(outcome.counts, outcome.map, region, nullptr);
                const std::uint64_t pairs = planning->TileRows();
                EXPECT_EQ(pairs, (regionHeight + 1) / 2);
                // Last pair first, the rest on the team in any order.
                planning->PlanTileRow(pairs - 1);
                ParallelForDynamic(0, pairs - 1, 1, [&](unsigned long p) {
                    planning->PlanTileRow(pairs - 2 - p);
                });
                generator = planning->Finish(count);
            } else {
                generator = CreateGuidedGenerator(outcome.counts, outcome.map, region, count);
            }
            std::uint64_t first = 0;
            const std::uint64_t total = generator->ClaimRun(~std::uint64_t(0), first);
            outcome.placed.resize(std::size_t(total));
            generator->PlaceClaimed(first, std::size_t(total), outcome.placed.data());
            outcome.counted.resize(std::size_t(regionHeight));
            EXPECT_TRUE(generator->ListCounted(outcome.counted));
            for (std::vector<std::uint32_t>& row : outcome.counted)
                std::sort(row.begin(), row.end());
            return outcome;
        };
        const Outcome whole = pass(false);
        const Outcome byRows = pass(true);
        ASSERT_FALSE(whole.placed.empty());
        ASSERT_EQ(byRows.placed.size(), whole.placed.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < whole.placed.size(); ++i)
            differ += std::memcmp(&byRows.placed[i], &whole.placed[i], sizeof(Placement)) != 0;
        EXPECT_EQ(differ, 0u) << "placements";
        EXPECT_TRUE(byRows.counts.data == whole.counts.data);
        EXPECT_EQ(std::memcmp(byRows.map.data.data(), whole.map.data.data(),
                              whole.map.data.size() * sizeof(float)),
                  0);
        EXPECT_EQ(byRows.counted, whole.counted);
        // Listed: every pixel whose count rose, and, where the pass kept all it planned, no
        // other.
        std::size_t unlisted = 0, needless = 0;
        for (std::uint64_t row = 0; row < regionHeight; ++row)
            for (std::uint64_t col = 0; col < regionWidth; ++col) {
                const std::uint64_t x = region.min.x + col, y = region.min.y + row;
                const bool rose = whole.counts(x, y) != ((x * 7 + y * 3) % 11 == 0 ? 3 : (x + y) % 3 % 2);
                const std::vector<std::uint32_t>& listed = whole.counted[row];
                const bool isListed = std::binary_search(listed.begin(), listed.end(), col);
                unlisted += rose && !isListed;
                needless += !c.fewer && isListed && !rose;
            }
        EXPECT_EQ(unlisted, 0u);
        EXPECT_EQ(needless, 0u);
    }
}

// The frame buffer maps its logs ahead from how many of a batch's positions fall in each row,
// counted from the pass's plan without placing them: every claimed run, whether it starts or
// ends inside a tile or holds whole tiles, counts the rows its placements lie in. A generator
// that gives positions whole counts none.
TEST_F(SamplingTest, AClaimedRunCountsTheRowsItsPlacementsLieIn) {
    struct Case {
        const char* name;
        bool guided;
        unsigned short cap;
        float perPixel;
    };
    const Case cases[] = {{"random, one a pixel", false, 1, 1.0f},
                          {"random, two and a part, some pixels at their cap", false, 3, 2.37f},
                          {"guided", true, 0, 0}};
    constexpr std::uint64_t Width = 210, Height = 97;
    const Pixel::Region region(3, 5, 204, 96);
    const std::uint64_t pixels = (region.max.x - region.min.x) * (region.max.y - region.min.y);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalResetRandomSeeds(5);
        Grid<unsigned short> counts(Width, Height);
        for (std::uint64_t y = 0; y < Height; ++y)
            for (std::uint64_t x = 0; x < Width; ++x)
                counts(x, y) = (x * 7 + y * 3) % 11 == 0 ? 3 : (x + y) % 3 % 2;
        Grid<float> map(region.max.x - region.min.x, region.max.y - region.min.y);
        const float values[] = {0.0f, 0.5f, 1.0f, 2.5f, 3.9f, 0.99f, 7.25f};
        for (std::uint64_t i = 0; i < map.data.size(); ++i)
            map.data[i] = values[(i * 5 + i / 9) % 7];
        auto generator =
            c.guided ? CreateGuidedGenerator(counts, map, region, ~0ul >> 1)
                     : CreateRandomGenerator(
                           counts, region,
                           static_cast<unsigned long>(c.perPixel * static_cast<float>(pixels)),
                           c.cap);
        std::uint64_t runsChecked = 0, wrong = 0;
        for (const std::uint64_t most : {1, 7, 64, 1000, 3, 33333, 5000, 100000}) {
            std::uint64_t first = 0;
            const std::uint64_t n = generator->ClaimRun(most, first);
            if (n == 0)
                break;
            ++runsChecked;
            std::vector<Placement> placed(static_cast<std::size_t>(n));
            generator->PlaceClaimed(first, placed.size(), placed.data());
            std::vector<std::uint64_t> expected(Height, 0), rows(Height, 0);
            for (const Placement& placement : placed)
                ++expected[placement.y];
            generator->CountClaimedRows(first, n, rows.data());
            wrong += rows != expected;
        }
        // The pass holds enough positions that runs starting and ending inside tiles, and runs
        // of whole tiles, were all counted.
        EXPECT_GE(runsChecked, 6u) << "claimed runs that held positions";
        EXPECT_EQ(wrong, 0u) << "runs whose rows were counted otherwise";
    }
    RasterOrderGenerator raster(8, 4, Pixel::Region(0, 0, 8, 4));
    std::uint64_t first = 0;
    const std::uint64_t n = raster.ClaimRun(20, first);
    std::vector<std::uint64_t> rows(4, 0);
    raster.CountClaimedRows(first, n, rows.data());
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 0u), 4) << "positions given whole";
}

// A batch is a stretch of its pass: the first few hundred positions of a pass of one sample per
// pixel must spread over the whole region, or the first updates show one band of the image.
// Four positions that make a packet lie side by side. The seed fixes the order: another seed
// orders the same positions otherwise.
TEST_F(SamplingTest, APassesFirstPositionsSpreadOverTheRegion) {
    constexpr std::uint64_t W = 128, H = 96;
    const auto order = [&](std::uint32_t seed) {
        GlobalResetRandomSeeds(seed);
        Grid<unsigned short> counts(W, H);
        auto generator = CreateRandomGenerator(counts, Pixel::Region(0, 0, W, H), W * H, 1);
        std::vector<Placement> placed(W * H);
        EXPECT_EQ(generator->NextPlacements(placed.data(), placed.size()), placed.size());
        return placed;
    };
    const std::vector<Placement> placed = order(4);
    // The first 3 % against blocks of 32 x 32 pixels: every block holds some.
    std::vector<int> blocks((W / 32) * (H / 32), 0);
    for (std::size_t i = 0; i < placed.size() * 3 / 100; ++i)
        ++blocks[(placed[i].y / 32) * (W / 32) + placed[i].x / 32];
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), 0), 0) << "blocks with no position";
    std::uint64_t apart = 0;
    for (std::size_t i = 0; i + 3 < placed.size(); i += 4)
        apart += placed[i + 3].y != placed[i].y || placed[i + 3].x != placed[i].x + 3;
    EXPECT_EQ(apart, 0u) << "packets whose four pixels are not side by side";

    const std::vector<Placement> again = order(4);
    const std::vector<Placement> other = order(5);
    std::size_t same = 0, moved = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        same += again[i].x == placed[i].x && again[i].y == placed[i].y;
        moved += other[i].x != placed[i].x || other[i].y != placed[i].y;
    }
    EXPECT_EQ(same, placed.size()) << "the same seed, the same order";
    EXPECT_GT(moved, placed.size() / 2) << "another seed, another order";
}

// A pass given up part way (new image changes start a guided pass at once), or asked for fewer
// positions than its map holds, takes back from the counts and the map what it did not hand
// out.
TEST_F(SamplingTest, APassGivenUpTakesBackWhatItDidNotHandOut) {
    const Pixel::Region region(0, 0, 6, 5);
    Grid<unsigned short> counts(6, 5);
    Grid<float> map(6, 5);
    map.SetAll(2.5f);
    {
        auto generator = CreateGuidedGenerator(counts, map, region, 40);
        EXPECT_EQ(generator->GetNoSamplesRemaining(), 40u) << "fewer than the map's 60";
        std::vector<Placement> placed(25);
        ASSERT_EQ(generator->NextPlacements(placed.data(), placed.size()), 25u);
        generator->ReturnUnclaimed();
        EXPECT_EQ(generator->GetNoSamplesRemaining(), 0u);
        Grid<unsigned short> expected(6, 5);
        for (const Placement& placement : placed)
            ++expected(placement.x, placement.y);
        EXPECT_TRUE(counts.data == expected.data);
        float left = 0;
        for (std::uint64_t y = 0; y < 5; ++y)
            for (std::uint64_t x = 0; x < 6; ++x) {
                EXPECT_NEAR(map(x, y), 2.5f - float(expected(x, y)), 1e-6f);
                left += map(x, y);
            }
        EXPECT_NEAR(left, 75.0f - 25.0f, 1e-4f);
    }
    // Counts cleared meanwhile hold nothing of the pass to take back.
    auto random = CreateRandomGenerator(counts, region, 30, 2);
    Placement placement;
    ASSERT_TRUE(random->NextPlacement(placement));
    counts.SetAll(0);
    random->CountsCleared();
    random->ReturnUnclaimed();
    EXPECT_EQ(std::count(counts.data.begin(), counts.data.end(), 0), 30);
}

TEST(ImagePlaneGenerators, PositionsStayInsideTheImageAndPoissonPointsWrap) {
    const Vector2 top = ImagePlaneAux::TransformRegionToScreen(10, 10, Pixel::Region(0, 0, 10, 2),
                                                               Vector2(1, 1));
    EXPECT_LT(top.x, 1.0f);
    EXPECT_LT(top.y, 1.0f);
    EXPECT_FLOAT_EQ(top.y, 1.0f - 1.1920929e-7f);

    Grid<unsigned short> counts(2, 2);
    const Vector2 first = ImagePlaneAux::PoissonSamplingPositionForPixel({0.25f, 0.75f}, counts);
    counts(0, 0) = 512;
    const Vector2 again = ImagePlaneAux::PoissonSamplingPositionForPixel({0.25f, 0.75f}, counts);
    EXPECT_EQ(first.x, again.x) << "the 513th sample reuses point 0";
    EXPECT_EQ(first.y, again.y);
    counts(0, 0) = 0xFFFF;
    ImagePlaneAux::PoissonSamplingPositionForPixel({0.25f, 0.75f}, counts);
    EXPECT_EQ(counts(0, 0), 0xFFFF) << "the count never wraps";
}

TEST_F(SamplingTest, RandomPhaseOfMinAndMaxOneGivesEveryPixelOneSample) {
    SetSamples(1, 1);
    TestImage image(10, 10);
    ImagePlaneSamplesHelper sampler(10, 10, image.pixels, std::nullopt);
    std::set<std::pair<std::uint64_t, std::uint64_t>> pixels;
    Vector2 p;
    while (sampler.Next(p)) {
        const auto x = static_cast<std::uint64_t>(p.x * 10);
        const auto y = 9 - static_cast<std::uint64_t>(p.y * 10);
        pixels.emplace(x, y);
    }
    EXPECT_EQ(pixels.size(), 100u);
    EXPECT_TRUE(sampler.randomPhase);
    EXPECT_FALSE(sampler.finished) << "one false ends the phase, not the render";
}

// The map's grids are made by the first map: a render that gives every pixel its most at once
// never needs one, and the overlays read nothing from it until they build the map it left
// pending. A new size drops grids that cannot hold it.
TEST_F(SamplingTest, OnlyAMapMakesTheMapsGrids) {
    SetSamples(1, 1);
    TestImage image(10, 10);
    ImagePlaneSamplesHelper sampler(10, 10, image.pixels, std::nullopt);
    const auto made = [&] {
        return !sampler.density.data.empty() || !sampler.contrast.data.empty() ||
               !sampler.samplingMap.data.empty();
    };
    Vector2 p;
    for (int phase = 0; phase < 2; ++phase)  // the random phase, then the empty last pass
        while (sampler.Next(p))
            image.Add(std::uint64_t(p.x * 10), 9 - std::uint64_t(p.y * 10), Colour(0.5f));
    ASSERT_FALSE(made());
    EXPECT_EQ(sampler.GetSampleDensity(3, 3), 0.0f);
    EXPECT_EQ(sampler.GetContrast(3, 3).y, 0.0f);
    EXPECT_EQ(sampler.GetSamplesRequired(3, 3), 0.0f);
    EXPECT_EQ(sampler.GetSplatRadius(3, 3), 65);

    sampler.BuildPendingMap();
    ASSERT_EQ(sampler.density.width, 10u);
    ASSERT_EQ(sampler.contrast.height, 10u);
    ASSERT_EQ(sampler.samplingMap.data.size(), 100u);
    EXPECT_EQ(sampler.GetSampleDensity(3, 3), 1.0f) << "nine sampled pixels over nine";

    sampler.Resize(20, 20, std::nullopt);
    EXPECT_FALSE(made()) << "grids that do not hold the new size";
    sampler.BuildSamplingMap();
    EXPECT_EQ(sampler.density.data.size(), 400u);
}

// The frame buffer makes the first map's grids beside the random phase's last batch: at the
// region's size, and then the map's own, where a map follows; a render that gives every pixel
// its most at once makes none.
TEST_F(SamplingTest, TheFirstMapsGridsAreMadeAheadOnlyWhereAMapFollows) {
    const Pixel::Region region(2, 1, 9, 5);
    for (const float most : {1.0f, 8.0f}) {
        SCOPED_TRACE(testing::Message() << "1 to " << most << " samples");
        SetSamples(1, most, 0.01f);
        TestImage image(10, 6);
        ImagePlaneSamplesHelper sampler(10, 6, image.pixels, region);
        Vector2 p;
        sampler.MakeMapGridsAhead();
        EXPECT_TRUE(sampler.density.data.empty()) << "before the random phase's last batch";
        while (sampler.Next(p))
            image.Add(std::uint64_t(p.x * 10), 5 - std::uint64_t(p.y * 6), Colour(0.5f));
        sampler.MakeMapGridsAhead();
        if (most == 1.0f) {
            EXPECT_TRUE(sampler.density.data.empty() && sampler.contrast.data.empty() &&
                        sampler.samplingMap.data.empty());
            continue;
        }
        ASSERT_EQ(sampler.density.width, 7u);
        ASSERT_EQ(sampler.contrast.height, 4u);
        ASSERT_EQ(sampler.samplingMap.data.size(), 28u);
        const void* const made[] = {sampler.density.data.data(), sampler.contrast.data.data(),
                                    sampler.samplingMap.data.data()};
        sampler.BuildSamplingMap();
        EXPECT_EQ(made[0], sampler.density.data.data());
        EXPECT_EQ(made[1], sampler.contrast.data.data());
        EXPECT_EQ(made[2], sampler.samplingMap.data.data());
    }
}

TEST_F(SamplingTest, LimitsFromTheStreamAreMadeSafe) {
    struct Case {
        const char* name;
        float min, max;
        float safeMin, safeMax;
    };
    const Case cases[] = {{"min above max", 5, 2, 2, 2},
                          {"non-finite", NaN, Inf, 1, 1},
                          {"negative", -3, -1, 1, 1},
                          {"huge", 4, 1e9f, 4, 65535},
                          {"beyond the Poisson points", 600, 1000, 600, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSamples(c.min, c.max);
        TestImage image(2, 2);
        ImagePlaneSamplesHelper sampler(2, 2, image.pixels, std::nullopt);
        EXPECT_EQ(sampler.minSamples, c.safeMin);
        EXPECT_EQ(sampler.maxSamples, c.safeMax);
        Vector2 p;
        std::uint64_t drawn = 0;
        while (sampler.Next(p))
            ++drawn;
        EXPECT_EQ(drawn, static_cast<std::uint64_t>(c.safeMin) * 4) << "the random phase ends";
    }
}

// The samples a render keeps are sized by the samples per pixel, so that count keeps within the
// memory limit of the trace options, with one log line saying so; a count past what a pixel's
// 16-bit count holds also gives the conversion's overflow line.
// The memory limit never lowers the samples asked for (the frame buffer melts instead); only
// the 16 bits of a pixel's count do, with the overflow line.
TEST_F(SamplingTest, TheMemoryLimitCapsNoSamplesPerPixel) {
    struct Case {
        const char* name;
        float maxSamples;
        std::uint32_t limitMode;  // 0 automatic, 1 unlimited, 2 manual
        std::uint32_t megabytes;
        int side;
        bool overflow;
    };
    const Case cases[] = {{"a million under the automatic limit", 1e6f, 0, 0, 100, true},
                          {"65535 without a limit", 65535, 1, 0, 2, false},
                          {"65536 without a limit", 65536, 1, 0, 2, true},
                          {"1000 under 64 MB", 1000, 2, 64, 100, false},
                          {"16 under 1 MB on full HD", 16, 2, 1, 1000, false}};
    const std::string overflowLine = "Warning: numeric overflow (\"positive overflow\") caught, "
                                     "the render may not look as expected\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::TraceOptions options;
        options.minSamples = 1;
        options.maxSamples = c.maxSamples;
        options.memoryLimits.memoryLimitMode = c.limitMode;
        options.memoryLimits.manualMemoryLimit = c.megabytes;
        Globals::GetRenderSettings().SetTraceOptions(options);

        const KorvaneTest::LogCapture log;
        TestImage image(c.side, c.side);
        ImagePlaneSamplesHelper sampler(c.side, c.side, image.pixels, std::nullopt);
        EXPECT_EQ(log.CountOf(overflowLine), c.overflow ? 1 : 0) << log.text;
        EXPECT_EQ(log.CountOf("would pass the memory limit"), 0) << log.text;
        EXPECT_EQ(sampler.maxSamples, std::min(c.maxSamples, 65535.0f));
    }
}

TEST_F(SamplingTest, SamplesRequiredPerPass) {
    SetSamples(1, 10, 0.05f);
    TestImage image(4, 4);
    ImagePlaneSamplesHelper sampler(4, 4, image.pixels, Pixel::Region(1, 1, 3, 3));
    sampler.BuildSamplingMap();  // makes the map's grids
    sampler.contrast(0, 0) = Vector4(0, 1000, 0, 0);
    struct Case {
        int passesRemaining;
        float expected;
    };
    for (const Case& c : {Case{5, 2}, Case{4, 2.5f}, Case{1, 10}, Case{0, 10}}) {
        sampler.passesRemaining = c.passesRemaining;
        EXPECT_FLOAT_EQ(sampler.CalculateContrastSamplesRequired(0, 0), c.expected)
            << c.passesRemaining << " passes to go";
    }
    sampler.passesRemaining = 1;
    EXPECT_FLOAT_EQ(sampler.CalculateSamplesRequired(0, 0), 1.0f) << "an unsampled pixel gets 1";
    sampler.sampleCounts(1, 1) = 3;
    EXPECT_FLOAT_EQ(sampler.CalculateSamplesRequired(0, 0), 7.0f);

    // No contrast: the minimum, then nothing once taken.
    EXPECT_FLOAT_EQ(sampler.CalculateSamplesRequired(1, 0), 1.0f);
    sampler.sampleCounts(2, 1) = 1;
    EXPECT_FLOAT_EQ(sampler.CalculateSamplesRequired(1, 0), 0.0f);

    EXPECT_EQ(sampler.GetSamplesRequired(0, 0), 0.0f) << "outside the region";
    EXPECT_TRUE(sampler.GetConverged(0, 0));
    EXPECT_FALSE(sampler.GetConverged(1, 1));
    sampler.SetConverged(1, 1);
    EXPECT_TRUE(sampler.GetConverged(1, 1));

    for (auto [d, r] : {std::pair{25.0f, 1}, {1.0f, 5}, {0.0f, 65}}) {
        sampler.density(0, 0) = d;
        EXPECT_EQ(sampler.GetSplatRadius(1, 1), r) << "density " << d;
    }
    EXPECT_EQ(sampler.GetSplatRadius(0, 0), 65) << "outside the region";
}

// The update collects the colour of every pixel the sampler has not seen converge, a row at a
// time; outside the region every pixel counts as converged.
TEST_F(SamplingTest, ConvergenceIsTakenARowAtATime) {
    TestImage image(4, 4);
    ImagePlaneSamplesHelper sampler(4, 4, image.pixels, Pixel::Region(1, 1, 3, 3));
    sampler.SetConverged(2, 1);
    struct Case {
        const char* name;
        std::uint64_t y, first, last;
        std::vector<unsigned char> expected;
    };
    const Case cases[] = {{"the row across the region", 1, 0, 4, {0, 1, 0, 0}},
                          {"the same row again", 1, 0, 4, {0, 0, 0, 0}},
                          {"a span starting inside", 2, 2, 4, {1, 0}},
                          {"the rest of that row", 2, 0, 3, {0, 1, 0}},
                          {"a row above the region", 0, 0, 4, {0, 0, 0, 0}},
                          {"a row below the region", 3, 0, 4, {0, 0, 0, 0}},
                          {"a span left of the region", 1, 0, 1, {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> flags(c.expected.size(), 7);
        sampler.TakeUnconverged(c.y, c.first, c.last, flags.data());
        EXPECT_EQ(flags, c.expected);
    }
    EXPECT_TRUE(sampler.GetConverged(1, 2));
    sampler.ClearConverged();
    for (const auto& [x, y] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}})
        EXPECT_FALSE(sampler.GetConverged(x, y)) << x << ", " << y;
}

// An update that takes no mark skips its sweep when every pixel is converged, which the sampler
// counts as pixels become converged: the count must follow the flags through every way they
// change, and never count a pixel twice.
TEST_F(SamplingTest, EveryPixelConvergedFollowsTheFlags) {
    TestImage image(6, 5);
    const Pixel::Region region(1, 1, 5, 4);
    ImagePlaneSamplesHelper sampler(6, 5, image.pixels, region);
    std::vector<unsigned char> flags(6);
    const auto take = [&](std::uint64_t y, std::uint64_t first, std::uint64_t last) {
        sampler.TakeUnconverged(y, first, last, flags.data());
    };
    const auto takeAll = [&] {
        for (std::uint64_t y = 0; y < 5; ++y)
            take(y, 0, 6);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        bool everyPixel;
    };
    const Step steps[] = {
        {"fresh grids", [] {}, false},
        {"one row taken", [&] { take(1, 0, 6); }, false},
        {"the same row again", [&] { take(1, 0, 6); }, false},
        {"a converged pixel set again", [&] { sampler.SetConverged(2, 1); }, false},
        {"part of the next row", [&] { take(2, 0, 3); }, false},
        {"the rest of it pixel by pixel",
         [&] {
             sampler.SetConverged(3, 2);
             sampler.SetConverged(4, 2);
             sampler.SetConverged(5, 2);  // outside the region
         },
         false},
        {"rows outside the region", [&] { take(0, 0, 6); take(4, 0, 6); }, false},
        {"the last row", [&] { take(3, 0, 6); }, true},
        {"everything again", takeAll, true},
        {"cleared", [&] { sampler.ClearConverged(); }, false},
        {"all taken again", takeAll, true},
        {"resized", [&] { sampler.Resize(6, 5, region); }, false},
        {"all taken after the resize", takeAll, true},
        {"a new render", [&] { sampler.Initialise(); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        bool scanned = true;
        for (std::uint64_t y = region.min.y; y < region.max.y; ++y)
            for (std::uint64_t x = region.min.x; x < region.max.x; ++x)
                scanned = scanned && sampler.GetConverged(x, y);
        ASSERT_EQ(scanned, step.everyPixel);
        EXPECT_EQ(sampler.EveryPixelConverged(), step.everyPixel);
    }
}

// Progress counts the positions given out of the random phase and six guided passes, each as
// large as the current generator.
TEST_F(SamplingTest, ProgressCountsThePositionsGivenOutOfEveryPass) {
    SetSamples(1, 4, 1e9f);
    TestImage image(3, 3);
    ImagePlaneSamplesHelper sampler(3, 3, image.pixels, std::nullopt);
    Vector2 p;
    ASSERT_TRUE(sampler.Next(p));
    EXPECT_EQ(sampler.GetPositionsLeft(), 8u);
    const ImagePlaneSamplesHelper::Progress start = sampler.GetProgress(9, 1);
    EXPECT_EQ(start.done, 0.0f) << "a batch of the whole phase, its first position placed";
    EXPECT_EQ(start.total, 63.0f);
    EXPECT_EQ(sampler.GetProgress(0, 0).done, 1.0f);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(sampler.Next(p));
    EXPECT_EQ(sampler.GetProgress(0, 0).done, 9.0f);
    EXPECT_EQ(sampler.GetPositionsLeft(), 0u);
}

// Pixels between sampled ones name the nearest, a sampled pixel itself, and a pixel outside the
// region none.
TEST_F(SamplingTest, TheNearestSampledPixelOfEachPixel) {
    TestImage image(6, 4);
    ImagePlaneSamplesHelper sampler(6, 4, image.pixels, Pixel::Region(0, 0, 5, 4));
    for (const auto& [x, y] : {std::pair{0, 0}, {4, 3}}) {
        image.Add(x, y, Colour(0.5f));
        sampler.UpdateVoronoi(image.pixels(x, y), x, y);
    }
    sampler.MergeVoronoi();
    struct Case {
        std::uint64_t x, y;
        bool found;
        Pixel::Position nearest;
    };
    const Case cases[] = {{0, 0, true, Pixel::Position(0, 0)}, {1, 1, true, Pixel::Position(0, 0)},
                          {4, 2, true, Pixel::Position(4, 3)}, {4, 3, true, Pixel::Position(4, 3)},
                          {5, 3, false, Pixel::Position(9, 9)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel " << c.x << ", " << c.y);
        Pixel::Position nearest(9, 9);
        EXPECT_EQ(sampler.FindNearestSampled(c.x, c.y, nearest), c.found);
        EXPECT_EQ(nearest.x, c.nearest.x);
        EXPECT_EQ(nearest.y, c.nearest.y);
    }
}

// A row's nearest pixels as grid indices must name the pixels the look-up per pixel names, in a
// region as wide as the image (indices without division) and in one that is not.
TEST_F(SamplingTest, TheNearestSampledPixelsOfARowAreThoseOfEachPixel) {
    constexpr std::uint64_t W = 9, H = 7;
    const std::optional<Pixel::Region> regions[] = {std::nullopt, Pixel::Region(0, 2, W, 6),
                                                    Pixel::Region(2, 1, 7, 6)};
    for (const std::optional<Pixel::Region>& renderRegion : regions) {
        const Pixel::Region region =
            renderRegion ? *renderRegion : Pixel::Region(0, 0, W, H);
        SCOPED_TRACE(testing::Message() << "region from " << region.min.x << ", " << region.min.y);
        TestImage image(W, H);
        ImagePlaneSamplesHelper sampler(int(W), int(H), image.pixels, renderRegion);
        for (const auto& [dx, dy] : {std::pair{0u, 0u}, {4u, 3u}, {1u, 2u}}) {
            const std::uint64_t x = region.min.x + dx, y = region.min.y + dy;
            image.Add(x, y, Colour(0.5f));
            sampler.UpdateVoronoi(image.pixels(x, y), x, y);
        }
        sampler.MergeVoronoi();
        for (std::uint64_t y = 0; y < H; ++y) {
            std::vector<std::int64_t> row(W, 7);
            sampler.FindNearestSampledRow(y, 0, W, W, row.data());
            for (std::uint64_t x = 0; x < W; ++x) {
                Pixel::Position nearest;
                const bool reached = sampler.FindNearestSampled(x, y, nearest);
                EXPECT_EQ(row[x], reached ? std::int64_t(nearest.y * W + nearest.x) : -1)
                    << "pixel " << x << ", " << y;
            }
        }
    }
}

TEST_F(SamplingTest, GuidedPassesFollowTheRandomPhaseAndThenFinish) {
    SetSamples(1, 4, 1e9f);  // no contrast asks for more than the minimum
    TestImage image(3, 3);
    ImagePlaneSamplesHelper sampler(3, 3, image.pixels, std::nullopt);
    Vector2 p;
    int falses = 0;
    std::uint64_t positions = 0;
    while (!sampler.finished && falses < 20) {
        if (sampler.Next(p)) {
            ++positions;
            const auto x = static_cast<std::uint64_t>(p.x * 3);
            const auto y = 2 - static_cast<std::uint64_t>(p.y * 3);
            image.Add(x, y, Colour(0.5f));
            sampler.UpdateVoronoi(image.pixels(x, y), x, y);
        } else {
            ++falses;
        }
    }
    EXPECT_TRUE(sampler.finished);
    EXPECT_EQ(falses, 8) << "the random phase, six passes, then finished";
    for (const PixelSample& pixel : image.pixels.data)
        EXPECT_GE(pixel.GetNoSamplesInPixel(), 1u) << "every pixel reached its minimum";
    EXPECT_GE(positions, 9u);
    EXPECT_EQ(sampler.contrastScale, 1.0f);
}

// The frame buffer's placer reads the sampler in runs. A run ends where the current pass ends,
// standing for the false that ends a batch, and the next run starts the next pass: runs of any
// length give the passes and positions that one position at a time gives, up to the finish. So
// does a batch claimed whole, larger than any pass, which leaves no empty batch between passes.
TEST_F(SamplingTest, ASamplerReadInRunsGivesThePassesItGivesOneAtATime) {
    SetSamples(1, 6, 0.01f);
    Globals::randomSeed = 13;
    constexpr std::uint64_t W = 9, H = 7;
    using Batches = std::vector<std::vector<Placement>>;
    // Every batch of a render with run (0: one position at a time; Claimed: one claim a batch),
    // each batch's samples added once it ends, in a pattern whose contrast asks for guided
    // samples.
    constexpr std::size_t Claimed = 1000;
    const auto render = [&](std::size_t run) {
        TestImage image(W, H);
        ImagePlaneSamplesHelper sampler(int(W), int(H), image.pixels, std::nullopt);
        Batches batches;
        while (!sampler.finished && batches.size() < 20) {
            std::vector<Placement> batch;
            if (run == 0) {
                Placement placement;
                while (sampler.NextPlacement(placement))
                    batch.push_back(placement);
            } else if (run == Claimed) {
                std::uint64_t first = 0;
                batch.resize(std::size_t(sampler.ClaimPlacements(run, first)));
                sampler.PlaceClaimed(first, batch.size(), batch.data());
            } else {
                std::vector<Placement> runs(run);
                for (std::size_t got = run; got == run;) {
                    got = sampler.NextPlacements(runs.data(), run);
                    batch.insert(batch.end(), runs.begin(), runs.begin() + std::ptrdiff_t(got));
                }
            }
            for (const Placement& placement : batch) {
                const float shade = 0.2f * float((placement.x * 7 + placement.y * 3) % 5);
                image.Add(placement.x, placement.y, Colour(shade, 0.5f, 1.0f - shade, 1));
                sampler.UpdateVoronoi(image.pixels(placement.x, placement.y), placement.x,
                                      placement.y);
            }
            batches.push_back(std::move(batch));
        }
        EXPECT_TRUE(sampler.finished);
        return batches;
    };
    const Batches expected = render(0);
    std::uint64_t guided = 0;
    for (std::size_t b = 1; b < expected.size(); ++b)
        guided += expected[b].size();
    ASSERT_GT(guided, 0u) << "the pattern must ask for guided passes";
    for (const std::size_t run : {std::size_t(1), std::size_t(5), std::size_t(64), Claimed}) {
        SCOPED_TRACE(testing::Message() << "runs of " << run);
        const Batches batches = render(run);
        ASSERT_EQ(batches.size(), expected.size());
        for (std::size_t b = 0; b < batches.size(); ++b) {
            SCOPED_TRACE(testing::Message() << "batch " << b);
            ASSERT_EQ(batches[b].size(), expected[b].size());
            for (std::size_t i = 0; i < batches[b].size(); ++i) {
                const Placement& got = batches[b][i];
                const Placement& want = expected[b][i];
                EXPECT_TRUE(got.x == want.x && got.y == want.y &&
                            got.sampleIndex == want.sampleIndex)
                    << "position " << i;
            }
        }
    }
}

// Once every pixel has the most samples a pass may ask for, no guided pass can give a position:
// the sampler goes straight to the last pass, which builds no map. The map the overlays then
// build is the one the six passes would end with.
TEST_F(SamplingTest, WhenEveryPixelHasItsMostOnlyTheLastPassRuns) {
    SetSamples(2, 2, 0.01f);
    TestImage image(4, 3);
    ImagePlaneSamplesHelper sampler(4, 3, image.pixels, std::nullopt);
    Vector2 p;
    int falses = 0;
    while (!sampler.finished && falses < 20) {
        if (sampler.Next(p)) {
            const auto x = static_cast<std::uint64_t>(p.x * 4);
            const auto y = 2 - static_cast<std::uint64_t>(p.y * 3);
            image.Add(x, y, Colour(0.1f * float(x + y), 0.5f, 0.2f, 1));
            sampler.UpdateVoronoi(image.pixels(x, y), x, y);
        } else {
            ++falses;
        }
    }
    EXPECT_EQ(falses, 3) << "the random phase, the last pass, then finished";
    EXPECT_EQ(sampler.contrastScale, 1.0f);
    EXPECT_EQ(sampler.guidedSampleCount, 0u);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 4; ++x)
            EXPECT_EQ(sampler.GetSampleDensity(x, y), 0.0f)
                << "no map built, pixel " << x << ", " << y;
    sampler.BuildPendingMap();

    // The same image through a sampler that builds the last pass's map itself.
    ImagePlaneSamplesHelper last(4, 3, image.pixels, std::nullopt);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 4; ++x) {
            last.sampleCounts(x, y) = sampler.sampleCounts(x, y);
            last.UpdateVoronoi(image.pixels(x, y), x, y);
        }
    last.passesRemaining = 0;
    last.contrastScale = 1;
    last.BuildSamplingMap();
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            EXPECT_EQ(sampler.GetSamplesRequired(x, y), last.GetSamplesRequired(x, y));
            EXPECT_EQ(sampler.GetSampleDensity(x, y), last.GetSampleDensity(x, y));
            EXPECT_EQ(sampler.GetContrast(x, y).x, last.GetContrast(x, y).x);
        }
}

TEST_F(SamplingTest, DisplayImagePacksAndDims) {
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    TestImage image(2, 1);
    ImagePlaneSamplesHelper sampler(2, 1, image.pixels, std::nullopt);
    Grid<Colour> colours(2, 1);
    colours(0, 0) = Colour(1, 0.5f, 0, 1);
    colours(1, 0) = Colour(2, -1, 0.5f, 1);
    sampler.UpdateDisplayImage(colours, DiagnosticElement::NoOverlay);
    EXPECT_EQ(sampler.GetDisplayImageColour(0, 0), 0xFF0080FFu);
    EXPECT_EQ(sampler.GetDisplayImageColour(1, 0), 0xFF8000FFu);
    sampler.UpdateDisplayImage(colours, DiagnosticElement::UpdatedPixelsOverlay);
    // 30 % of the colour over transparent black.
    EXPECT_EQ(sampler.GetDisplayImageColour(0, 0), 0xFF00264Cu);
    sampler.UpdateDisplayImage(colours, DiagnosticElement::SampleCount);
    EXPECT_EQ(sampler.GetDisplayImageColour(0, 0), 0xFF00D94Cu) << "no samples: towards green";
}

} // namespace
