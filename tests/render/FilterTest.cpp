/*
 * Tests the reconstruction filters and the step that packs filtered colours into display pixels.
 * Kinds and Sizes span the filters under test, RandomGrid supplies the images, and
 * FilteredThroughTheFunctor sums a window pixel by pixel as an independent reference.
 * CalculateFilteredColour is checked against that reference and against hand-worked weights, and
 * then serves as the reference for WindowFilter, which must agree to the last bit. The
 * DisplayPixels tests at the end cover FillPixelsFrom2DFunction: byte order, clamping, the colour
 * manager and what is left after an exception.
 */
#include "render/Filter.h"

#include "core/ColourCorrectionManager.h"
#include "core/DefaultColourCorrection.h"
#include "core/GammaColourCorrection.h"
#include "core/Globals.h"
#include "render/FillPixelsFrom2DFunction.h"
#include "render/PixelFilterFunctor.h"

#include "RenderTestSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Vorel;

// Pairs a name for the failure trace with a factory, so that one loop can build each kind of
// filter at each size.
struct FilterKind {
    const char* name;
    std::function<std::shared_ptr<const Filter>(float size)> make;
};

// Built once, on the first call, and shared by the tests. The wide Mitchell is the one entry whose
// width and height differ, so it is the one that shows a mix-up of the two axes.
const std::vector<FilterKind>& Kinds() {
    static const std::vector<FilterKind> kinds = {
        {"box", [](float s) { return std::make_shared<BoxFilter>(s, s); }},
        {"triangle", [](float s) { return std::make_shared<TriangleFilter>(s, s); }},
        {"Gaussian", [](float s) { return std::make_shared<GaussianFilter>(s, s, 10.0f); }},
        {"Mitchell",
         [](float s) { return std::make_shared<MitchellFilter>(s, s, 1.0f / 3, 1.0f / 3); }},
        {"wide Mitchell",
         [](float s) { return std::make_shared<MitchellFilter>(s * 1.5f, s, 1.0f / 3, 1.0f / 3); }},
    };
    return kinds;
}

// Whole, fractional, odd and even sizes put the window's edge on pixel borders as well as inside
// pixels, which exercises partial coverage.
const float Sizes[] = {1.0f, 1.5f, 1.8f, 2.0f, 3.0f, 4.5f};

// The same seed gives the same grid within one build. C++ leaves the order of the four draws in
// the constructor call open, so tests must not rely on particular values, only compare results
// from the same grid. Colours reach up to 2 and alpha up to 1.
Grid<Colour> RandomGrid(std::uint64_t width, std::uint64_t height, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 2.0f);
    Grid<Colour> grid(width, height);
    for (Colour& c : grid.data)
        c = Colour(value(random), value(random), value(random), value(random) / 2);
    return grid;
}

// The filtered colour as the reference algorithm states it: every window pixel through the
// functor, which computes each weight afresh.
Colour FilteredThroughTheFunctor(const Pixel::Position& p, const Grid<Colour>& source,
                                 const Filter& filter) {
    // Pixel centres lie at half coordinates: pixel 2 has its centre at 2.5.
    const float px = float(p.x) + 0.5f;
    const float py = float(p.y) + 0.5f;
    // Clamping happens in float, before the conversion, so an edge beyond the grid becomes a valid
    // index first. The source needs at least one row and one column, since last is its size minus
    // 1 and would wrap around for 0.
    const auto clampTo = [](float edge, std::uint64_t last) {
        return std::int64_t(std::fmin(std::fmax(edge, 0.0f), float(last)));
    };
    FilterAccumulator sums;
    const PixelFilterFunctor functor(&sums, &filter, p);
    // Both ends are inclusive and rounded outwards. For y = 2 and a height of 3 the centre is 2.5,
    // the edges are 1 and 4, and rows 1 to 4 are visited. Rows that the filter does not really
    // reach are left to the functor, which has to give them no weight.
    for (std::int64_t y = clampTo(std::floor(py - filter.height / 2), source.height - 1);
         y <= clampTo(std::ceil(py + filter.height / 2), source.height - 1); ++y)
        for (std::int64_t x = clampTo(std::floor(px - filter.width / 2), source.width - 1);
             x <= clampTo(std::ceil(px + filter.width / 2), source.width - 1); ++x)
            functor(source(x, y), Pixel::Position(x, y));
    // Dividing by the weight actually collected makes up for the part of the window cut off at a
    // border. The weight must not be 0 here, so this reference does not suit a filter that weighs
    // nothing.
    return Colour(sums.red / sums.weight, sums.green / sums.weight, sums.blue / sums.weight,
                  sums.alpha / sums.weight);
}

