#pragma once

#include "scene/MaterialTrait.h"
#include "scene/SceneNode.h"
#include "scene/Shader.h"

namespace Vorel {

// Base of every material: a scene node the geometry refers to. Only what the scene graph and the
// rays ask of a material is declared here; the material kinds add the shading.
class Material : public SceneNode, public Shader, public virtual MaterialTrait {
public:
    bool InvalidatesParent() const override { return false; }
    // Whether the process-wide material override may take this material's place.
    virtual bool CanBeOverridden() const { return true; }
    // How far a reflection ray leaving this material may travel.
    virtual float GetMaxRayDistance() const { return 3.4028235e38f; }
};

} // namespace Vorel
