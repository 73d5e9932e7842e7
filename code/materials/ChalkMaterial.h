#pragma once

#include "core/Colour.h"
#include "materials/OccludedMaterial.h"
#include "scene/Material.h"

namespace Vorel {

namespace Interface::Materials {
class Chalk;
}

// An unlit flat colour darkened by ambient occlusion. Lighting presets send one and make it the
// material override, so every overridable surface shows in its colour.
class ChalkMaterial : public Material, public OccludedMaterial {
public:
    ChalkMaterial(const Interface::Materials::Chalk& chalk, const SceneNodeMap& nodes);

    bool IsOpaqueToShadows() const override { return true; }
    // None for photon rays.
    WorldSpaceSample* OnIntersection(Context& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

    const Colour& GetColour() const { return colour_; }

private:
    Colour colour_;
};

} // namespace Vorel
