/*
 * Checks the axis-aligned box: how it grows by points and boxes, how it follows a transformation,
 * and how distances to it are measured. The expected values are small enough to work out by hand;
 * exact comparison is used where the arithmetic is exact, and a tolerance where a rotation or a
 * root rounds.
 */
#include "core/PointBox.h"
#include "core/Rotation.h"
#include "core/Translation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Vorel::Point;
using Vorel::PointBox;

TEST(PointBox, UnionsAndExpansion) {
    PointBox box(Point(1, 1, 1), Point(0, 0, 0));
    EXPECT_EQ(box.min, Point(0, 0, 0));
    EXPECT_EQ(box.max, Point(1, 1, 1));
    // The point lies outside on x and y only, so max.x and min.y move while z stays as it was.
    box += Point(2, -1, 0.5f);
    EXPECT_EQ(box.min, Point(0, -1, 0));
    EXPECT_EQ(box.max, Point(2, 1, 1));
    const PointBox joined = box + PointBox(Point(-3, 0, 0), Point(-2, 0, 5));
    EXPECT_EQ(joined.min, Point(-3, -1, 0));
    EXPECT_EQ(joined.max, Point(2, 1, 5));

    const PointBox grown = box.Expand(0.5f);
    EXPECT_EQ(grown.min, Point(-0.5f, -1.5f, -0.5f));
    EXPECT_EQ(grown.max, Point(2.5f, 1.5f, 1.5f));
    // Shrinking past half the extent swaps the corners back into order.
    const PointBox inverted = PointBox(Point(0, 0, 0), Point(2, 2, 2)).Expand(-1.5f);
    // Each min moves to 0 + 1.5 = 1.5 and each max to 2 - 1.5 = 0.5 before they are swapped.
    EXPECT_EQ(inverted.min, Point(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(inverted.max, Point(1.5f, 1.5f, 1.5f));
}

TEST(PointBox, RotationGrowsToTheCornerBounds) {
    PointBox box(Point(-1, -1, 0), Point(1, 1, 1));
    // An eighth of a turn about z takes the corner (1, 1) to (0, 1.414) and (1, -1) to (1.414, 0).
    // All corners have to be turned: min and max alone would both land on x = 0 and give a box
    // with no width.
    box *= Vorel::Rotation(Vorel::Vector(0, 0, 1), 0.78539816f);
    const float r = std::sqrt(2.0f);
    EXPECT_NEAR(box.min.x, -r, 1e-6f);
    EXPECT_NEAR(box.min.y, -r, 1e-6f);
    EXPECT_NEAR(box.max.x, r, 1e-6f);
    EXPECT_NEAR(box.max.y, r, 1e-6f);
    EXPECT_NEAR(box.min.z, 0, 1e-6f);
    EXPECT_NEAR(box.max.z, 1, 1e-6f);

    PointBox moved(Point(0, 0, 0), Point(1, 1, 1));
    // Dividing applies the inverse, so the translation is subtracted from both corners.
    moved /= Vorel::Translation(1, 2, 3);
    EXPECT_EQ(moved.min, Point(-1, -2, -3));
    EXPECT_EQ(moved.max, Point(0, -1, -2));
}

TEST(PointBox, InsideAndDistances) {
    const PointBox box(Point(0, 0, 0), Point(2, 2, 2));
    struct Case {
        const char* name;
        Point p;
        float distance;
    };
    // Only the axes on which the point lies outside count: beyond the edge the gaps are 3 and 4,
    // giving 5; beyond the corner they are 1, 2 and 2, giving 3.
    const Case cases[] = {{"inside", {1, 1, 1}, 0},
                          {"on a face", {2, 1, 1}, 0},
                          {"3 beyond a face", {5, 1, 1}, 3},
                          {"beyond an edge", {5, 6, 1}, 5},
                          {"beyond a corner", {-1, -2, 4}, 3}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(box.GetDistance(c.p), c.distance) << c.name;

    EXPECT_TRUE(box.hasInside(Point(1, 1, 1), 0));
    // With a margin of 0 a point on a face is not inside; a positive margin widens the box enough
    // to take it in.
    EXPECT_FALSE(box.hasInside(Point(2, 1, 1), 0));
    EXPECT_TRUE(box.hasInside(Point(2, 1, 1), 0.01f));
    EXPECT_FLOAT_EQ(box.GetDiagonalLength(), std::sqrt(12.0f));
}

TEST(PointBox, MaxMinDistance) {
    const PointBox box(Point(0, 0, 0), Point(1, 1, 1));
    // Above on x by the other's maximum, below on y by the other's minimum, overlapping on z.
    const PointBox other(Point(-5, 3, 0.5f), Point(-2, 4, 0.7f));
    // On x the far side of the box, 1, is 3 away from the other's near side, -2; on y it is 3 - 0.
    // The overlapping z axis adds the box's whole extent of 1, which is also why the box measured
    // against itself gives the root of 3 and not 0.
    EXPECT_FLOAT_EQ(box.GetMaxMinDistance(other), std::sqrt(3.0f * 3 + 3 * 3 + 1));
    EXPECT_FLOAT_EQ(box.GetMaxMinDistance(box), std::sqrt(3.0f));
}

} // namespace
