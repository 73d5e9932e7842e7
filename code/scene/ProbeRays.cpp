/*
 * Builds shadow and occlusion rays by setting the far limit, then raising the near one to clear
 * the surface at the origin; shadow rays also report how far their offset rays' hits lie from
 * their own.
 */
#include "scene/ProbeRays.h"

#include <cfloat>

namespace Vorel {

ShadowRay::ShadowRay(const Point& origin, const Vector& direction, const Normal& normal,
                     const Primitive* originPrimitive)
    : ShadowRay(origin, direction, normal, FLT_MAX, originPrimitive) {}

ShadowRay::ShadowRay(const Point& origin, const Vector& direction, const Normal& normal,
                     float distance, const Primitive* originPrimitive)
    : ProbeRay(origin, direction, originPrimitive),
      differentials(BasicRay(origin, direction), BasicRay(origin, direction)) {
    farDistance = distance;
    SetDirectionAndExitSide(direction, normal, false);
}

// Both hits must belong to the same primitive; EndsAtHit refreshes the differentials only after a
// hit has failed to block the ray.
Point2 ShadowRay::GetDiffXBaryDelta() const {
    return Point2(differentials.xHitST.x - hitST.x, differentials.xHitST.y - hitST.y);
}

Point2 ShadowRay::GetDiffYBaryDelta() const {
    return Point2(differentials.yHitST.x - hitST.x, differentials.yHitST.y - hitST.y);
}

OcclusionRay::OcclusionRay(const Point& origin, const Normal& normal, const Vector& direction,
                           float maxDistance, const Primitive* originPrimitive)
    : ProbeRay(origin, direction, originPrimitive) {
    // A continuation passes what is left: 10 with a hit at 4 gives 6.
    farDistance = maxDistance;
    SetDirectionAndExitSide(direction, normal, false);
}

} // namespace Vorel
