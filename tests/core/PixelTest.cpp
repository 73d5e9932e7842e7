/*
 * Pins down the pixel geometry that rendering in tiles rests on: regions whose max corner is
 * exclusive, the clipping of a requested region to an image, the splitting of a region into tiles
 * by RegionDice, and the mapping between pixels and normalized coordinates. The tile tests mostly
 * walk the iterator through the Tiles helper and compare whole lists, so both the order and the
 * cut edges are checked.
 */
#include "core/Pixel.h"
#include "core/NormalizedDeviceCoordinate.h"
#include "core/RegionDice.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using Vorel::Pixel::Position;
using Vorel::Pixel::Region;
using Vorel::Pixel::RegionDice;

TEST(PixelRegion, ConstructorsOrderCorners) {
    Region r(10, 10, 0, 0);
    EXPECT_EQ(r, Region(0, 0, 10, 10));
    // ValidateRegion puts the corners in order and returns whether it had to change them; the
    // constructor has already ordered these.
    EXPECT_FALSE(r.ValidateRegion());
    EXPECT_EQ(Region(Position(7, 1), Position(2, 9)), Region(2, 1, 7, 9));

    // Writing the corners directly skips the constructor's ordering. Only x is reversed here, 8
    // against 3, so x is swapped and y keeps 0 to 5.
    r.min = Position(8, 0);
    r.max = Position(3, 5);
    EXPECT_TRUE(r.ValidateRegion());
    EXPECT_EQ(r, Region(3, 0, 8, 5));
}

TEST(PixelRegion, ContainsAndArea) {
    const Region r(2, 3, 6, 8);
    struct Case {
        Position p;
        bool isInside;
    };
    // The max corner is exclusive: x runs from 2 to 5 and y from 3 to 7, so (5, 7) is the last
    // pixel inside.
    const Case cases[] = {{{2, 3}, true},  {{5, 7}, true},  {{6, 7}, false},
                          {{5, 8}, false}, {{6, 8}, false}, {{1, 4}, false}};
    for (const Case& c : cases)
        EXPECT_EQ(r.Contains(c.p), c.isInside) << c.p;
    EXPECT_TRUE(r.HasArea());
    EXPECT_FALSE(Region(5, 5, 5, 9).HasArea());
    // A region of zero width holds nothing, not even its own min corner.
    EXPECT_FALSE(Region(5, 5, 5, 9).Contains(Position(5, 5)));
}

TEST(PixelRegion, ExpandStopsAtZero) {
    Region r(1, 1, 4, 4);
    r.Expand(3);
    // 1 - 3 would fall below zero, so min stops at 0, while max still moves by the full 3 to 7.
    EXPECT_EQ(r, Region(0, 0, 7, 7));
    Region far(10, 20, 30, 40);
    far.Expand(5);
    EXPECT_EQ(far, Region(5, 15, 35, 45));
}

TEST(PixelRegion, IntersectWithImage) {
    const Region image(0, 0, 100, 50);
    EXPECT_EQ(Vorel::Pixel::Intersect(Region(90, 40, 120, 60), image), Region(90, 40, 100, 50));
    EXPECT_EQ(Vorel::Pixel::Intersect(Region(10, 10, 20, 20), image), Region(10, 10, 20, 20));
    // Regions that do not meet must give a result without area; which corners it has is not
    // checked.
    EXPECT_FALSE(Vorel::Pixel::Intersect(Region(200, 0, 300, 10), image).HasArea());
    EXPECT_FALSE(Vorel::Pixel::Intersect(Region(0, 60, 10, 70), image).HasArea());
}

