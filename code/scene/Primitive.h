#pragma once

#include "core/Vector.h"
#include "core/Vector2.h"
#include "scene/Geometry.h"

namespace Vorel {

class BasicRay;
class BoundingBox;
class Intersectable;

// One surface element a ray can hit: a mesh triangle or a plane's single primitive. Everything
// it returns is in the object space of its intersectable; (s, t) are the hit coordinates that
// intersection stored in the ray.
class Primitive : public Geometry {
public:
    virtual const Intersectable* GetIntersectable() const = 0;
    virtual Point GetPosition(const Point2& st) const = 0;
    virtual Normal GetNormal(const Point2& st) const = 0;
    virtual Normal GetGeometricNormal() const = 0;
    virtual Coord GetUV(const Point2& st, unsigned channel) const = 0;
    virtual Coord GetProjectedUVW(const Point2& st, unsigned channel) const = 0;
    virtual Vector GetTangentU(const Point2& st, unsigned channel) const = 0;
    virtual Vector GetTangent(const Point2& st, unsigned channel) const = 0;
    virtual Coord GetdUVWdS(int channel) const = 0;
    virtual Coord GetdUVWdT(int channel) const = 0;
    virtual Vector GetdPdS() const = 0;
    virtual Vector GetdPdT() const = 0;
    virtual Vector GetdNdS() const = 0;
    virtual Vector GetdNdT() const = 0;
    virtual const Vector& GetEdge(int i) const = 0;
    virtual BoundingBox GetParentBoundingBox() const = 0;
    // Where an offset ray's line meets the primitive's plane, without range tests.
    virtual Point2 IntersectDifferential(const BasicRay& ray) const = 0;

protected:
    ~Primitive() = default;
};

} // namespace Vorel
