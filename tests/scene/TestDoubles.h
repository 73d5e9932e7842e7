#pragma once

// Ray kinds are evaluated by the tracing context; these doubles give them an Evaluate that does
// nothing so that the kinds can be built and intersected here.

#include "scene/EyeRays.h"
#include "scene/Intersectable.h"
#include "scene/PhotonRay.h"
#include "scene/Primitive.h"
#include "scene/ProbeRays.h"

namespace KorvaneTest {

template <class Kind> class Traced final : public Kind {
public:
    using Kind::Kind;
    Vorel::WorldSpaceSample* Evaluate(Vorel::Context&) override { return nullptr; }
};

using TestEyeRay = Traced<Vorel::EyeRay>;
using TestShadowRay = Traced<Vorel::ShadowRay>;
using TestOcclusionRay = Traced<Vorel::OcclusionRay>;
using TestPhotonRay = Traced<Vorel::PhotonRay>;
using TestReflectionRay = Traced<Vorel::ReflectionRay>;
using TestTransmissionRay = Traced<Vorel::TransmissionRay>;

// An intersectable that only carries a transform, for primitives that need a world space.
class PlacedObject final : public Vorel::Intersectable {
public:
    explicit PlacedObject(const Vorel::Transform& toWorld) : toWorld_(toWorld) {}
    bool Intersect(Vorel::Ray&) const override { return false; }
    Vorel::Float4 Intersect(Vorel::RayQuad&) const override { return Vorel::Float4(); }
    Vorel::BoundingBox GetBoundingBox() const override { return Vorel::BoundingBox(); }
    const Vorel::Transform& TransformToWorldSpace() const override { return toWorld_; }

private:
    Vorel::Transform toWorld_;
};

// A flat parametrised patch p = s * edge0 + t * edge1 in z = 0 of its object, with a shading
// normal that changes by dNdS and dNdT per unit of s and t.
class FlatPatch final : public Vorel::Primitive {
public:
    FlatPatch(const Vorel::Intersectable* owner, Vorel::Vector e0, Vorel::Vector e1)
        : owner_(owner), edge0_(e0), edge1_(e1) {}
    Vorel::Material* PrivateGetMaterial() const override { return material; }
    const Vorel::Intersectable* GetIntersectable() const override { return owner_; }
    Vorel::Point GetPosition(const Vorel::Point2& st) const override {
        return Vorel::AsPoint(edge0_ * st.x + edge1_ * st.y);
    }
    Vorel::Normal GetNormal(const Vorel::Point2&) const override { return {0, 0, 1}; }
    Vorel::Normal GetGeometricNormal() const override { return {0, 0, 1}; }
    Vorel::Coord GetUV(const Vorel::Point2& st, unsigned) const override { return {st.x, st.y, 0}; }
    Vorel::Coord GetProjectedUVW(const Vorel::Point2& st, unsigned) const override {
        return {st.x, st.y, 0};
    }
    Vorel::Vector GetTangentU(const Vorel::Point2&, unsigned) const override { return edge0_; }
    Vorel::Vector GetTangent(const Vorel::Point2&, unsigned) const override { return edge0_; }
    Vorel::Coord GetdUVWdS(int) const override { return {1, 0, 0}; }
    Vorel::Coord GetdUVWdT(int) const override { return {0, 1, 0}; }
    Vorel::Vector GetdPdS() const override { return edge0_; }
    Vorel::Vector GetdPdT() const override { return edge1_; }
    Vorel::Vector GetdNdS() const override { return dNdS; }
    Vorel::Vector GetdNdT() const override { return dNdT; }
    const Vorel::Vector& GetEdge(int i) const override { return i == 0 ? edge0_ : edge1_; }
    Vorel::BoundingBox GetParentBoundingBox() const override { return Vorel::BoundingBox(); }
    // Solves o + dir * x in z = 0 for (s, t), with edge0 and edge1 along the x and y axes.
    Vorel::Point2 IntersectDifferential(const Vorel::BasicRay& ray) const override {
        const float x = -ray.origin.z / ray.direction.z;
        const Vorel::Point p = ray.origin + ray.direction * x;
        return {p.x / edge0_.x, p.y / edge1_.y};
    }

    Vorel::Material* material = nullptr;
    Vorel::Vector dNdS;
    Vorel::Vector dNdT;

private:
    const Vorel::Intersectable* owner_;
    Vorel::Vector edge0_;
    Vorel::Vector edge1_;
};

} // namespace KorvaneTest
