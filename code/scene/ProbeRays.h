#pragma once

#include "scene/DifferentialRays.h"
#include "scene/Ray.h"

namespace Vorel {

// A ray that only asks whether something is in the way (shadow and occlusion rays).
class ProbeRay : public Ray {
public:
    using Ray::Ray;
    bool IsProbeRay() const override { return true; }

    // Set by intersection on a hit that stops probe rays; such a ray may end its traversal.
    bool blocked = false;
    // Set by the light when the ray leaves the side opposite the shading normal: never blocked,
    // it keeps looking for the nearest hit and its material always decides.
    bool lightBehind = false;
};

class ShadowRay : public ProbeRay {
public:
    // farDistance is the largest finite float, so a hit at infinity is never accepted.
    ShadowRay(const Point& origin, const Vector& direction, const Normal& normal,
              const Primitive* originPrimitive);
    ShadowRay(const Point& origin, const Vector& direction, const Normal& normal, float distance,
              const Primitive* originPrimitive);

    bool IsShadowRay() const override { return true; }
    using Ray::Evaluate;
    // Surfaces without material are passed in a loop; a material that is not opaque decides.
    WorldSpaceSample* Evaluate(Context& context) override;
    // Starts anew at the hit point, keeping what is left of the distance to the light.
    ShadowRay GetContinuationRay() const;
    Point2 GetDiffXBaryDelta() const override;
    Point2 GetDiffYBaryDelta() const override;

    // Reverses the one-sided facing test of triangles to meet faces from either side.
    bool hitsBothSides = false;
    DifferentialRays differentials;

private:
    // Whether the ray ends at its hit (blocked there, or handed to the hit's material, whose
    // sample goes to result), rather than passing a surface without material.
    bool EndsAtHit(Context& context, WorldSpaceSample*& result);
};

class OcclusionRay : public ProbeRay {
public:
    OcclusionRay(const Point& origin, const Normal& normal, const Vector& direction,
                 float maxDistance, const Primitive* originPrimitive);

    using Ray::Evaluate;
    // Passes surfaces that are not opaque in a loop, so a long row of them cannot overflow the
    // stack; counts the ray in its parent sample when an opaque one stops it.
    WorldSpaceSample* Evaluate(Context& context) override;
    OcclusionRay GetContinuationRay() const;
};

} // namespace Vorel
