#pragma once

#include "core/Vector2.h"

namespace Vorel {
namespace CoordinatePoint {

// Directions of latitude-longitude images: the top of the image is +z, its centre looks along
// -y and the column at three quarters of the width along +x. Angles are in radians.

struct CartesianPoint3D;

struct SphericalPoint3D {
    float radius;
    float latitude;
    float longitude;

    constexpr SphericalPoint3D(float radius_, float latitude_, float longitude_)
        : radius(radius_), latitude(latitude_), longitude(longitude_) {}
    // A continuous pixel position (the centre of column i is i + 0.5) in a w x h image, on the
    // unit sphere: the top edge is latitude -pi/2, the left edge longitude -pi.
    SphericalPoint3D(const Point2& pixel, float w, float h);
    explicit SphericalPoint3D(const CartesianPoint3D& c);
};

struct CartesianPoint3D {
    float x;
    float y;
    float z;

    constexpr CartesianPoint3D(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    explicit CartesianPoint3D(const SphericalPoint3D& s);
};

// The inverse of the pixel constructor of SphericalPoint3D.
Point2 SphericalPoint3DToPoint2(const SphericalPoint3D& s, float w, float h);

} // namespace CoordinatePoint
} // namespace Vorel
