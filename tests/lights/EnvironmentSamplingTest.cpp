// The image splitter and the latitude-longitude sampler over plain grids of colours. Expected
// values come from the map's own pixels and the lat-long convention: row 0 looks up (+z),
// column W/2 along -y, a pixel at latitude lat spans (2 pi / W)(pi / H) cos lat.

#include "lights/ImageSplitter.h"
#include "lights/LatLongMapSampler.h"

#include "../core/TemporaryFolder.h"
#include "EnvironmentImages.h"
#include "GridMap.h"
#include "../scene/LogCapture.h"

#include "core/Globals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace Vorel;
using KorvaneTest::GridMap;

namespace {

constexpr double Pi = 3.14159265358979323846;

Colour Grey(float v) {
    return Colour(v, v, v, 1);
}

GridMap Uniform(int width, int height, float value = 1) {
    return GridMap(width, height, [value](int, int) { return Grey(value); });
}

// A map of 0.5 with a square sun of the given value and size whose corner is at (x, y).
GridMap WithSun(int width, int height, int x, int y, int size, float sun, float sky = 0.5f) {
    return GridMap(width, height, [=](int px, int py) {
        return px >= x && px < x + size && py >= y && py < y + size ? Grey(sun) : Grey(sky);
    });
}

// The row's share of the sphere per pixel, as the test computes it.
double RowWeight(int y, int h) {
    const double t0 = Pi * y / h - Pi / 2, t1 = Pi * (y + 1) / h - Pi / 2;
    return (std::sin(t1) - std::sin(t0)) / (t1 - t0);
}

double Luminance(const Colour& c) {
    return 0.2125 * c.r + 0.7154 * c.g + 0.0721 * c.b;
}

// A uniform map that only claims its size.
class SizedMap final : public ColourMap2D {
public:
    SizedMap(int width, int height) : width_(width), height_(height) {}
    Colour operator()(const ShadingContext&) const override { return Grey(1); }
    int GetWidth() const override { return width_; }
    int GetHeight() const override { return height_; }

private:
    int width_, height_;
};

struct MapPixel {
    int x, y;
};

MapPixel PixelOf(const Vector& d, int w, int h) {
    const double len = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    const double lat = -std::asin(d.z / len);
    const double lon = std::atan2(double(d.x), -double(d.y));
    return {std::clamp(int(w * lon / (2 * Pi) + w / 2.0), 0, w - 1),
            std::clamp(int(h * lat / Pi + h / 2.0), 0, h - 1)};
}

} // namespace

