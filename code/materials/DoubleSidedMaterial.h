#pragma once

#include "materials/MaterialContainer.h"
#include "scene/Material.h"

namespace Vorel {

namespace Interface::Materials {
class DoubleSided;
}

// One material on the side the geometric normal points to, another on the other side; mix blends
// in the opposite side's material. Children receive their face in the context's side.
class DoubleSidedMaterial : public Material, public MaterialContainer {
public:
    DoubleSidedMaterial(const Interface::Materials::DoubleSided& doubleSided,
                        const SceneNodeMap& nodes);
    ~DoubleSidedMaterial() override;

    // Both faces' materials must be opaque; a face without material is not.
    bool IsOpaqueToShadows() const override;
    WorldSpaceSample* OnIntersection(Context& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;
    std::vector<SceneNodeRef<Material>*> GetSubMaterialReferences() override;
    // A hit samples the material of the side it met.
    bool SamplesEverySubMaterial() const override { return false; }

    const Material* GetFront() const { return front_.get(); }
    const Material* GetBack() const { return back_.get(); }
    bool ShowsFront() const { return showFront_; }
    bool ShowsBack() const { return showBack_; }
    // In [0, 1]; NaN was taken as 0.
    float GetMix() const { return mix_; }

private:
    SceneNodeRef<Material> front_;
    SceneNodeRef<Material> back_;
    bool showFront_;
    bool showBack_;
    float mix_;
};

} // namespace Vorel
