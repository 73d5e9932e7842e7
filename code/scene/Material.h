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

// Base of every material: a scene node the geometry refers to. Only what the scene graph and the
// rays ask of a material is declared here; the material kinds add the shading.
class Material : public SceneNode, public Shader, public virtual MaterialTrait {
public:
    bool InvalidatesParent() const override { return false; }
    // The shading sample at the context's current ray's hit, allocated through the context;
    // may be null.
    virtual WorldSpaceSample* OnIntersection(Context&) const { return nullptr; }
    // Whether the process-wide material override may take this material's place.
    virtual bool CanBeOverridden() const { return true; }
    // How far a reflection ray leaving this material may travel.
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
};

} // namespace Vorel
