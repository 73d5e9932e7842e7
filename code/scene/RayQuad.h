#pragma once

#include "core/Float4.h"
#include "core/Vector.h"

#include <cstddef>
#include <cstdint>

namespace Vorel {

class Primitive;
class Ray;
class ShadowRay;
class Transform;

// Four rays in structure-of-arrays form for the packet intersection routines. Every row is one
// SSE register; masks are all ones or 0 per lane. The packet points at four rays that outlive
// it: it reads them when made and writes the hits back with UpdateToRays.
struct RayQuad {
    RayQuad(Ray* ray0, Ray* ray1, Ray* ray2, Ray* ray3, bool raysShareOrigin);
    RayQuad(Ray* const (&fourRays)[4], bool raysShareOrigin);
    // Without rays: the maker sets every lane with SetShadowLane, then calls
    // UpdateInverseDirections, and reads the hits from the rows itself.
    explicit RayQuad(bool raysShareOrigin);

    void UpdateFromRays();
    void UpdateToRays() const;
    // What UpdateToRays writes into the ray of one lane, for a ray the packet was not made from.
    void UpdateToRay(int lane, Ray& ray) const;
    // The lane UpdateFromRays would read from a copy of started aimed along direction as far as
    // farDistance, with lightBehind as given, without making that ray: a sized light's
    // positions share everything else (CornellBench).
    void SetShadowLane(int lane, const ShadowRay& started, const Vector& direction,
                       float farDistance, bool lightBehind);
    // After the directions are set by hand.
    void UpdateInverseDirections();
    // The rows a lane takes from a ray, but for its direction and far distance.
    void SetRayRows(int lane, const Ray& ray, const Vector& direction, float far);
    // Records a hit on primitive in the lanes whose mask sign bit is set.
    void UpdateIntersections(const Primitive* primitive, Float4 distances, Float4 s, Float4 t,
                             Float4 mask);
    void Clip(Float4 lower, Float4 upper);
    int GetNoActiveRays() const;
    // Inline: the packet triangle test asks it of every triangle that a lane crosses.
    Float4 AreOriginatedFrom(const Primitive* primitive) const {
        alignas(16) std::uint32_t mask[4];
        for (int lane = 0; lane < 4; ++lane)
            mask[lane] = originPrimitives[lane] == primitive ? 0xFFFFFFFFu : 0u;
        return Float4::LoadMask(mask);
    }
    RayQuad& operator/=(const Transform& t);

    alignas(16) float originX[4];
    alignas(16) float originY[4];
    alignas(16) float originZ[4];
    alignas(16) float directionX[4];
    alignas(16) float directionY[4];
    alignas(16) float directionZ[4];
    alignas(16) float inverseDirectionX[4];
    alignas(16) float inverseDirectionY[4];
    alignas(16) float inverseDirectionZ[4];
    alignas(16) float tMin[4];
    alignas(16) float tMax[4];
    alignas(16) float nearDistance[4];
    alignas(16) float farDistance[4];
    alignas(16) float hitDistance[4];
    alignas(16) float hitS[4];
    alignas(16) float hitT[4];
    // -1 for a shadow ray, +1 otherwise: the packet triangle test multiplies its facing term by it.
    alignas(16) float facingSign[4];
    alignas(16) std::uint32_t bothSidesMask[4];
    alignas(16) std::uint32_t mayStopMask[4];
    alignas(16) std::uint32_t stoppedMask[4];
    const Primitive* originPrimitives[4];
    const Primitive* hitPrimitives[4];
    Ray* rays[4];
    // The maker vouches that the four rays start at one point, so a kd-tree may traverse them
    // as one packet without checking that their direction signs agree.
    bool commonOrigin;
};

static_assert(alignof(RayQuad) == 16, "packet rows must load as aligned SSE registers");
static_assert(offsetof(RayQuad, stoppedMask) == 19 * 16, "packet rows must be contiguous");

} // namespace Vorel
