#include "core/Vector.h"

#include <boost/container_hash/hash.hpp>

#include <ostream>

namespace Vorel {

const Vector Vector::zeroVector(0, 0, 0);
const Point Point::zeroPoint(0, 0, 0);
const Normal Normal::zeroNormal(0, 0, 0);
const Coord Coord::zeroCoord(0, 0, 0);

namespace {

std::size_t HashThree(float a, float b, float c) {
    std::size_t seed = 0;
    boost::hash_combine(seed, a);
    boost::hash_combine(seed, b);
    boost::hash_combine(seed, c);
    return seed;
}

} // namespace

bool AreColinear(const Point& a, const Point& b, const Point& c) {
    // Differences in single precision, cross terms in double, squares and sum rounded back to
    // single: the mesh builder on both sides of the socket must agree on which triangles it drops.
    const Vector ab = b - a;
    const Vector cb = b - c;
    const double cx = double(ab.y) * cb.z - double(ab.z) * cb.y;
    const double cy = double(ab.z) * cb.x - double(ab.x) * cb.z;
    const double cz = double(ab.x) * cb.y - double(ab.y) * cb.x;
    const float sum = float(cx * cx) + float(cy * cy) + float(cz * cz);
    return sum <= 5e-24f;
}

std::size_t hash_value(const Vector& v) {
    return HashThree(v.x, v.y, v.z);
}
std::size_t hash_value(const Point& p) {
    return HashThree(p.x, p.y, p.z);
}
std::size_t hash_value(const Coord& c) {
    return HashThree(c.u, c.v, c.w);
}

std::ostream& operator<<(std::ostream& out, const Vector& v) {
    return out << '(' << v.x << ',' << v.y << ',' << v.z << ')';
}

std::ostream& operator<<(std::ostream& out, const Point& p) {
    return out << '(' << p.x << ',' << p.y << ',' << p.z << ')';
}

std::ostream& operator<<(std::ostream& out, const Normal& n) {
    return out << '(' << n.x << ',' << n.y << ',' << n.z << ')';
}

std::ostream& operator<<(std::ostream& out, const Coord& c) {
    return out << "Coord(" << c.u << ", " << c.v << ", " << c.w << ')';
}

} // namespace Vorel