TEST(PixelRegion, MakeRegionStaysInsideTheImage) {
    struct Case {
        const char* name;
        std::optional<Region> requested;
        Region expected;
    };
    // Where Intersect would leave no area, MakeRegion falls back to the whole image, as it does
    // with no request. A partly overlapping request is only clipped.
    const Case cases[] = {
        {"no request", std::nullopt, {0, 0, 100, 50}},
        {"overhanging", Region(90, 40, 120, 60), {90, 40, 100, 50}},
        {"wholly right of the image", Region(200, 0, 300, 10), {0, 0, 100, 50}},
        {"wholly below the image", Region(0, 80, 10, 90), {0, 0, 100, 50}},
        {"minimum past the edge", Region(150, 0, 200, 10), {0, 0, 100, 50}},
        {"inside", Region(5, 6, 7, 8), {5, 6, 7, 8}},
        {"empty request", Region(5, 6, 5, 8), {0, 0, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Region r = Vorel::Pixel::MakeRegion(100, 50, c.requested);
        EXPECT_EQ(r, c.expected);
        EXPECT_LE(r.max.x, 100u);
        EXPECT_LE(r.max.y, 50u);
    }
}

TEST(PixelRegion, TextForm) {
    std::ostringstream out;
    out << "region: " << Region(1, 2, 30, 40);
    EXPECT_EQ(out.str(), "region: Pixel::Region\n"
                         "MinPos Pixel::Position x:1 y:2\n"
                         "MaxPosPixel::Position x:30 y:40\n");
}

std::vector<Region> Tiles(const RegionDice& dice) {
    std::vector<Region> tiles;
    for (auto it = dice.begin(); it != dice.end(); it++) {
        tiles.push_back(*it);
        // The cap ends the walk if the iterator never meets end(), so a broken step fails the
        // comparison instead of hanging the test.
        if (tiles.size() > 1000)
            break;
    }
    return tiles;
}

TEST(RegionDice, TilesComeRowByRowAndAreCutAtTheEdge) {
    const RegionDice dice(2, 1, 64, 64, Region(0, 0, 100, 50));
    auto it = dice.begin();
    EXPECT_EQ(*it++, Region(0, 0, 64, 50));
    EXPECT_EQ(*it++, Region(64, 0, 100, 50));
    // Stepping past the last tile leaves column 0 of the row after the last one, and that position
    // is what end() compares equal to.
    EXPECT_EQ(it.column, 0u);
    EXPECT_EQ(it.row, 1u);
    EXPECT_EQ(it, dice.end());
}

TEST(RegionDice, OffsetRegionInThreeRows) {
    // Tiles are counted from the region's own corner, not from 0: the third column starts at 10 +
    // 2 * 10 = 30 and would reach 40, but is cut at 35.
    const RegionDice dice(3, 3, 10, 10, Region(10, 20, 35, 45));
    const std::vector<Region> expected = {{10, 20, 20, 30}, {20, 20, 30, 30}, {30, 20, 35, 30},
                                          {10, 30, 20, 40}, {20, 30, 30, 40}, {30, 30, 35, 40},
                                          {10, 40, 20, 45}, {20, 40, 30, 45}, {30, 40, 35, 45}};
    EXPECT_EQ(Tiles(dice), expected);
}

TEST(RegionDice, DefaultBucketsOverTheDefaultImage) {
    // 720 / 128 is 5.6 and 405 / 128 is 3.2, so 6 by 4 tiles cover the image. Tile 23 is column 5
    // of row 3, starting at (640, 384).
    const std::vector<Region> tiles = Tiles(RegionDice(6, 4, 128, 128, Region(0, 0, 720, 405)));
    ASSERT_EQ(tiles.size(), 24u);
    EXPECT_EQ(tiles[0], Region(0, 0, 128, 128));
    EXPECT_EQ(tiles[5], Region(640, 0, 720, 128));
    EXPECT_EQ(tiles[6], Region(0, 128, 128, 256));
    EXPECT_EQ(tiles[23], Region(640, 384, 720, 405));
}

TEST(RegionDice, EmptyGridYieldsNoTile) {
    struct Case {
        const char* name;
        RegionDice dice;
    };
    // The first grid still has four rows, so begin() must equal end() when either count is zero,
    // not just when the rows run out.
    const Case cases[] = {{"no columns", RegionDice(0, 4, 0, 16, Region(0, 0, 100, 50))},
                          {"no rows", RegionDice(7, 0, 16, 0, Region(0, 0, 100, 50))},
                          {"nothing", RegionDice()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Tiles(c.dice).empty());
        EXPECT_EQ(c.dice.begin(), c.dice.end());
    }
}

TEST(NormalizedDeviceCoordinates, PixelCentresAndBack) {
    // The centre of pixel (0, 0) in a 2 by 2 image is u = 0.5 / 2 = 0.25 and, as v is flipped, v =
    // 1 - 0.5 / 2 = 0.75.
    const Vorel::NormalizedDeviceCoordinate c =
        Vorel::PixelToNormalizedDeviceCoordinates(Position(0, 0), 2, 2);
    EXPECT_EQ(c.u, 0.25f);
    EXPECT_EQ(c.v, 0.75f);
    EXPECT_EQ(Vorel::NormalizedDeviceCoordinatesToPixel(c, 2, 2), Position(0, 0));

    // Every pixel of a small odd-sized image comes back to itself.
    for (std::uint64_t y = 0; y < 5; ++y)
        for (std::uint64_t x = 0; x < 7; ++x) {
            // Sevenths and fifths are inexact in floating point; aiming at the centre leaves half
            // a pixel of room for the rounding.
            const auto ndc = Vorel::PixelToNormalizedDeviceCoordinates(Position(x, y), 7, 5);
            EXPECT_EQ(Vorel::NormalizedDeviceCoordinatesToPixel(ndc, 7, 5), Position(x, y));
        }

    // v grows upwards: the bottom row is v near 0.
    EXPECT_EQ(Vorel::NormalizedDeviceCoordinatesToPixel({0.0f, 0.0f}, 4, 4), Position(0, 3));
    // Here 0.99 * 4 = 3.96 gives column 3, and (1 - 0.99) * 4 = 0.04 gives row 0. With v = 0
    // above, the same sum gives 4, one past the last row, yet row 3 is expected.
    EXPECT_EQ(Vorel::NormalizedDeviceCoordinatesToPixel({0.99f, 0.99f}, 4, 4), Position(3, 0));
}

} // namespace
