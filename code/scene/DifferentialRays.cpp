/*
 * Finds where a hit's two offset rays meet the primitive, and carries those rays through
 * transforms.
 */
#include "scene/DifferentialRays.h"

#include "scene/Intersectable.h"
#include "scene/Primitive.h"

namespace Vorel {

void DifferentialRays::UpdateDifferentials(const Primitive& primitive) {
    const Transform& toWorld = primitive.GetIntersectable()->TransformToWorldSpace();
    // Copies are taken into the primitive's space for the test, which leaves the members
    // untouched.
    BasicRay x = xRay;
    BasicRay y = yRay;
    x /= toWorld;
    y /= toWorld;
    xHitST = primitive.IntersectDifferential(x);
    yHitST = primitive.IntersectDifferential(y);
}

DifferentialRays& DifferentialRays::operator*=(const Transform& t) {
    for (BasicRay* ray : {&xRay, &yRay}) {
        ray->origin *= t;
        ray->direction *= t;
    }
    return *this;
}

} // namespace Vorel
