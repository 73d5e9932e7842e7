#pragma once

#include "interface/Plane.h"
#include "scene/BoundingBox.h"
#include "scene/GeometryNode.h"
#include "scene/Intersectable.h"
#include "scene/PlanePrimitive.h"

#include <memory>

namespace Vorel {

// An infinite plane n . p = d that rays can hit (the ground of the lighting presets). It is
// traced in the space the scene is traced in: its world transform is not applied.
class Plane : public GeometryNode, public Intersectable {
public:
    // The box is corner1 to corner2 as given: not sorted, not transformed.
    Plane(std::uint32_t id, const Normal& normal, float distance, const Point& corner1,
          const Point& corner2);
    explicit Plane(const Interface::Plane& item);

    bool Commit() override;

    bool Intersect(Ray& ray) const override;
    Float4 Intersect(RayQuad& packet) const override;
    BoundingBox GetBoundingBox() const override { return bounds_; }
    const Transform& TransformToWorldSpace() const override { return GetWorldTransform(); }

    const PlanePrimitive& GetPrimitive() const { return *primitive_; }

private:
    std::shared_ptr<PlanePrimitive> primitive_;
    BoundingBox bounds_;
};

} // namespace Vorel
