#pragma once

#include "interface/ValueEncoding.h"
#include "interface/commands/Subclass.h"

#include <cstddef>

namespace Vorel::Interface {

// An infinite plane: the points p with normal . p = distance. The corners bound the box the plane
// node reports.
class Plane : public AddressableSubclass<Plane> {
public:
    Vector normal{0, 0, 0};
    float distance = 0;
    Point corner1{0, 0, 0};
    Point corner2{0, 0, 0};

    Plane() = default;
    Plane(const Vector& planeNormal, float planeDistance, const Point& minCorner,
          const Point& maxCorner);

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, normal, distance, corner1, corner2);
    }
};

// Compares geometry only: the id takes no part.
bool operator==(const Plane& a, const Plane& b);
bool operator!=(const Plane& a, const Plane& b);

// Seeded with the id, so equal planes under different ids hash differently.
std::size_t hash_value(const Plane& plane);

} // namespace Vorel::Interface
