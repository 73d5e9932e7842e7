#pragma once

#include "core/Vector.h"
#include "core/Vector2.h"
#include "scene/ScopedFactor.h"

#include <cstdint>
#include <optional>

namespace Vorel {

class ColourMap2D;
class Material;
class MaterialSample;

// What a parent sample hands each child while a finished tree is walked (evaluation, traversal,
// dumps). It describes the sample that built it; the accessors read its parent, the parent of
// the sample that receives it. Contexts live on the stack of the walk.
class SampleContext {
public:
    // With a null parent: the root context, factors 1 and computeWorldPoint set. Otherwise the
    // parent's child material becomes this context's material; the screen position, background
    // map, flags, origin tag and factors are copied.
    explicit SampleContext(const SampleContext* parentContext);

    const Material* GetParentMaterial() const;
    const MaterialSample* GetParentMaterialSample() const;
    // Only where the parent has a world point.
    Point GetParentWorldPoint() const;
    [[nodiscard]] ScopedFactor PushContributionFactor(float f) {
        return factors.PushContributionFactor(f);
    }

    const SampleContext* parent;
    std::optional<Point> worldPoint;
    const Material* material;
    // Set by a parent for a child whose material is not the one its hit primitive reports (the
    // sub-materials of blend, composite and double-sided materials).
    const Material* childMaterial = nullptr;
    const MaterialSample* materialSample;
    // Image-plane position of the frame-buffer sample that started the tree.
    std::optional<Point2> screenPosition;
    // Replaces the background's own map for a background child; null when none.
    ColourMap2D* backgroundMap;
    bool computeWorldPoint;
    // Who built the context for its children (1 reflection, 2 refraction, 3 light samples of a
    // lit sample, 4 children of light samples and shadow samples, 5 matte-shadow background and
    // falloff children, 6 the frame-buffer sample's root child, 0 otherwise); only diagnostics
    // read it.
    std::uint32_t originTag;
    Importance factors;
};

} // namespace Vorel
