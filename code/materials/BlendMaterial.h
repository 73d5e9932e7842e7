#pragma once

#include "materials/MaterialContainer.h"
#include "scene/Material.h"

namespace Vorel {

namespace Interface::Materials {
class BlendMat;
}

// Refers to three materials and makes a sample of each at a hit; the hit shows the first. The
// command's blend values are not used.
class BlendMaterial : public Material, public MaterialContainer {
public:
    class Sample;

    BlendMaterial(const Interface::Materials::BlendMat& blend, const SceneNodeMap& nodes);
    ~BlendMaterial() override;

    WorldSpaceSample* OnIntersection(Context& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;
    std::vector<SceneNodeRef<Material>*> GetSubMaterialReferences() override;

    const Material* GetSubMaterial(int index) const { return subMaterials_[index].get(); }

private:
    SceneNodeRef<Material> subMaterials_[3];
};

} // namespace Vorel