// With a constant image the weights must cancel out wherever the window is cut off. Leaving out
// the division by their sum would darken the borders. The tolerance allows for rounding in the
// sums.
TEST(Filter, AConstantImageStaysConstantBordersIncluded) {
    const Colour constant(0.3f, 0.6f, 0.9f, 0.5f);
    Grid<Colour> grid(7, 5);
    for (Colour& c : grid.data)
        c = constant;
    for (const FilterKind& kind : Kinds())
        for (const float size : Sizes) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(size));
            const std::shared_ptr<const Filter> filter = kind.make(size);
            for (std::uint64_t y = 0; y < grid.height; ++y)
                for (std::uint64_t x = 0; x < grid.width; ++x) {
                    const Colour c = CalculateFilteredColour(Pixel::Position(x, y), Element{},
                                                             false, grid, grid, filter, grid);
                    EXPECT_NEAR(c.r, constant.r, 1e-6f) << x << ", " << y;
                    EXPECT_NEAR(c.g, constant.g, 1e-6f);
                    EXPECT_NEAR(c.b, constant.b, 1e-6f);
                    EXPECT_NEAR(c.a, constant.a, 1e-6f);
                }
        }
}

TEST(Filter, WeightTableMatchesTheDirectComputation) {
    const Grid<Colour> grid = RandomGrid(9, 6, 11);
    for (const FilterKind& kind : Kinds())
        for (const float size : Sizes) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(size));
            const std::shared_ptr<const Filter> filter = kind.make(size);
            // The widest filter here is 6.75 pixels wide and reaches less than four pixels from
            // the centre, so offsets up to 11 also check that the lookup agrees with the direct
            // computation well outside the window.
            for (std::uint32_t dy = 0; dy < 12; ++dy)
                for (std::uint32_t dx = 0; dx < 12; ++dx)
                    ASSERT_EQ(filter->GetPixelWeight(dx, dy), filter->ComputePixelWeight(dx, dy))
                        << dx << ", " << dy;
            for (std::uint64_t y = 0; y < grid.height; ++y)
                for (std::uint64_t x = 0; x < grid.width; ++x) {
                    const Pixel::Position p(x, y);
                    const Colour expected = FilteredThroughTheFunctor(p, grid, *filter);
                    const Colour actual =
                        CalculateFilteredColour(p, Element{}, false, grid, grid, filter, grid);
                    EXPECT_EQ(actual.r, expected.r);
                    EXPECT_EQ(actual.a, expected.a);
                }
        }
}

