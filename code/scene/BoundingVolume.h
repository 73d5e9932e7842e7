/*
 * Intersects a ray or a packet; the protected destructor bars deletion through it.
 */
#pragma once

namespace Vorel {

class Ray;
struct RayQuad;

class BoundingVolume {
public:
    virtual void Intersect(Ray& ray) const = 0;
    virtual void Intersect(RayQuad& packet) const = 0;

protected:
    ~BoundingVolume() = default;
};

} // namespace Vorel
