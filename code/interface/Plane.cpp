/*
 * Builds a plane from a normal, a distance and two corner points, and compares and hashes planes
 * field by field.
 */
#include "interface/Plane.h"

#include "interface/HashCombine.h"

#include <boost/functional/hash.hpp>

namespace Vorel::Interface {

Plane::Plane(const Vector& planeNormal, float planeDistance, const Point& minCorner,
             const Point& maxCorner)
    : normal(planeNormal), distance(planeDistance), corner1(minCorner), corner2(maxCorner) {}

bool operator==(const Plane& a, const Plane& b) {
    // The distance is compared exactly, with no tolerance: values one rounding step apart make
    // unequal planes, and a NaN distance makes a plane unequal even to itself.
    return a.distance == b.distance && a.normal == b.normal && a.corner1 == b.corner1 &&
           a.corner2 == b.corner2;
}
bool operator!=(const Plane& a, const Plane& b) {
    return !(a == b);
}

std::size_t hash_value(const Plane& plane) {
    std::size_t seed = plane.id;
    CombineHash(seed, Vorel::hash_value(plane.normal));
    CombineHash(seed, boost::hash_value(plane.distance));
    CombineHash(seed, Vorel::hash_value(plane.corner1));
    CombineHash(seed, Vorel::hash_value(plane.corner2));
    return seed;
}

} // namespace Vorel::Interface