// The update filters through WindowFilter; it must give CalculateFilteredColour's floats exactly,
// also for colours that are not finite, at the borders, between grids of different sizes, and for
// filters without a weight table or without any weight.
TEST(Filter, WindowFilterGivesTheSameFloatsAsThePixelByPixelFilter) {
    // Weighs nothing anywhere. The table is built in this constructor's body because a virtual
    // call made while the base class is being constructed would not reach the Evaluate below.
    class Nothing : public Filter {
    public:
        Nothing() : Filter(3.0f, 3.0f) { BuildWeightTable(); }
        float Evaluate(float, float) const override { return 0; }
    };
    std::vector<std::shared_ptr<const Filter>> filters;
    for (const FilterKind& kind : Kinds())
        for (const float size : Sizes)
            filters.push_back(kind.make(size));
    filters.push_back(std::make_shared<BoxFilter>(std::numeric_limits<float>::infinity(), 2.0f));
    filters.push_back(std::make_shared<Nothing>());
    struct Shape {
        std::uint64_t sourceWidth, sourceHeight, outputWidth, outputHeight;
    };
    // The shapes cover a single pixel, images narrower than most windows, outputs larger and
    // smaller than their source, and a row long enough to have many columns away from both
    // borders.
    const Shape shapes[] = {{1, 1, 1, 1},   {13, 7, 13, 7}, {2, 9, 2, 9},
                            {8, 6, 11, 4},  {16, 5, 7, 5},  {41, 6, 41, 6}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Shape& shape : shapes) {
        Grid<Colour> source = RandomGrid(shape.sourceWidth, shape.sourceHeight, 17);
        // Sits in the corner, so it reaches the windows near the border while the rest of the
        // image stays finite. Negative zero is there to catch a path that loses the sign.
        source.data[0] = Colour(-1, nan, inf, -0.0f);
        const Grid<Colour> output(shape.outputWidth, shape.outputHeight);
        for (const std::shared_ptr<const Filter>& filter : filters) {
            SCOPED_TRACE(std::to_string(shape.sourceWidth) + " x " +
                         std::to_string(shape.sourceHeight) + " to " +
                         std::to_string(shape.outputWidth) + ", filter " +
                         std::to_string(filter->width) + " x " + std::to_string(filter->height));
            const WindowFilter window(source, filter, output);
            for (std::uint64_t y = 0; y < output.height; ++y)
                for (std::uint64_t x = 0; x < output.width; ++x) {
                    const Colour expected = CalculateFilteredColour(
                        Pixel::Position(x, y), Element{}, false, source, source, filter, output);
                    const Colour actual = window.At(x, y);
                    // Compares bytes rather than values, because NaN is unequal to itself and -0
                    // equals 0. An ordinary comparison would fail on the first and overlook the
                    // second.
                    ASSERT_EQ(std::memcmp(&actual, &expected, sizeof(Colour)), 0)
                        << x << ", " << y << ": " << actual.r << " " << actual.g << " "
                        << actual.b << " " << actual.a << " instead of " << expected.r << " "
                        << expected.g << " " << expected.b << " " << expected.a;
                }
            // A row at a time, as the update filters: whole rows, and part of a row through a
            // mask, which leaves the other columns as they were. Whole rows and runs of two or six
            // wanted columns go through the row's paths for one, two and four neighbours.
            const Colour untouched(5, 6, 7, 8);
            // Gap 0 stands for a whole row without a mask. Gap 3 leaves out each third column,
            // giving runs of two, and gap 7 gives runs of six. In row 0 with gap 3, columns 1, 2,
            // 4 and 5 are wanted.
            for (const std::uint64_t gap : {0, 3, 7})
                for (std::uint64_t y = 0; y < output.height; ++y) {
                    const bool masked = gap > 0;
                    // Bytes instead of bool, because std::vector<bool> packs its elements and has
                    // no data() pointer to pass on.
                    std::vector<unsigned char> only(output.width);
                    for (std::uint64_t x = 0; x < output.width; ++x)
                        only[x] = masked && (x + y) % gap != 0;
                    // A masked row starts at column 1, so column 0 must stay untouched even where
                    // its mask entry is set, as in row 1 with gap 3. For an output one pixel wide
                    // the range is then empty and nothing may be written.
                    const std::uint64_t first = masked ? 1 : 0;
                    std::vector<Colour> row(output.width, untouched);
                    window.Row(y, first, output.width, masked ? only.data() : nullptr, row.data());
                    for (std::uint64_t x = 0; x < output.width; ++x) {
                        // Repeats the rule that Row has to follow: a column is written only if it
                        // lies in the range and the mask, when there is one, selects it.
                        const bool filtered = x >= first && (!masked || only[x]);
                        const Colour expected =
                            filtered ? CalculateFilteredColour(Pixel::Position(x, y), Element{},
                                                               false, source, source, filter,
                                                               output)
                                     : untouched;
                        ASSERT_EQ(std::memcmp(&row[x], &expected, sizeof(Colour)), 0)
                            << (masked ? "masked row " : "row ") << y << ", column " << x;
                    }
                }
        }
    }
}

// A box one pixel wide covers just the pixel at its centre, so the colour must come back exactly,
// with no share of a neighbour. The grids use different seeds, so that reading the wrong one
// shows.
TEST(Filter, BoxOfWidthOneKeepsEachPixel) {
    const Grid<Colour> first = RandomGrid(5, 4, 3);
    const Grid<Colour> second = RandomGrid(5, 4, 4);
    const auto box = std::make_shared<BoxFilter>(1.0f, 1.0f);
    for (std::uint64_t y = 0; y < first.height; ++y)
        for (std::uint64_t x = 0; x < first.width; ++x) {
            const Pixel::Position p(x, y);
            const Colour c = CalculateFilteredColour(p, Element{}, true, first, second, box, first);
            EXPECT_EQ(c.r, second(x, y).r) << "the flag selects the second grid";
            EXPECT_EQ(c.a, second(x, y).a);
            EXPECT_EQ(CalculateFilteredColour(p, Element{}, false, first, second, box, first).g,
                      first(x, y).g);
        }
}

