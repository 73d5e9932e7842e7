#pragma once

#include "core/Vector.h"

namespace Vorel {

class Transform;

// An axis-aligned box of points, kept with min <= max on every axis; the light trees bound their
// nodes with it.
class PointBox {
public:
    Point min;
    Point max;

    explicit PointBox(const Point& p) : min(p), max(p) {}
    PointBox(const Point& a, const Point& b) : min(Min(a, b)), max(Max(a, b)) {}

    // Corners min - e and max + e, put in order again: a negative e larger than half the
    // extent turns the box inside out, and the corners swap.
    PointBox Expand(float e) const {
        return PointBox(min - Vector(e, e, e), max + Vector(e, e, e));
    }

    PointBox& operator+=(const PointBox& box) {
        min = Min(min, box.min);
        max = Max(max, box.max);
        return *this;
    }
    PointBox& operator+=(const Point& p) {
        min = Min(min, p);
        max = Max(max, p);
        return *this;
    }
    PointBox operator+(const Point& p) const { return PointBox(Min(min, p), Max(max, p)); }
    PointBox operator+(const PointBox& box) const {
        return PointBox(Min(min, box.min), Max(max, box.max));
    }

    // The bounds of the eight transformed corners: a rotated box grows, it does not turn.
    PointBox& operator*=(const Transform& t);
    PointBox& operator/=(const Transform& t);

    // Strictly inside the box grown by e on every side.
    bool hasInside(const Point& p, float e) const {
        return p.x > min.x - e && p.x < max.x + e && p.y > min.y - e && p.y < max.y + e &&
               p.z > min.z - e && p.z < max.z + e;
    }

    // 0 inside and on the boundary, else the distance to the nearest point of the box.
    float GetDistance(const Point& p) const;

    float GetDiagonalLength() const { return Length(max - min); }

    // An upper bound on the distance from any point of this box to the nearest point of other.
    float GetMaxMinDistance(const PointBox& other) const;
};

} // namespace Vorel
