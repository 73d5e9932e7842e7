/*
 * Replaces stored samples and sets the near limits that keep a ray off the surface it leaves.
 */
#include "scene/Ray.h"

#include "scene/Context.h"
#include "scene/ShaderSample.h"

namespace Vorel {

WorldSpaceSample* Ray::Evaluate() {
    Context context;
    return Evaluate(context);
}

void Ray::SetSample(WorldSpaceSample* sample, Context& context) {
    if (*resultSlot)
        (*resultSlot)->Delete(context);
    *resultSlot = sample;
}

void Ray::ResetForContinuation() {
    const Point hitPoint = origin + direction * hitDistance;
    // The origin stays put, so this must pass the old hit: distance 50, 1000 units from the world
    // origin, gives about 50.01.
    nearDistance = RayEpsilon * Length(AsVector(hitPoint)) + hitDistance + RayEpsilon;
    originPrimitive = hitPrimitive;
    hitPrimitive = nullptr;
    hitDistance = std::numeric_limits<float>::infinity();
    hitST = Point2(0, 0);
    parentSample = nullptr;
    resultSlot = nullptr;
}

void Ray::SetDirectionAndExitSide(const Vector& newDirection, const Normal&, bool) {
    direction = newDirection;
    RaiseNearDistanceForOrigin();
}

void Ray::RaiseNearDistanceForOrigin() {
    // Exceeds the default only beyond one unit from the world origin: 500 units give 0.005.
    const float margin = RayEpsilon * Length(AsVector(origin));
    if (margin > nearDistance)
        nearDistance = margin;
}

} // namespace Vorel