TEST(Filter, TriangleOfWidthTwoWeighsNeighboursAnEighth) {
    const TriangleFilter triangle(2, 2);
    EXPECT_EQ(triangle.ComputePixelWeight(0, 0), 1.0f);
    // Coverage 0.5 along x, evaluated at 0.75: 0.5 * 1 * 0.25.
    EXPECT_EQ(triangle.ComputePixelWeight(1, 0), 0.125f);
    // The weight is a product over the axes: 0.125 for each, so 1/64 in the corner. Two pixels
    // away, the pixel spans 1.5 to 2.5 and lies wholly outside the filter's reach of 1.
    EXPECT_EQ(triangle.ComputePixelWeight(1, 1), 0.125f * 0.125f);
    EXPECT_EQ(triangle.ComputePixelWeight(2, 0), 0.0f);

    Grid<Colour> row(3, 1);
    row(0, 0) = Colour(1, 0, 0, 1);
    row(1, 0) = Colour(0, 1, 0, 1);
    row(2, 0) = Colour(0, 0, 1, 0);
    const auto shared = std::make_shared<TriangleFilter>(2, 2);
    const Colour c = CalculateFilteredColour(Pixel::Position(1, 0), Element{}, false, row, row,
                                             shared, row);
    // The image has one row, so the weights are 0.125, 1 and 0.125, and their sum is 1.25. Red and
    // blue come to 0.1 and green to 0.8. The right pixel has alpha 0, which leaves 1.125 / 1.25 =
    // 0.9.
    EXPECT_FLOAT_EQ(c.r, 0.125f / 1.25f);
    EXPECT_FLOAT_EQ(c.g, 1.0f / 1.25f);
    EXPECT_FLOAT_EQ(c.b, 0.125f / 1.25f);
    EXPECT_FLOAT_EQ(c.a, 1.125f / 1.25f);
}

TEST(Filter, GaussianAndMitchellShapes) {
    for (const float size : Sizes) {
        SCOPED_TRACE(size);
        const GaussianFilter gaussian(size, size, 10);
        EXPECT_NEAR(gaussian.Evaluate(size / 2, 0), 0.0f, 1e-6f) << "0 at the border";
        EXPECT_EQ(gaussian.Evaluate(size / 2 + 0.01f, 0), 0.0f);
        const MitchellFilter mitchell(size, size, 1.0f / 3, 1.0f / 3);
        for (int i = -10; i <= 10; ++i)
            for (int j = -10; j <= 10; ++j) {
                // The steps run from border to border in both directions, corners included. The
                // Gaussian may fall to 0 there, but Mitchell must stay above 0 over the whole
                // window, although its cubic dips below zero further out, as the last check of
                // this test shows.
                const float x = size / 2 * i / 10.0f;
                const float y = size / 2 * j / 10.0f;
                EXPECT_GE(gaussian.Evaluate(x, y), 0.0f);
                EXPECT_GT(mitchell.Evaluate(x, y), 0.0f) << x << ", " << y;
            }
        EXPECT_EQ(mitchell.Evaluate(size / 2 + 0.01f, 0), 0.0f);
    }
    // The Mitchell-Netravali cubic with B = C = 1/3 at 0, 0.5 and (outer piece) 0.75 of the
    // scaled support, from the paper's polynomials in double precision.
    const MitchellFilter mitchell(2, 2, 1.0f / 3, 1.0f / 3);
    // Doubling x picks the piece: 0.25 gives t = 0.5 and uses the inner polynomial, 0.75 gives t =
    // 1.5 and uses the outer one. At t = 1 both pieces give 1/18, so it does not matter which one
    // takes the boundary. At t = 1.5 the result is about -0.035.
    const auto reference = [](double x) {
        const double b = 1.0 / 3, c = 1.0 / 3, t = std::fabs(2 * x);
        if (t > 1)
            return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t +
                    (8 * b + 24 * c)) /
                   6;
        return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) /
               6;
    };
    for (const float x : {0.0f, 0.25f, 0.5f, 0.75f, 0.99f})
        EXPECT_NEAR(mitchell.Evaluate1D(x), reference(x), 1e-6) << x;
    EXPECT_LT(mitchell.Evaluate1D(0.75f), 0.0f) << "the negative lobe";
}