TEST(ImageSplitter, LeavesFollowTheBudgetLevelByLevel) {
    constexpr unsigned AnyLevel = ~0u;
    struct Case {
        const char* name;
        int width, height;
        std::uint64_t budget;
        std::vector<RectangularRegion> leaves; // empty: only the count and levels are checked
        std::size_t count;
        unsigned level;
    };
    const Case cases[] = {
        {"a 1 by 1 map is one leaf", 1, 1, 16, {{0, 0, 1, 1}}, 1, 0},
        {"one-pixel leaves are refused in turn", 2, 1, 16, {{0, 0, 1, 1}, {1, 0, 2, 1}}, 2, 1},
        // Equal spreads move the cut up, a larger first spread down, until the interval
        // cannot be halved: a uniform 4 by 4 is cut after column 3, not 2.
        {"a square is cut across its columns", 4, 4, 2, {{0, 0, 3, 4}, {3, 0, 4, 4}}, 2, 1},
        {"of equal levels the last is cut first",
         8,
         4,
         3,
         {{0, 0, 5, 4}, {5, 0, 8, 3}, {5, 3, 8, 4}},
         3,
         2},
        {"a black map is still cut down to pixels", 4, 2, 100, {}, 8, AnyLevel},
        {"uniform 1024 by 512 ends at level 14", 1024, 512, 16384, {}, 16384, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float value = std::string(c.name).find("black") != std::string::npos ? 0.0f : 1.0f;
        const GridMap map = Uniform(c.width, c.height, value);
        const ImageSplitter splitter(map, 0, 0, c.budget, false);
        const std::vector<SubImage*>& leaves = splitter.GetSplits();
        ASSERT_EQ(leaves.size(), c.count);
        if (c.level != AnyLevel) {
            EXPECT_EQ(splitter.GetMaxLevel(), c.level);
        }
        for (std::size_t i = 0; i < c.leaves.size(); ++i) {
            const RectangularRegion& got = leaves[i]->region;
            const RectangularRegion& want = c.leaves[i];
            EXPECT_TRUE(got.x0 == want.x0 && got.y0 == want.y0 && got.x1 == want.x1 &&
                        got.y1 == want.y1)
                << "leaf " << i << ": [" << got.x0 << ", " << got.y0 << ", " << got.x1 << ", "
                << got.y1 << ")";
        }
        long long area = 0;
        for (const SubImage* leaf : leaves) {
            area += leaf->region.Area();
            EXPECT_EQ(splitter.GetSubImage(leaf->region.x0, leaf->region.y0), leaf);
        }
        EXPECT_EQ(area, (long long)c.width * c.height) << "the leaves tile the map";
    }
}

// The cut trees of two full-size maps, 16,384 leaves each, as hashes of the leaves' rectangles
// in leaf order. The values were taken from the splitter that summed every spread pixel by
// pixel; the tables of moments that replaced those sums must choose every cut the same.
TEST(ImageSplitter, CutsStayTheOnesThePixelSumsChose) {
    auto hashOf = [](const ImageSplitter& splitter) {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (const SubImage* leaf : splitter.GetSplits())
            for (const int v : {leaf->region.x0, leaf->region.y0, leaf->region.x1, leaf->region.y1})
                for (int byte = 0; byte < 4; ++byte) {
                    h ^= (std::uint32_t(v) >> (8 * byte)) & 0xffu;
                    h *= 0x100000001b3ull;
                }
        return h;
    };
    // A 2 x 2 sun of 2e4 over a sky that brightens downwards, bluish.
    const GridMap sun(1024, 512, [](int x, int y) {
        const bool isSun = (x == 300 || x == 301) && (y == 100 || y == 101);
        const float sky = 0.3f + 0.2f * float(y) / 512;
        return isSun ? Grey(2e4f) : Colour(sky, sky, sky * 1.5f, 1);
    });
    // A smooth sky, brighter towards the horizon and round a soft sun.
    const GridMap smooth(1024, 1024, [](int x, int y) {
        const double lat = (y + 0.5 - 512) * 3.14159265 / 1024,
                     lon = (x + 0.5 - 512) * 6.2831853 / 1024;
        const double d[3] = {std::cos(lat) * std::sin(lon), -std::cos(lat) * std::cos(lon),
                             -std::sin(lat)};
        const double sunCos = d[0] * 0.3 + d[1] * 0.3 + d[2] * 0.905;
        const double v = 0.2 + 0.5 * std::exp(-4 * std::max(d[2], 0.0)) +
                         50 * std::pow(std::max(sunCos, 0.0), 400);
        return Colour(float(v), float(v), float(v * 1.2), 1);
    });
    const ImageSplitter sunSplit(sun, 0, 0, 16384, false);
    ASSERT_EQ(sunSplit.GetSplits().size(), 16384u);
    EXPECT_EQ(hashOf(sunSplit), 0x433044756b035124ull);
    const ImageSplitter smoothSplit(smooth, 0, 0, 16384, false);
    ASSERT_EQ(smoothSplit.GetSplits().size(), 16384u);
    EXPECT_EQ(hashOf(smoothSplit), 0xdfa73d6f43059fb7ull);
}

// The compact lookup finds, for every pixel, the leaf whose rectangle holds it: a full-size
// sun map, a map cut down to single pixels in places and an odd-sized one.
TEST(ImageSplitter, LeafLookupFindsTheLeafHoldingEachPixel) {
    struct Case {
        const char* name;
        GridMap map;
        std::uint64_t budget;
    };
    const Case cases[] = {
        {"1024 by 512 with a sun", WithSun(1024, 512, 300, 100, 2, 2e4f), 16384},
        {"37 by 23, cut to pixels",
         GridMap(37, 23, [](int x, int y) { return Grey(1.0f + (x * 7 ^ y * 3) % 5); }), 2000},
        {"1 by 1", Uniform(1, 1), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageSplitter splitter(c.map, 0, 0, c.budget, false);
        for (const SubImage* leaf : splitter.GetSplits()) {
            const RectangularRegion& r = leaf->region;
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x)
                    ASSERT_EQ(splitter.GetLeafIndex(x, y), leaf->leafIndex) << x << ", " << y;
        }
    }
}

TEST(ImageSplitter, WorkingGridIsLimitedTo1024OnEachSide) {
    struct Case {
        int width, height, workingWidth, workingHeight;
    };
    for (const Case& c : {Case{4096, 2048, 1024, 1024}, Case{2048, 512, 1024, 512}}) {
        const SizedMap map(c.width, c.height);
        const TextureMap2DSATHelper helper(map);
        EXPECT_EQ(helper.width, c.workingWidth);
        EXPECT_EQ(helper.height, c.workingHeight);
    }
}

// A sun of 10^6 beside a sky of 1: in float, a one-pixel query past the sun loses the pixel.
TEST(ImageSplitter, SumsStayExactPastABrightSun) {
    const GridMap map = WithSun(1024, 512, 2, 3, 3, 1e6f, 1.0f);
    const ImageSplitter splitter(map, 0, 0, 16384, false);
    const SummedAreaTable& table = splitter.GetTable();
    for (int y = 0; y < 512; y += 7)
        for (int x = 0; x < 1024; x += 5) {
            const double expected = Luminance(map.At(x, y)) * RowWeight(y, 512);
            ASSERT_NEAR(table.QueryGrey(x, y, x + 1, y + 1), expected,
                        1e-6 * std::max(1.0, expected))
                << x << ", " << y;
        }
    double sum = 0;
    for (const SubImage* leaf : splitter.GetSplits()) {
        EXPECT_GE(leaf->intensity, 0.0);
        sum += leaf->intensity;
    }
    EXPECT_NEAR(sum, splitter.GetTotalIntensity(), 1e-9 * sum);
}

// The density integrates to 1 over the sphere. Over each leaf density x cos(lat) is constant,
// so the midpoint sum on a grid twice as fine as the working grid is exact.
TEST(LatLongMapSampler, DensityIntegratesToOne) {
    struct Case {
        const char* name;
        GridMap map;
    };
    const Case cases[] = {
        {"1 by 1", Uniform(1, 1)},
        {"64 by 32", GridMap(64, 32, [](int x, int y) { return Grey(0.1f + 0.01f * x + y); })},
        {"1024 by 512 with a sun", WithSun(1024, 512, 300, 100, 2, 2e4f)},
        {"2048 by 1024",
         GridMap(2048, 1024, [](int x, int y) { return Grey(1.0f + (x ^ y) % 7); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sampler = LatLongMapSampler::Create(c.map, 16384);
        ASSERT_NE(sampler, nullptr);
        const int w = 2 * sampler->GetWidth(), h = 2 * sampler->GetHeight();
        double integral = 0;
        for (int y = 0; y < h; ++y) {
            const double lat = (y + 0.5 - h / 2.0) * Pi / h;
            const double dOmega = (2 * Pi / w) * (Pi / h) * std::cos(lat);
            for (int x = 0; x < w; ++x) {
                const double lon = (x + 0.5 - w / 2.0) * 2 * Pi / w;
                const Vector d(float(std::cos(lat) * std::sin(lon)),
                               float(-std::cos(lat) * std::cos(lon)), float(-std::sin(lat)));
                integral += sampler->GetProbability(d) * dOmega;
            }
        }
        EXPECT_NEAR(integral, 1.0, 1e-3);
    }
}

TEST(LatLongMapSampler, ADrawnWeightIsTheDensityOfItsDirection) {
    const GridMap map = WithSun(1024, 512, 300, 100, 2, 2e4f);
    const auto sampler = LatLongMapSampler::Create(map, 16384);
    ASSERT_NE(sampler, nullptr);
    std::mt19937 random(7);
    // Away from region borders, where the direction's rounding could pick the neighbour.
    std::uniform_real_distribution<double> u(0, 1), inner(0.01, 0.99);
    for (int i = 0; i < 20000; ++i) {
        const LatLongMapSampler::Sample s =
            sampler->DrawSample(u(random), inner(random), inner(random));
        ASSERT_NEAR(s.weight, sampler->GetProbability(s.direction), 1e-4f * s.weight) << i;
    }
}

// A draw's direction and density are the floats that libm's sine and cosine give for its point
// of the map, bit for bit, wherever the point falls: pixel corners, the poles' rows, the column
// along -y (longitude 0), the equator's row, and random points.
TEST(LatLongMapSampler, DrawsTakeTheirDirectionAndDensityFromLibmsSineAndCosine) {
    struct Case {
        const char* name;
        GridMap map;
    };
    const Case cases[] = {
        {"1024 by 512 with a sun", WithSun(1024, 512, 300, 100, 2, 2e4f)},
        {"64 by 32 cut to pixels", GridMap(64, 32,
                                           [](int x, int y) {
                                               return Grey(0.1f + float((x * 7 + y * 3) % 5));
                                           })},
        {"one pixel", Uniform(1, 1)},
    };
    const double last = std::nextafter(1.0, 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sampler = LatLongMapSampler::Create(c.map, 16384);
        ASSERT_NE(sampler, nullptr);
        const int w = sampler->GetWidth(), h = sampler->GetHeight();
        std::vector<std::pair<double, double>> points;
        for (const double u1 : {0.0, 0.5, 0.25, last})
            for (const double u2 : {0.0, 0.5, 0.25, last})
                points.emplace_back(u1, u2);
        std::mt19937 random(17);
        std::uniform_real_distribution<double> uniform(0, 1);
        for (int i = 0; i < 300000; ++i)
            points.emplace_back(uniform(random), uniform(random));
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double u = i < 16 ? double(i % 4) / 4 : uniform(random);
            const auto [u1, u2] = points[i];
            const LatLongMapSampler::Region& r =
                sampler->GetRegions()[sampler->ChooseRegion(u)];
            const double x = r.x + r.width * u1, y = r.y + r.height * u2;
            const double lat = (y - h / 2.0) * Pi / h, lon = (x - w / 2.0) * 2 * Pi / w;
            const Vector expected(float(std::cos(lat) * std::sin(lon)),
                                  float(-std::cos(lat) * std::cos(lon)), float(-std::sin(lat)));
            const float density = float(r.share * w * h / (double(r.area) * 2 * Pi * Pi *
                                                            std::max(std::cos(lat), 0.0)));
            const LatLongMapSampler::Sample s = sampler->DrawSample(u, u1, u2);
            ASSERT_EQ(s.direction.x, expected.x) << "x = " << x << ", y = " << y;
            ASSERT_EQ(s.direction.y, expected.y) << "x = " << x << ", y = " << y;
            ASSERT_EQ(s.direction.z, expected.z) << "x = " << x << ", y = " << y;
            ASSERT_EQ(s.weight, density) << "x = " << x << ", y = " << y;
        }
    }
}

// Each pixel of a 16 by 8 map is its own region, drawn with probability its luminance times its
// row weight over the total; 10^5 draws binned by the pixel their direction falls in.
TEST(LatLongMapSampler, DrawsFollowTheMapsBrightness) {
    const int w = 16, h = 8;
    const GridMap map(w, h,
                      [](int x, int y) { return Grey(0.05f + 0.1f * ((x * 3 + y * 5) % 11)); });
    const auto sampler = LatLongMapSampler::Create(map, 16384);
    ASSERT_NE(sampler, nullptr);
    ASSERT_EQ(sampler->GetRegions().size(), std::size_t(w * h));
    std::vector<double> expected(w * h);
    double total = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            total += expected[y * w + x] = Luminance(map.At(x, y)) * RowWeight(y, h);
    const int draws = 100000;
    std::vector<int> counts(w * h, 0);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < draws; ++i) {
        const LatLongMapSampler::Sample s = sampler->DrawSample(u(random), u(random), u(random));
        const MapPixel p = PixelOf(s.direction, w, h);
        ++counts[p.y * w + p.x];
        EXPECT_EQ(s.colour, map.At(p.x, p.y)) << "a one-pixel region's average is the pixel";
    }
    double chiSquare = 0;
    for (int i = 0; i < w * h; ++i) {
        const double e = draws * expected[i] / total;
        chiSquare += (counts[i] - e) * (counts[i] - e) / e;
    }
    // 127 degrees of freedom: 181.99 is the 0.1 % point.
    EXPECT_LT(chiSquare, 181.99);
}

// The region drawn for u is the first whose cumulative sum is above u, as a search of every sum
// finds it: at each sum and its neighbours, at every multiple of 2^-16 and just below it (the
// edges of any lookup cells up to that fineness), at the ends and at random. One map has many
// regions of share 0 (equal neighbouring sums), which are never drawn.
TEST(LatLongMapSampler, ChoosesTheRegionASearchOfEverySumFinds) {
    struct Case {
        const char* name;
        GridMap map;
    };
    const Case cases[] = {
        {"1024 by 512 with a sun", WithSun(1024, 512, 300, 100, 2, 2e4f)},
        {"black upper half", GridMap(256, 128,
                                     [](int x, int y) {
                                         return y < 64 ? Grey(0)
                                                       : Grey(0.5f + 0.01f * float(x % 13));
                                     })},
        {"three pixels", GridMap(3, 1, [](int x, int) { return Grey(float(x + 1)); })},
    };
    const double last = std::nextafter(1.0, 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sampler = LatLongMapSampler::Create(c.map, 16384);
        ASSERT_NE(sampler, nullptr);
        const std::vector<double>& sums = sampler->GetCumulativeSums();
        ASSERT_EQ(sums.size(), sampler->GetRegions().size());
        ASSERT_EQ(sums.back(), 1.0);
        std::vector<double> us{0.0, last};
        for (const double sum : sums)
            for (const double u : {sum, std::nextafter(sum, 0.0), std::nextafter(sum, 2.0)})
                us.push_back(u);
        for (int j = 0; j <= 65536; ++j)
            for (const double u : {j / 65536.0, std::nextafter(j / 65536.0, 0.0)})
                us.push_back(u);
        std::mt19937 random(13);
        std::uniform_real_distribution<double> uniform(0, 1);
        for (int i = 0; i < 100000; ++i)
            us.push_back(uniform(random));
        for (const double u : us) {
            if (!(u >= 0.0 && u < 1.0))
                continue;
            const std::size_t expected =
                std::size_t(std::upper_bound(sums.begin(), sums.end(), u) - sums.begin());
            ASSERT_EQ(sampler->ChooseRegion(u), expected) << "u = " << u;
            ASSERT_GT(sampler->GetRegions()[expected].share, 0.0) << "u = " << u;
        }
    }
}

TEST(LatLongMapSampler, NoDrawGivesABadWeightAndABlackMapGivesNoSampler) {
    const GridMap topBlack(256, 128, [](int x, int y) {
        return y < 64 ? Grey(0) : Grey(0.5f + 0.01f * float(x % 13));
    });
    const auto sampler = LatLongMapSampler::Create(topBlack, 16384);
    ASSERT_NE(sampler, nullptr);
    const double last = std::nextafter(1.0f, 0.0f);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u(0, 1);
    auto pick = [&](int mode) { return mode == 0 ? u(random) : mode == 1 ? 0.0 : last; };
    for (int i = 0; i < 1000000; ++i) {
        const int mode = i % 27;
        const LatLongMapSampler::Sample s =
            sampler->DrawSample(pick(mode % 3), pick(mode / 3 % 3), pick(mode / 9));
        ASSERT_TRUE(s.weight > 0.0f && std::isfinite(s.weight)) << i << ": " << s.weight;
        ASSERT_LE(s.direction.z, 1e-6f) << "nothing is drawn from the black upper half";
    }
    EXPECT_EQ(LatLongMapSampler::Create(Uniform(64, 32, 0), 16384), nullptr);
}

// Horizontal irradiance under a sky of 0.5 with a 2 x 2 sun of 2 10^4 at 45 degrees: the exact
// sum over the pixels, the sampler's estimate and a uniform estimate agree within their
// standard errors (the sampler's, plus 1 % for its region-average colours).
// A sky of 0.5 with a 2 x 2 sun of 2e4 at 45 degrees: horizontal irradiance from the sampler,
// from ten million uniform directions and from the exact pixel sum agree, the sampler within 1 %
// for its region averages; and so does the sampler of the same sky written as an OpenEXR image.
TEST(LatLongMapSampler, IrradianceAgreesWithTheExactPixelSum) {
    const int w = 1024, h = 512;
    // Rows 126 and 127 lie just above 45 degrees of elevation.
    const GridMap grid = WithSun(w, h, 300, 126, 2, 2e4f);
    double exact = 0;
    for (int y = 0; y < h / 2; ++y) {
        // The integral of cos(angle from up) over the row's band, per unit longitude.
        const double lat0 = (y - h / 2.0) * Pi / h, lat1 = (y + 1 - h / 2.0) * Pi / h;
        const double band = (std::sin(lat0) * std::sin(lat0) - std::sin(lat1) * std::sin(lat1)) / 2;
        for (int x = 0; x < w; ++x)
            exact += grid.At(x, y).g * band * (2 * Pi / w);
    }

    std::mt19937 random(5);
    std::uniform_real_distribution<double> u(0, 1);
    // Summed as it goes: ten million directions.
    const int uniformCount = 10000000;
    double uniformSum = 0, uniformSquares = 0;
    for (int i = 0; i < uniformCount; ++i) {
        const double z = 2 * u(random) - 1, phi = 2 * Pi * u(random);
        if (z <= 0)
            continue;
        const double r = std::sqrt(1 - z * z);
        const MapPixel p =
            PixelOf(Vector(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z)), w, h);
        const double value = 4 * Pi * z * grid.At(p.x, p.y).g;
        uniformSum += value;
        uniformSquares += value * value;
    }
    const double plain = uniformSum / uniformCount;
    const double plainError =
        std::sqrt((uniformSquares / uniformCount - plain * plain) / (uniformCount - 1));
    EXPECT_NEAR(plain, exact, 4 * plainError);

    KorvaneTest::EnvironmentImageFolder folder;
    const SceneNodeRef<TextureMap2D> exr = folder.LoadEXR(
        "sun.exr", w, h, [&](int x, int y) { return grid.At(x, y); }, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(exr->GetTexel(x, y, 0).g, grid.At(x, y).g) << "the image is the grid";
    const std::pair<const char*, const ColourMap2D*> maps[] = {{"a grid", &grid},
                                                               {"an OpenEXR image", exr.get()}};
    for (const auto& [name, map] : maps) {
        SCOPED_TRACE(name);
        const auto sampler = LatLongMapSampler::Create(*map, 16384);
        ASSERT_NE(sampler, nullptr);
        double sum = 0, squares = 0;
        const int count = 200000;
        for (int i = 0; i < count; ++i) {
            const LatLongMapSampler::Sample s =
                sampler->DrawSample(u(random), u(random), u(random));
            const double value = std::max(0.0f, s.direction.z) * s.colour.g / s.weight;
            sum += value;
            squares += value * value;
        }
        const double sampled = sum / count;
        const double sampledError = std::sqrt((squares / count - sampled * sampled) / (count - 1));
        EXPECT_NEAR(sampled, exact, 4 * sampledError + 0.01 * exact);
        EXPECT_LT(4 * sampledError, 0.01 * exact) << "the sampler's estimate is the sharp one";
    }
}

// The visualisation records the drawn samples only into a folder it could make; when it cannot,
// one log line says so and drawing goes on without recording.
TEST(LatLongMapSampler, RecordsSamplesOnlyIntoAFolderItCouldMake) {
    const KorvaneTest::TemporaryFolder folder("korvane-skyvis");
    const std::filesystem::path& root = folder.Path();
    std::ofstream(root / "a file") << "in the way";
    struct Case {
        const char* name;
        std::filesystem::path folder;
        bool recorded;
    };
    const Case cases[] = {{"a new folder", root / "made" / "here", true},
                          {"below a file", root / "a file" / "here", false}};
    const GridMap sky = WithSun(64, 32, 40, 8, 2, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KorvaneTest::LogCapture log;
        Globals::SetSkylightVisualisationPath(c.folder.string());
        {
            const auto sampler = LatLongMapSampler::Create(sky, 256);
            ASSERT_NE(sampler, nullptr);
            EXPECT_EQ(sampler->IsRecordingSamples(), c.recorded);
            std::mt19937 random(5);
            std::uniform_real_distribution<double> u(0, 1);
            for (int i = 0; i < 1000; ++i) {
                const LatLongMapSampler::Sample s =
                    sampler->DrawSample(u(random), u(random), u(random));
                sampler->AddSampleTakenImpl(s, Grey(1));
            }
        }
        Globals::SetSkylightVisualisationPath(std::nullopt);
        EXPECT_EQ(std::filesystem::exists(c.folder / "Splits_Samples.hdr"), c.recorded);
        EXPECT_EQ(log.CountOf("Sky visualisation"), c.recorded ? 0 : 1) << log.text;
    }
}
