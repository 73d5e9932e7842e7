#include "scene/RayQuad.h"

#include "core/Transform.h"
#include "scene/ProbeRays.h"

namespace Vorel {

namespace {
constexpr std::uint32_t AllOnes = 0xFFFFFFFF;
} // namespace

RayQuad::RayQuad(Ray* ray0, Ray* ray1, Ray* ray2, Ray* ray3, bool raysShareOrigin)
    : rays{ray0, ray1, ray2, ray3}, commonOrigin(raysShareOrigin) {
    UpdateFromRays();
}

RayQuad::RayQuad(Ray* const (&fourRays)[4], bool raysShareOrigin)
    : RayQuad(fourRays[0], fourRays[1], fourRays[2], fourRays[3], raysShareOrigin) {}

RayQuad::RayQuad(bool raysShareOrigin) : rays{}, commonOrigin(raysShareOrigin) {}

void RayQuad::UpdateFromRays() {
    for (int lane = 0; lane < 4; ++lane) {
        const Ray& ray = *rays[lane];
        SetRayRows(lane, ray, ray.direction, ray.farDistance);
        const bool isShadow = ray.IsShadowRay();
        facingSign[lane] = isShadow ? -1.0f : 1.0f;
        bothSidesMask[lane] =
            isShadow && static_cast<const ShadowRay&>(ray).hitsBothSides ? AllOnes : 0;
        const ProbeRay* probe = ray.IsProbeRay() ? static_cast<const ProbeRay*>(&ray) : nullptr;
        mayStopMask[lane] = probe && !probe->lightBehind ? AllOnes : 0;
        stoppedMask[lane] = probe && probe->blocked ? AllOnes : 0;
    }
    UpdateInverseDirections();
}

void RayQuad::SetRayRows(int lane, const Ray& ray, const Vector& direction, float far) {
    originX[lane] = ray.origin.x;
    originY[lane] = ray.origin.y;
    originZ[lane] = ray.origin.z;
    directionX[lane] = direction.x;
    directionY[lane] = direction.y;
    directionZ[lane] = direction.z;
    tMin[lane] = ray.tMin;
    tMax[lane] = ray.tMax;
    nearDistance[lane] = ray.nearDistance;
    farDistance[lane] = far;
    hitDistance[lane] = ray.hitDistance;
    hitS[lane] = ray.hitST.x;
    hitT[lane] = ray.hitST.y;
    originPrimitives[lane] = ray.originPrimitive;
    hitPrimitives[lane] = ray.hitPrimitive;
}

// Exact reciprocals rather than a refined estimate: the estimate of 1/-0 is -infinity, and one
// Newton step on it gives NaN. Adding +0 first turns -0 into +0, so a zero component of either
// sign gives +infinity, as in the single-ray slab test.
void RayQuad::UpdateInverseDirections() {
    const Float4 one(1.0f);
    const Float4 zero;
    (one / (Float4::Load(directionX) + zero)).Store(inverseDirectionX);
    (one / (Float4::Load(directionY) + zero)).Store(inverseDirectionY);
    (one / (Float4::Load(directionZ) + zero)).Store(inverseDirectionZ);
}

void RayQuad::SetShadowLane(int lane, const ShadowRay& started, const Vector& direction,
                            float far, bool lightBehind) {
    SetRayRows(lane, started, direction, far);
    facingSign[lane] = -1.0f;
    bothSidesMask[lane] = started.hitsBothSides ? AllOnes : 0;
    mayStopMask[lane] = !lightBehind ? AllOnes : 0;
    stoppedMask[lane] = started.blocked ? AllOnes : 0;
}

void RayQuad::UpdateToRays() const {
    for (int lane = 0; lane < 4; ++lane)
        UpdateToRay(lane, *rays[lane]);
}

void RayQuad::UpdateToRay(int lane, Ray& ray) const {
    ray.origin = Point(originX[lane], originY[lane], originZ[lane]);
    ray.direction = Vector(directionX[lane], directionY[lane], directionZ[lane]);
    ray.tMin = tMin[lane];
    ray.tMax = tMax[lane];
    ray.nearDistance = nearDistance[lane];
    ray.farDistance = farDistance[lane];
    ray.SetIntersection(hitPrimitives[lane], hitDistance[lane], Point2(hitS[lane], hitT[lane]));
    if (stoppedMask[lane] && ray.IsProbeRay())
        static_cast<ProbeRay&>(ray).blocked = true;
}

void RayQuad::UpdateIntersections(const Primitive* primitive, Float4 distances, Float4 s, Float4 t,
                                  Float4 mask) {
    const int lanes = SignMask(mask);
    if (!lanes)
        return;
    const Float4 take = SpreadSign(mask);
    Select(take, distances, Float4::Load(hitDistance)).Store(hitDistance);
    Select(take, s, Float4::Load(hitS)).Store(hitS);
    Select(take, t, Float4::Load(hitT)).Store(hitT);
    for (int lane = 0; lane < 4; ++lane)
        if (lanes & (1 << lane))
            hitPrimitives[lane] = primitive;
}

void RayQuad::Clip(Float4 lower, Float4 upper) {
    Max(Float4::Load(tMin), lower).Store(tMin);
    Min(Float4::Load(tMax), upper).Store(tMax);
}

int RayQuad::GetNoActiveRays() const {
    const Float4 live =
        AndNot(Float4::Load(tMin) <= Float4::Load(tMax), Float4::LoadMask(stoppedMask));
    const int lanes = SignMask(live);
    return (lanes & 1) + ((lanes >> 1) & 1) + ((lanes >> 2) & 1) + ((lanes >> 3) & 1);
}

// Row by row with the scalar transform's order of operations (x * m0 + y * m3 + z * m6, then the
// translation), so each lane gets the very floats Point / Transform gives. A transform that leaves
// every direction as it was (the identity, a translation) changes at most the sign of a zero, which
// the reciprocals' + 0 wipes out, so they are kept: three divisions per mesh a packet enters.
RayQuad& RayQuad::operator/=(const Transform& t) {
    const Matrix& m = t.GetInverseMatrix();
    const auto apply = [&m](Float4 x, Float4 y, Float4 z, int column) {
        return (x * Float4(m[column]) + y * Float4(m[3 + column])) + z * Float4(m[6 + column]);
    };
    const Float4 ox = Float4::Load(originX), oy = Float4::Load(originY),
                 oz = Float4::Load(originZ);
    (apply(ox, oy, oz, 0) + Float4(m[9])).Store(originX);
    (apply(ox, oy, oz, 1) + Float4(m[10])).Store(originY);
    (apply(ox, oy, oz, 2) + Float4(m[11])).Store(originZ);
    const Float4 dx = Float4::Load(directionX), dy = Float4::Load(directionY),
                 dz = Float4::Load(directionZ);
    const Float4 newX = apply(dx, dy, dz, 0), newY = apply(dx, dy, dz, 1),
                 newZ = apply(dx, dy, dz, 2);
    newX.Store(directionX);
    newY.Store(directionY);
    newZ.Store(directionZ);
    const Float4 unchanged = (newX == dx) & (newY == dy) & (newZ == dz);
    if (SignMask(unchanged) != 0xF)
        UpdateInverseDirections();
    return *this;
}

} // namespace Vorel
