#pragma once

#include "core/Float4.h"
#include "scene/BoundingBox.h"

#include <utility>

namespace Vorel {

class Ray;
class Transform;
struct RayQuad;

// Everything a ray can be traced against: the scene, meshes, planes, a portal light's window.
// Intersect accepts hits with nearDistance <= t <= farDistance, never on the ray's origin
// primitive, and while the ray holds a hit only strictly nearer ones; it hands the ray's working
// interval back unchanged, because the scene's kd-tree keeps its traversal state there.
class Intersectable {
public:
    virtual ~Intersectable() = default;
    virtual bool Intersect(Ray& ray) const = 0;
    // The lanes in which this call recorded a hit.
    virtual Float4 Intersect(RayQuad& packet) const = 0;
    virtual BoundingBox GetBoundingBox() const = 0;
    // Boxes of the parts of this object inside box below and above the plane at position on
    // axis (0 = x, 1 = y, 2 = z). The default splits box itself, whatever the object is.
    virtual std::pair<BoundingBox, BoundingBox> Clip(const BoundingBox& box, char axis,
                                                     float position) const;
    virtual void BuildAccelerationStructure() {}
    virtual const Transform& TransformToWorldSpace() const = 0;
};

} // namespace Vorel
