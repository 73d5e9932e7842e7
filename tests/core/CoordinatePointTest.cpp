/*
 * Maps positions in a latitude-longitude image to directions and back. A pixel becomes a spherical
 * point scaled by the image size, and that becomes a Cartesian direction; the second test follows
 * the chain in reverse to recover the pixel.
 */
#include "core/CoordinatePoint.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Vorel::Point2;
using Vorel::CoordinatePoint::CartesianPoint3D;
using Vorel::CoordinatePoint::SphericalPoint3D;

TEST(LatLong, PixelsToDirections) {
    // A 200 x 100 image; positions are continuous, so (100, 50) is the image centre.
    struct Case {
        const char* name;
        Point2 pixel;
        float x, y, z;
    };
    // The width covers a full turn, so 50 pixels are a quarter turn. The height runs from +z at
    // the top to -z at the bottom, where the column no longer matters.
    const Case cases[] = {{"top edge, centre", {100, 0}, 0, 0, 1},
                          {"centre", {100, 50}, 0, -1, 0},
                          {"three quarters across", {150, 50}, 1, 0, 0},
                          {"one quarter across", {50, 50}, -1, 0, 0},
                          {"left edge", {0, 50}, 0, 1, 0},
                          {"bottom edge", {30, 100}, 0, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CartesianPoint3D d(SphericalPoint3D(c.pixel, 200, 100));
        EXPECT_NEAR(d.x, c.x, 1e-6f);
        EXPECT_NEAR(d.y, c.y, 1e-6f);
        EXPECT_NEAR(d.z, c.z, 1e-6f);
    }
    // Half a pixel down is 0.5 / 100 of pi, about 0.0157 radians, whose cosine is about 0.99988.
    const CartesianPoint3D topRowCentre(SphericalPoint3D(Point2(100, 0.5f), 200, 100));
    EXPECT_NEAR(topRowCentre.z, 1.0f, 1e-3f);
}

TEST(LatLong, RoundTrips) {
    // The points stay off the top and bottom edges, where a direction no longer determines the
    // column.
    const Point2 pixels[] = {{0.5f, 0.5f}, {13.25f, 77}, {199.5f, 99.5f}, {150, 20}};
    for (const Point2& p : pixels) {
        SCOPED_TRACE(::testing::Message() << p.x << "," << p.y);
        const Point2 back = Vorel::CoordinatePoint::SphericalPoint3DToPoint2(
            SphericalPoint3D(CartesianPoint3D(SphericalPoint3D(p, 200, 100))), 200, 100);
        EXPECT_NEAR(back.x, p.x, 1e-3f);
        EXPECT_NEAR(back.y, p.y, 1e-3f);
    }
    const SphericalPoint3D s(CartesianPoint3D(0, 0, 3));
    EXPECT_FLOAT_EQ(s.radius, 3);
    // Latitude is negative towards +z, so the top of the image is at -pi/2.
    EXPECT_FLOAT_EQ(s.latitude, -1.5707964f);
}

} // namespace
