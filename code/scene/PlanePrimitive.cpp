/*
 * Intersects single rays and packets of four with an infinite plane and answers the shading
 * queries about the hit. The constructor fixes a frame of tangent, bitangent and normal; a hit is
 * stored as a distance and its (s, t) in that frame, from which the position and texture
 * coordinates are later derived. The material is looked up through the owning plane, but its
 * shadow opacity is cached, so UpdateOpaqueToShadows must run again after a material change and
 * before rays are traced.
 */
#include "scene/PlanePrimitive.h"

#include "scene/Material.h"
#include "scene/Plane.h"
#include "scene/ProbeRays.h"
#include "scene/RayQuad.h"

#include <cfloat>
#include <cmath>

namespace Vorel {

namespace {

Vector TangentOf(const Vector& n) {
    Vector t = Cross(n, Vector(1, 0, 0));
    // A normal along the x axis makes the first cross product vanish, and normalising it would
    // give no direction. For n = (1, 0, 0) the y axis is used instead and the tangent is (0, 0,
    // 1).
    if (Length(t) < 1e-5f)
        t = Cross(n, Vector(0, 1, 0));
    return Normalize(t);
}

} // namespace

// Each initialiser builds on earlier ones, so the members must stay declared in this order. The
// normal must have unit length, or origin_ = n * d would not lie on the plane.
PlanePrimitive::PlanePrimitive(const Plane* plane, const Normal& normal, float distance)
    : plane_(plane), normal_(normal), distance_(distance), tangent_(TangentOf(AsVector(normal))),
      bitangent_(Cross(AsVector(normal), tangent_)),
      frame_(tangent_.x, tangent_.y, tangent_.z, bitangent_.x, bitangent_.y, bitangent_.z, normal.x,
             normal.y, normal.z, 0, 0, 0),
      inverseFrame_(!frame_), origin_(AsPoint(AsVector(normal) * distance)) {
    UpdateOpaqueToShadows();
}

void PlanePrimitive::UpdateOpaqueToShadows() {
    const Material* material = plane_->GetMaterial();
    // A plane without a material lets probe rays through.
    opaqueToShadows_ = material && material->IsOpaqueToShadows();
}

// Solves n . (o + x * dir) = d for x. With n = (0, 0, 1), d = 0, origin height 5 and direction (0,
// 0, -1), x = (0 - 5) / -1 = 5.
float PlanePrimitive::DistanceAlong(const BasicRay& ray) const {
    return (distance_ - Dot(normal_, AsVector(ray.origin))) / Dot(normal_, ray.direction);
}

// Only two components are computed: the third would be the height along n, the same for all points
// of the plane.
Point2 PlanePrimitive::PlaneCoordinates(const Point& p) const {
    const Matrix& m = inverseFrame_;
    return Point2(p.x * m[0] + p.y * m[3] + p.z * m[6] + m[9],
                  p.x * m[1] + p.y * m[4] + p.z * m[7] + m[10]);
}

// A parallel ray gives an infinite or NaN distance: NaN fails the first test, and an infinite
// one is taken as no hit rather than a hit at infinity.
bool PlanePrimitive::Intersect(Ray& ray) const {
    // Rounding could otherwise make a ray that starts on this plane hit it again.
    if (ray.originPrimitive == this)
        return false;
    const float x = DistanceAlong(ray);
    if (!(x > RayEpsilon) || std::isinf(x))
        return false;
    // The old distance counts only once something was hit; on a tie the earlier hit stays.
    if (ray.hitPrimitive && !(x < ray.hitDistance))
        return false;
    if (x < ray.nearDistance || x > ray.farDistance)
        return false;
    ray.SetIntersection(this, x, PlaneCoordinates(ray.origin + ray.direction * x));
    // The cast relies on IsProbeRay being true only for a ProbeRay. With lightBehind set the hit
    // is recorded but does not block.
    if (opaqueToShadows_ && ray.IsProbeRay()) {
        ProbeRay& probe = static_cast<ProbeRay&>(ray);
        if (!probe.lightBehind)
            probe.blocked = true;
    }
    return true;
}

Float4 PlanePrimitive::Intersect(RayQuad& packet) const {
    if (AnyLane(packet.AreOriginatedFrom(this)))
        return Float4();
    const Float4 ox = Float4::Load(packet.originX), oy = Float4::Load(packet.originY),
                 oz = Float4::Load(packet.originZ);
    const Float4 dx = Float4::Load(packet.directionX), dy = Float4::Load(packet.directionY),
                 dz = Float4::Load(packet.directionZ);
    const Float4 nx(normal_.x), ny(normal_.y), nz(normal_.z);
    const Float4 x =
        (Float4(distance_) - (nx * ox + ny * oy + nz * oz)) / (nx * dx + ny * dy + nz * dz);
    // Infinite distances need no test of their own here: plus infinity is never below hitDistance,
    // and minus infinity fails the epsilon test.
    const Float4 hit = (Float4::Load(packet.nearDistance) <= x) & (Float4(RayEpsilon) < x) &
                       (x < Float4::Load(packet.hitDistance)) &
                       (x <= Float4::Load(packet.farDistance));
    if (!AnyLane(hit))
        return Float4();
    const Float4 px = ox + dx * x, py = oy + dy * x, pz = oz + dz * x;
    const Matrix& m = inverseFrame_;
    const Float4 s = px * Float4(m[0]) + py * Float4(m[3]) + pz * Float4(m[6]) + Float4(m[9]);
    const Float4 t = px * Float4(m[1]) + py * Float4(m[4]) + pz * Float4(m[7]) + Float4(m[10]);
    packet.UpdateIntersections(this, x, s, t, hit);
    if (opaqueToShadows_) {
        // Lanes stopped by earlier geometry stay stopped; a new hit adds only lanes that
        // mayStopMask allows.
        const Float4 stopped =
            Float4::LoadMask(packet.stoppedMask) | (hit & Float4::LoadMask(packet.mayStopMask));
        stopped.StoreMask(packet.stoppedMask);
    }
    return hit;
}

Material* PlanePrimitive::PrivateGetMaterial() const {
    return plane_->GetMaterial();
}

const Intersectable* PlanePrimitive::GetIntersectable() const {
    return plane_;
}

// Reverses PlaneCoordinates: for n = (0, 0, 1) and d = 2, T = (0, 1, 0) and B = (-1, 0, 0), so (3,
// 4) gives (-4, 3, 2).
Point PlanePrimitive::GetPosition(const Point2& st) const {
    return origin_ + tangent_ * st.x + bitangent_ * st.y;
}

Normal PlanePrimitive::GetNormal(const Point2&) const {
    return normal_;
}

Normal PlanePrimitive::GetGeometricNormal() const {
    return normal_;
}

// Texture coordinates are the unbounded plane coordinates in scene units, whatever the channel.
Coord PlanePrimitive::GetUV(const Point2& st, unsigned) const {
    return Coord(st.x, st.y, 0);
}

Coord PlanePrimitive::GetProjectedUVW(const Point2& st, unsigned) const {
    return Coord(st.x, st.y, 0);
}

Vector PlanePrimitive::GetTangentU(const Point2&, unsigned) const {
    return tangent_;
}

Vector PlanePrimitive::GetTangent(const Point2& st, unsigned channel) const {
    return GetTangentU(st, channel);
}

Coord PlanePrimitive::GetdUVWdS(int) const {
    return Coord(0, 0, 0);
}

Coord PlanePrimitive::GetdUVWdT(int) const {
    return Coord(0, 0, 0);
}

Vector PlanePrimitive::GetdPdS() const {
    return Vector(0, 0, 0);
}

Vector PlanePrimitive::GetdPdT() const {
    return Vector(0, 0, 0);
}

Vector PlanePrimitive::GetdNdS() const {
    return Vector(0, 0, 0);
}

Vector PlanePrimitive::GetdNdT() const {
    return Vector(0, 0, 0);
}

const Vector& PlanePrimitive::GetEdge(int) const {
    return Vector::zeroVector;
}

BoundingBox PlanePrimitive::GetParentBoundingBox() const {
    return plane_->GetBoundingBox();
}

Point2 PlanePrimitive::IntersectDifferential(const BasicRay& ray) const {
    float x = DistanceAlong(ray);
    // A parallel ray must still give a usable point: infinity times a zero direction component
    // would be NaN, while FLT_MAX times zero is 0.
    if (!std::isfinite(x))
        x = std::signbit(x) ? -FLT_MAX : FLT_MAX;
    return PlaneCoordinates(ray.origin + ray.direction * x);
}

} // namespace Vorel
