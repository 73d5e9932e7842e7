#pragma once

#include "scene/MaterialTrait.h"
#include "scene/SceneNode.h"
#include "scene/Shader.h"

#include <cstddef>
#include <stdexcept>

namespace Vorel {

class Context;

// How many levels of sub-materials a surface's material is looked up through; deeper nesting
// only comes from a material that contains itself.
constexpr int MaxSubMaterialDepth = 16;

// The base of every material: a scene node that geometry refers to and that turns a ray's hit
// into a shading sample. The material kinds (materials library) derive from it; this part is what
// the scene graph and the rays ask of a material.
class Material : public SceneNode, public Shader, public virtual MaterialTrait {
public:
    using SceneNode::SceneNode;

    bool InvalidatesParent() const override { return false; }
    // Clears the process-wide material override when it is this material (FullRetrace).
    SceneChangeInvalidation RemoveFromScene(SceneNodeMap& map) override;

    // The shading sample at the context's current ray's hit, allocated through the context;
    // may be null.
    virtual WorldSpaceSample* OnIntersection(Context&) const { return nullptr; }
    // Whether the process-wide material override may take this material's place.
    virtual bool CanBeOverridden() const { return true; }
    virtual float GetRayDispersionAngle() const { return 0.0f; }
    // How far a reflection ray leaving this material may travel: the largest finite float.
    virtual float GetMaxRayDistance() const { return 3.4028235e38f; }
    // Materials that hold sub-materials (multi-sub) override both; a triangle of a sub-mesh
    // asks only when the count is not 0.
    virtual std::size_t SubMaterialCount() const { return 0; }
    virtual Material* GetSubMaterial(std::size_t) const {
        throw std::logic_error("Sub-materials are not supported by this material");
    }
    // Whether the material takes its ambient-occlusion settings from the render settings, and
    // the hook that lets it take them again; true when something changed.
    virtual bool UseGlobalAOSettings() const { return false; }
    virtual bool UpdateSamplesForAO() { return false; }
    // Whether shadow rays pass the surface as if it had no material (a shadow catcher): the
    // shadow-ray loop then goes on behind it instead of asking it for a sample, so a stack of
    // such surfaces costs no stack depth.
    virtual bool IsPassedByShadowRays() const { return false; }

    // For a replacement that is not of this material's kind: a node that is no material is
    // refused (RefusedSceneEdit) before anything changes; otherwise every reference to this
    // material moves to other (or is cleared for null), this material is deleted, and the result
    // is FullRetrace.
    SceneChangeInvalidation ReplaceByOtherKind(SceneNode* other);
};

} // namespace Vorel
