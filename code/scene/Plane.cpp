#include "scene/Plane.h"

namespace Vorel {

Plane::Plane(std::uint32_t id, const Normal& normal, float distance, const Point& corner1,
             const Point& corner2)
    : GeometryNode(id), primitive_(std::make_shared<PlanePrimitive>(this, normal, distance)),
      bounds_(corner1, corner2) {}

Plane::Plane(const Interface::Plane& item)
    : Plane(item.id, Normal(item.normal), item.distance, item.corner1, item.corner2) {}

// The flag is taken again at every commit, not only when the node itself changed: a new
// material or material override leaves the plane committed, and a stale flag would let shadow
// rays through an opaque ground or stop them at a transparent one.
bool Plane::Commit() {
    const bool changed = GeometryNode::Commit();
    primitive_->UpdateOpaqueToShadows();
    return changed;
}

bool Plane::Intersect(Ray& ray) const {
    if (IsHidden())
        return false;
    return primitive_->Intersect(ray);
}

Float4 Plane::Intersect(RayQuad& packet) const {
    if (IsHidden())
        return Float4();
    return primitive_->Intersect(packet);
}

} // namespace Vorel
