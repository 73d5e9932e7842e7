/*
 * Builds the rays that leave a shaded hit, mirrored or refracted, each with two offset rays for
 * one pixel step along image x and y. The barycentric deltas between the main hit and the offset
 * hits become world-space changes of position and normal; together with the change of the parent's
 * direction they give the child's offsets. The parent must therefore hold a hit and have xHitST
 * and yHitST filled before a child is constructed from it.
 */
#include "scene/EyeRays.h"

#include "scene/Intersectable.h"
#include "scene/Material.h"
#include "scene/Primitive.h"

#include <cmath>
#include <limits>
#include <utility>

namespace Vorel {

namespace {

Point HitPoint(const Ray& ray) {
    return ray.origin + ray.direction * ray.hitDistance;
}

const Transform& HitToWorld(const Ray& ray) {
    return ray.hitPrimitive->GetIntersectable()->TransformToWorldSpace();
}

// The first barycentric coordinate weighs edge 0 and the second edge 1: a delta of (0.1, 0.2)
// gives 0.1 of edge 0 plus 0.2 of edge 1, still in object space until the transform is applied.
Vector Footprint(const Ray& ray, const Point2& baryDelta) {
    const Primitive& hit = *ray.hitPrimitive;
    const Vector local = hit.GetEdge(0) * baryDelta.x + hit.GetEdge(1) * baryDelta.y;
    return local * HitToWorld(ray);
}

// A child ray starts on the parent's hit, never hits that primitive again, and keeps clear of it
// by a margin that grows with the distance from the world origin.
void StartAtParentHit(Ray& child, const Vector& direction) {
    child.SetDirectionAndExitSide(direction, Normal(), false);
}

// Per image axis: the change of the incoming direction, of the shading normal, and of their dot
// product (Igehy, "Tracing ray differentials", 1999).
struct AxisChange {
    Point offsetOrigin;
    Vector dD;
    Vector dN;
    float dDN;
};

AxisChange ChangeAlong(const Point& origin, const Vector& dP, const BasicRay& parentOffset,
                       const Vector& D, const Vector& N, const Vector& dN) {
    AxisChange change;
    change.offsetOrigin = origin + dP;
    change.dD = parentOffset.direction - D;
    change.dN = dN;
    // The product rule for D.N: both the direction and the normal change over one pixel step.
    change.dDN = Dot(change.dD, N) + Dot(D, dN);
    return change;
}

// Mirrors D about the shading normal S, whose sign does not matter because it enters twice. G is
// first turned against D, so that a negative R.G means the mirrored ray would enter the surface;
// then G serves as the mirror normal instead. With D = (0.8, 0, -0.6), G = (0, 0, 1) and S = (0.8,
// 0, 0.6), the first R is (0.352, 0, -0.936), and the second is (0.8, 0, 0.6).
Vector MirrorDirection(const Vector& D, const Vector& S, Vector G) {
    if (Dot(D, G) > 0.0f)
        G = -G;
    Vector R = D - S * (2.0f * Dot(D, S));
    if (Dot(R, G) < 0.0f)
        R = D - G * (2.0f * Dot(D, G));
    return Normalize(R);
}

struct NormalChanges {
    Vector x;
    Vector y;
};

NormalChanges FromParent(const EyeRay& parent) {
    Normal dNdX, dNdY;
    parent.GetdNdXdY(dNdX, dNdY);
    return {AsVector(dNdX), AsVector(dNdY)};
}

// Plain differences over one pixel step, the same measure FromParent yields, so the Init functions
// treat both sources alike.
NormalChanges FromOffsetNormals(const Normal& S, const Normal& atX, const Normal& atY) {
    return {AsVector(atX - S), AsVector(atY - S)};
}

void InitReflection(ReflectionRay& ray, const EyeRay& parent, const Normal& shading,
                    const NormalChanges& dN, const Normal& geometric) {
    const Vector D = parent.direction;
    const Vector N = AsVector(shading);
    const Vector R = MirrorDirection(D, N, AsVector(geometric));
    StartAtParentHit(ray, R);
    const Material* material = parent.hitPrimitive->GetMaterial();
    // The material that was hit limits how far its reflections reach; a hit without material sets
    // no limit.
    ray.farDistance =
        material ? material->GetMaxRayDistance() : std::numeric_limits<float>::infinity();

    const float DN = Dot(D, N);
    // Reads ray.origin, so it has to follow StartAtParentHit.
    const AxisChange x =
        ChangeAlong(ray.origin, parent.GetdPdX(), parent.differentials.xRay, D, N, dN.x);
    const AxisChange y =
        ChangeAlong(ray.origin, parent.GetdPdY(), parent.differentials.yRay, D, N, dN.y);
    for (const auto& [change, offset] :
         {std::pair{x, &ray.differentials.xRay}, std::pair{y, &ray.differentials.yRay}}) {
        offset->origin = change.offsetOrigin;
        // The derivative of R = D - 2(D.N)N. The sum is left unnormalized; a further bounce again
        // takes its difference from the main direction.
        offset->direction = R + change.dD - (change.dN * DN + N * change.dDN) * 2.0f;
    }
}

void InitTransmission(TransmissionRay& ray, const EyeRay& parent, const Normal& shading,
                      const NormalChanges& dN, float eta) {
    const Vector D = parent.direction;
    const Vector N = AsVector(shading);
    const float h = Dot(D, N);
    // The squared cosine of the refracted angle by Snell's law. It falls to 0 at the critical
    // angle and is negative beyond it, where the square root below has no real value.
    const float k = 1.0f - eta * eta * (1.0f - h * h);
    // N must face the incoming side, making h negative. With eta = 1 the square root is then -h
    // and T is D, unbent; a positive h would give the mirror direction instead.
    const Vector T = Normalize(D * eta - N * (eta * h + std::sqrt(k)));
    StartAtParentHit(ray, T);

    const float TN = Dot(T, N);
    // T equals eta * D - mu * N, and m is the derivative of mu by D.N. For eta = 1, T.N equals h,
    // so mu and m are both 0 and the offset direction is just T plus the parent's change.
    const float mu = eta * h - TN;
    const float m = eta - eta * eta * h / TN;
    const AxisChange x =
        ChangeAlong(ray.origin, parent.GetdPdX(), parent.differentials.xRay, D, N, dN.x);
    const AxisChange y =
        ChangeAlong(ray.origin, parent.GetdPdY(), parent.differentials.yRay, D, N, dN.y);
    for (const auto& [change, offset] :
         {std::pair{x, &ray.differentials.xRay}, std::pair{y, &ray.differentials.yRay}}) {
        const float dMu = m * change.dDN;
        offset->origin = change.offsetOrigin;
        offset->direction = T + change.dD * eta - (change.dN * mu + N * dMu);
    }
}

} // namespace

Point2 EyeRay::GetDiffXBaryDelta() const {
    return Point2(differentials.xHitST.x - hitST.x, differentials.xHitST.y - hitST.y);
}

Point2 EyeRay::GetDiffYBaryDelta() const {
    return Point2(differentials.yHitST.x - hitST.x, differentials.yHitST.y - hitST.y);
}

Vector EyeRay::GetdPdX() const {
    return Footprint(*this, GetDiffXBaryDelta());
}

Vector EyeRay::GetdPdY() const {
    return Footprint(*this, GetDiffYBaryDelta());
}

void EyeRay::GetdNdXdY(Normal& dNdX, Normal& dNdY) const {
    const Transform& toWorld = HitToWorld(*this);
    // Wrapped in Normal so that the transform acts on it as a normal, not as a direction.
    const Normal dNdS = Normal(hitPrimitive->GetdNdS()) * toWorld;
    const Normal dNdT = Normal(hitPrimitive->GetdNdT()) * toWorld;
    const Point2 dx = GetDiffXBaryDelta();
    const Point2 dy = GetDiffYBaryDelta();
    // The chain rule: the change per barycentric unit times the barycentric change per pixel step.
    dNdX = dNdS * dx.x + dNdT * dx.y;
    dNdY = dNdS * dy.x + dNdT * dy.y;
}

// The parent's direction only fills the base class until InitReflection computes the mirrored one;
// passing the hit primitive as origin keeps the ray from hitting it again.
ReflectionRay::ReflectionRay(const EyeRay& parent, Normal shadingNormal, Normal shadingNormalAtX,
                             Normal shadingNormalAtY, Normal geometricNormal,
                             WorldSpaceSample** backgroundSampleSlot)
    : EyeRay(HitPoint(parent), parent.direction, parent.hitPrimitive),
      backgroundSlot(backgroundSampleSlot) {
    InitReflection(*this, parent, shadingNormal,
                   FromOffsetNormals(shadingNormal, shadingNormalAtX, shadingNormalAtY),
                   geometricNormal);
}

ReflectionRay::ReflectionRay(const EyeRay& parent, Normal shadingNormal, Normal geometricNormal,
                             WorldSpaceSample** backgroundSampleSlot)
    : EyeRay(HitPoint(parent), parent.direction, parent.hitPrimitive),
      backgroundSlot(backgroundSampleSlot) {
    InitReflection(*this, parent, shadingNormal, FromParent(parent), geometricNormal);
}

TransmissionRay::TransmissionRay(const EyeRay& parent, Normal shadingNormal,
                                 Normal shadingNormalAtX, Normal shadingNormalAtY, Normal,
                                 float eta)
    : EyeRay(HitPoint(parent), parent.direction, parent.hitPrimitive) {
    InitTransmission(*this, parent, shadingNormal,
                     FromOffsetNormals(shadingNormal, shadingNormalAtX, shadingNormalAtY), eta);
}

TransmissionRay::TransmissionRay(const EyeRay& parent, Normal shadingNormal, Normal, float eta)
    : EyeRay(HitPoint(parent), parent.direction, parent.hitPrimitive) {
    InitTransmission(*this, parent, shadingNormal, FromParent(parent), eta);
}

} // namespace Vorel
