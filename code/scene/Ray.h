#pragma once

#include "core/Transform.h"
#include "core/Vector.h"
#include "core/Vector2.h"
#include "scene/Shader.h"

#include <cstdint>
#include <limits>

namespace Vorel {

class Context;
class Primitive;

// A line. Moving it into a local space does not renormalise the direction, so a ray parameter
// means the same point in every space.
class BasicRay {
public:
    BasicRay() = default;
    BasicRay(const Point& originPoint, const Vector& directionVector)
        : origin(originPoint), direction(directionVector) {}

    virtual BasicRay& operator/=(const Transform& t) {
        origin /= t;
        direction /= t;
        return *this;
    }

    Point origin;
    Vector direction;
};

// The nearest single-precision float to 1e-5 (0x3727C5AC): the least ray parameter a new ray
// accepts, and the per-unit-of-distance margin that keeps a ray off the surface it leaves.
constexpr float RayEpsilon = 1e-5f;

// The unit of tracing work. Intersection fills the hit fields; each kind's Evaluate decides what
// a hit or a miss means.
class Ray : public BasicRay {
public:
    Ray(const Point& originPoint, const Vector& directionVector,
        const Primitive* originPrimitiveOfRay)
        : BasicRay(originPoint, directionVector), originPrimitive(originPrimitiveOfRay) {}
    Ray(const Ray&) = default;
    Ray& operator=(const Ray&) = default;
    virtual ~Ray() = default;

    virtual bool IsProbeRay() const = 0;
    virtual bool IsPrimaryEyeRay() const { return false; }
    virtual bool IsTransmissionRay() const { return false; }
    virtual bool IsShadowRay() const { return false; }
    virtual bool IsPhotonRay() const { return false; }
    virtual WorldSpaceSample* Evaluate(Context& context) = 0;
    // Evaluates with a fresh default context; kinds bring it back into scope with a using.
    WorldSpaceSample* Evaluate();
    virtual Point2 GetDiffXBaryDelta() const { return Point2(0.001f, 0.001f); }
    virtual Point2 GetDiffYBaryDelta() const { return Point2(0.001f, 0.001f); }

    void SetIntersection(const Primitive* primitive, float distance, const Point2& st) {
        hitPrimitive = primitive;
        hitDistance = distance;
        hitST = st;
    }

    // Stores sample in the slot resultSlot points to, deleting what the slot held. Only called
    // when resultSlot is set.
    void SetSample(WorldSpaceSample* sample, Context& context);

    // Traces the same line on past the current hit, by a margin that grows with the hit
    // point's distance from the world origin, and never again on the primitive it hit.
    void ResetForContinuation();

    // Raises nearDistance so that the ray clears the surface its origin lies on; never lowers it.
    void SetDirectionAndExitSide(const Vector& newDirection, const Normal& normal, bool exitSide);

    Shader::Sample* parentSample = nullptr;
    WorldSpaceSample** resultSlot = nullptr;
    const Primitive* originPrimitive;
    const Primitive* hitPrimitive = nullptr;
    Point2 hitST;
    float tMin = RayEpsilon;
    float tMax = std::numeric_limits<float>::infinity();
    float nearDistance = RayEpsilon;
    float farDistance = std::numeric_limits<float>::infinity();
    float hitDistance = std::numeric_limits<float>::infinity();
    std::uint8_t level = 0;

protected:
    void RaiseNearDistanceForOrigin();
};

} // namespace Vorel