TEST(Filter, NoWeightGivesTheMarkerColour) {
    // Unlike the class of the same name further up, this one does not build a weight table in its
    // constructor, so the marker is also tested for a filter used without that step.
    class Nothing : public Filter {
    public:
        using Filter::Filter;
        float Evaluate(float, float) const override { return 0; }
    };
    const Grid<Colour> grid = RandomGrid(3, 3, 5);
    const auto nothing = std::make_shared<Nothing>(3.0f, 3.0f);
    // Real coverage is not negative, so an alpha of -1 can be told apart from a black or
    // transparent pixel.
    const Colour marker(0, 0, 0, -1);
    const Colour c =
        CalculateFilteredColour(Pixel::Position(1, 1), Element{}, false, grid, grid, nothing, grid);
    EXPECT_EQ(c.r, marker.r);
    EXPECT_EQ(c.a, marker.a);
    // A source without pixels must give the marker as well, even with a filter that does have
    // weight.
    const Grid<Colour> empty;
    EXPECT_EQ(CalculateFilteredColour(Pixel::Position(0, 0), Element{}, false, empty, empty,
                                      std::make_shared<BoxFilter>(1.0f, 1.0f), grid)
                  .a,
              -1.0f);
}


TEST(DisplayPixels, PackingAndOrder) {
    // Puts the default correction in place for this test, so the expected bytes depend only on
    // clamping and packing.
    const KorvaneTest::ColourManagerSwap linear(std::make_unique<ColourCorrection::DefaultColourCorrection>());
    // The value already in the vector must still be first afterwards: the fill appends its pixels
    // and does not replace what is there.
    std::vector<std::uint32_t> pixels{0x12345678u};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Alpha is the highest byte, then blue, green and red. A channel is multiplied by 256, cut to
    // a whole number and held to 255: 0.5 gives 128 or 0x80, and 0.3 gives 76.8, so 0x4C. The NaN
    // in blue is expected as 0x00. Pixels follow row by row, with x running fastest.
    const Colour colours[2][3] = {
        {Colour(1, 0.5f, 0, 1), Colour(2, -1, nan, 0.999f), Colour(1.0f / 256, 0.25f, 0.75f, 0)},
        {Colour(-0.5f, 1e30f, 0.5f, 0.5f), Colour(0, 0, 0, 1), Colour(0.3f, 0.3f, 0.3f, 0.3f)}};
    FillPixelsFrom2DFunction(pixels, 3, 2, [&](std::uint64_t x, std::uint64_t y) {
        return colours[y][x];
    });
    const std::vector<std::uint32_t> expected = {0x12345678u, 0xFF0080FFu, 0xFF0000FFu,
                                                 0x00C04001u, 0x8080FF00u, 0xFF000000u,
                                                 0x4C4C4C4Cu};
    EXPECT_EQ(pixels, expected);
}

TEST(DisplayPixels, GoThroughTheColourManager) {
    const KorvaneTest::ColourManagerSwap gamma(
        std::make_unique<ColourCorrection::GammaColourCorrection>(2.0f, 1.0f, 1.0f));
    std::vector<std::uint32_t> pixels;
    // Without the correction 0.25 would be packed as 0x40, so the expected 0x80 shows that the
    // manager was used. Alpha stays 0xFF.
    FillPixelsFrom2DFunction(pixels, 1, 1, [](std::uint64_t, std::uint64_t) {
        return Colour(0.25f, 0.25f, 0.25f, 1);
    });
    // sqrt(0.25) = 0.5 on a gamma-2 display.
    EXPECT_EQ(pixels, std::vector<std::uint32_t>{0xFF808080u});
}

TEST(DisplayPixels, AnEmptyFunctionThrowsAndKeepsWhatWasThere) {
    std::vector<std::uint32_t> pixels{7};
    // The braces make an empty std::function, and calling one throws. The vector must not have
    // grown by the four requested pixels when the exception arrives.
    EXPECT_THROW(FillPixelsFrom2DFunction(pixels, 2, 2, {}), std::bad_function_call);
    EXPECT_EQ(pixels, std::vector<std::uint32_t>{7});
}

} // namespace
