#pragma once

#include "materials/MaterialContainer.h"
#include "scene/Material.h"

#include <vector>

namespace Vorel {

namespace Interface::Materials {
class MultiSub;
}

// An indexed list of materials for a mesh whose triangles carry material indices. It is never
// asked for a sample itself: the triangle's index picks the entry.
class MultiSubMaterial : public Material, public MaterialContainer {
public:
    // Calls AddSubMaterial for each id in turn; an id that names no material keeps its index,
    // with no material, so the entries after it keep theirs.
    class SubMaterialAdder {
    public:
        SubMaterialAdder(MultiSubMaterial& material, const SceneNodeMap& nodes)
            : material_(material), nodes_(nodes) {}
        void operator()(std::uint32_t id) const;

    private:
        MultiSubMaterial& material_;
        const SceneNodeMap& nodes_;
    };

    MultiSubMaterial(const Interface::Materials::MultiSub& multiSub, const SceneNodeMap& nodes);
    ~MultiSubMaterial() override;

    void AddSubMaterial(const SceneNodeRef<Material>& material);
    std::size_t SubMaterialCount() const override { return subMaterials_.size(); }
    // Entry index modulo the count: an index past the end wraps around.
    Material* GetSubMaterial(std::size_t index) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;
    std::vector<SceneNodeRef<Material>*> GetSubMaterialReferences() override;
    // A hit samples the sub-material of the face it met.
    bool SamplesEverySubMaterial() const override { return false; }

private:
    std::vector<SceneNodeRef<Material>> subMaterials_;
};

} // namespace Vorel
