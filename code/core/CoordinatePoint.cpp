/*
 * Maps pixels of a latitude-longitude image to angles and directions, and back, with the spherical
 * form as the step between.
 */
#include "core/CoordinatePoint.h"

#include "core/Pi.h"

#include <cmath>

namespace Vorel {
namespace CoordinatePoint {

SphericalPoint3D::SphericalPoint3D(const Point2& pixel, float w, float h)
    : radius(1.0f), latitude((pixel.y - h / 2) * Pi / h), longitude((pixel.x - w / 2) * TwoPi / w) {
}

// The radius is declared first in the struct, so it is set before the latitude divides by it; a
// zero vector gives a NaN latitude.
SphericalPoint3D::SphericalPoint3D(const CartesianPoint3D& c)
    : radius(std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z)), latitude(-std::asin(c.z / radius)),
      longitude(std::atan2(c.x, -c.y)) {}

CartesianPoint3D::CartesianPoint3D(const SphericalPoint3D& s)
    : x(float(s.radius * std::cos(double(s.latitude)) * std::sin(double(s.longitude)))),
      y(float(-s.radius * std::cos(double(s.latitude)) * std::cos(double(s.longitude)))),
      z(float(-s.radius * std::sin(double(s.latitude)))) {}

Point2 SphericalPoint3DToPoint2(const SphericalPoint3D& s, float w, float h) {
    return {w * s.longitude / TwoPi + w / 2, h * s.latitude / Pi + h / 2};
}

} // namespace CoordinatePoint
} // namespace Vorel
