#pragma once

#include "core/Float4.h"
#include "core/Matrix.h"
#include "scene/Primitive.h"

namespace Vorel {

class Plane;
class Ray;
struct RayQuad;

// The one surface element of a plane n . p = d. Its (s, t) are coordinates in the frame of the
// tangent T, the bitangent B = n x T and n, so that a hit and GetPosition agree.
class PlanePrimitive final : public Primitive {
public:
    PlanePrimitive(const Plane* plane, const Normal& normal, float distance);

    bool Intersect(Ray& ray) const;
    Float4 Intersect(RayQuad& packet) const;
    // Whether probe rays stop here, from the material the plane shades with now.
    void UpdateOpaqueToShadows();
    bool IsOpaqueToShadows() const { return opaqueToShadows_; }

    // The distance along ray to the plane, without any test, and the (s, t) of a point on it.
    float DistanceAlong(const BasicRay& ray) const;
    Point2 PlaneCoordinates(const Point& p) const;

    Material* PrivateGetMaterial() const override;
    const Intersectable* GetIntersectable() const override;
    Point GetPosition(const Point2& st) const override;
    Normal GetNormal(const Point2& st) const override;
    Normal GetGeometricNormal() const override;
    Coord GetUV(const Point2& st, unsigned channel) const override;
    Coord GetProjectedUVW(const Point2& st, unsigned channel) const override;
    Vector GetTangentU(const Point2& st, unsigned channel) const override;
    Vector GetTangent(const Point2& st, unsigned channel) const override;
    Coord GetdUVWdS(int channel) const override;
    Coord GetdUVWdT(int channel) const override;
    Vector GetdPdS() const override;
    Vector GetdPdT() const override;
    Vector GetdNdS() const override;
    Vector GetdNdT() const override;
    const Vector& GetEdge(int i) const override;
    BoundingBox GetParentBoundingBox() const override;
    Point2 IntersectDifferential(const BasicRay& ray) const override;

    const Vector& GetTangentT() const { return tangent_; }
    const Vector& GetBitangent() const { return bitangent_; }

private:
    const Plane* plane_;
    Normal normal_;
    float distance_;
    Vector tangent_;
    Vector bitangent_;
    Matrix frame_;
    Matrix inverseFrame_;
    Point origin_;
    bool opaqueToShadows_ = false;
};

} // namespace Vorel
