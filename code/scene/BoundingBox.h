#pragma once

#include "core/Float4.h"
#include "core/Vector.h"
#include "scene/BoundingVolume.h"
#include "scene/Ray.h"
#include "scene/RayQuad.h"

#include <cfloat>
#include <limits>

namespace Vorel {

class Transform;

// Axis-aligned box. Empty is min = +FLT_MAX, max = -FLT_MAX (finite, so that growing it with +=
// needs no special case); a box is valid when max >= min on every axis, which a NaN fails.
class BoundingBox : public BoundingVolume {
public:
    BoundingBox() { Reset(); }
    BoundingBox(const Point& minCorner, const Point& maxCorner) : min(minCorner), max(maxCorner) {}

    void Reset() {
        min = Point(FLT_MAX, FLT_MAX, FLT_MAX);
        max = Point(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    }
    bool IsValid() const { return max.x >= min.x && max.y >= min.y && max.z >= min.z; }

    BoundingBox& operator+=(const BoundingBox& b);
    BoundingBox& operator+=(const Point& p);
    BoundingBox operator*(const Transform& t) const;
    BoundingBox& operator*=(const Transform& t) { return *this = *this * t; }
    bool operator==(const BoundingBox& b) const {
        return min.x == b.min.x && min.y == b.min.y && min.z == b.min.z && max.x == b.max.x &&
               max.y == b.max.y && max.z == b.max.z;
    }
    bool operator!=(const BoundingBox& b) const { return !(*this == b); }
    BoundingBox Clip(const BoundingBox& b) const;

    // Narrow the working interval to the box; tMin > tMax afterwards means a miss.
    void Intersect(Ray& ray) const override;
    void Intersect(RayQuad& packet) const override;
    // The same, from reciprocals 1 / d the caller has taken anyway (a kd-tree walk): three
    // divisions fewer per tree a ray enters.
    void Intersect(Ray& ray, const float* inverse) const;

    Point min;
    Point max;
};

inline void BoundingBox::Intersect(Ray& ray) const {
    const float inverse[3] = {1.0f / ray.direction.x, 1.0f / ray.direction.y,
                              1.0f / ray.direction.z};
    Intersect(ray, inverse);
}

// Slab test after Kay and Kajiya. A zero direction component (either sign) gives r = +infinity;
// then a NaN candidate (0 * infinity, origin on a face) fails both strict comparisons and leaves
// the interval alone, so the origin counts as inside that slab.
inline void BoundingBox::Intersect(Ray& ray, const float* inverse) const {
    ray.tMin = ray.nearDistance;
    ray.tMax = ray.hitDistance;
    for (int axis = 0; axis < 3; ++axis) {
        const float d = ray.direction[axis];
        const float r = d == 0.0f ? std::numeric_limits<float>::infinity() : inverse[axis];
        const float o = ray.origin[axis];
        const bool negative = d < 0.0f;
        const float tEntry = ((negative ? max[axis] : min[axis]) - o) * r;
        const float tExit = ((negative ? min[axis] : max[axis]) - o) * r;
        if (tEntry > ray.tMin)
            ray.tMin = tEntry;
        if (tExit < ray.tMax)
            ray.tMax = tExit;
        if (axis < 2 && ray.tMin > ray.tMax)
            return;
    }
}

// Branch-free per lane with the packet's reciprocals; Min and Max hand back the limit for a NaN.
inline void BoundingBox::Intersect(RayQuad& packet) const {
    const Float4 nearDistance = Float4::Load(packet.nearDistance);
    const Float4 hitDistance = Float4::Load(packet.hitDistance);
    const float* origins[3] = {packet.originX, packet.originY, packet.originZ};
    const float* inverses[3] = {packet.inverseDirectionX, packet.inverseDirectionY,
                                packet.inverseDirectionZ};
    Float4 tMin, tMax;
    for (int axis = 0; axis < 3; ++axis) {
        const Float4 o = Float4::Load(origins[axis]);
        const Float4 rd = Float4::Load(inverses[axis]);
        const Float4 t1 = (Float4(min[axis]) - o) * rd;
        const Float4 t2 = (Float4(max[axis]) - o) * rd;
        const Float4 enter = Min(Max(t1, nearDistance), Max(t2, nearDistance));
        const Float4 leave = Max(Min(t1, hitDistance), Min(t2, hitDistance));
        tMin = axis == 0 ? enter : Max(tMin, enter);
        tMax = axis == 0 ? leave : Min(tMax, leave);
    }
    tMin.Store(packet.tMin);
    tMax.Store(packet.tMax);
}

} // namespace Vorel
