#pragma once

#include "core/Vector2.h"
#include "scene/Ray.h"

namespace Vorel {

class Primitive;
class Transform;

// Two rays offset by one pixel step in image x and y, and where each meets the plane of the
// current hit: how fast the footprint of a path grows, for texture filtering and GI radii.
class DifferentialRays {
public:
    DifferentialRays() = default;
    DifferentialRays(const BasicRay& x, const BasicRay& y) : xRay(x), yRay(y) {}

    // The hit coordinates for a new hit primitive; the offset rays stay in world space.
    void UpdateDifferentials(const Primitive& primitive);
    DifferentialRays& operator*=(const Transform& t);

    Point2 xHitST;
    Point2 yHitST;
    BasicRay xRay;
    BasicRay yRay;
};

} // namespace Vorel
