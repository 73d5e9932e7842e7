/*
 * Keeps an ordered list of sub-materials that is looked up by index. The constructor fills it
 * through SubMaterialAdder, and ReplaceNodeWith exchanges whole lists with an edited node. Entries
 * may be null, and their positions matter because the index selects them.
 */
#include "materials/MultiSubMaterial.h"

#include "interface/Materials.h"
#include "materials/MaterialContainer.h"

#include <typeinfo>

namespace Vorel {

void MultiSubMaterial::SubMaterialAdder::operator()(std::uint32_t id) const {
    const auto it = nodes_.find(id);
    // A node that exists but is not a material also gives null. With ids 7, 9 and 12 where 9 is
    // unknown, 12 still lands at index 2.
    auto* material = it != nodes_.end() ? dynamic_cast<Material*>(it->second.get()) : nullptr;
    material_.AddSubMaterial(SceneNodeRef<Material>(material));
}

MultiSubMaterial::MultiSubMaterial(const Interface::Materials::MultiSub& multiSub,
                                   const SceneNodeMap& nodes)
    : Material(multiSub.id) {
    const SubMaterialAdder add(*this, nodes);
    for (std::uint32_t id : multiSub.subMaterialIds)
        add(id);
}

void MultiSubMaterial::AddSubMaterial(const SceneNodeRef<Material>& material) {
    subMaterials_.emplace_back();
    HoldSubMaterial(subMaterials_.back(), material.get());
}

MultiSubMaterial::~MultiSubMaterial() {
    // Done in this destructor because the list still exists here; by the time the base destructors
    // run it is gone.
    LetGoOfSubMaterials();
}

Material* MultiSubMaterial::GetSubMaterial(std::size_t index) const {
    // The list must hold at least one entry. With three entries, index 4 gives entry 1; the result
    // can be null.
    return subMaterials_[index % subMaterials_.size()].get();
}

std::vector<SceneNodeRef<Material>*> MultiSubMaterial::GetSubMaterialReferences() {
    std::vector<SceneNodeRef<Material>*> references;
    for (SceneNodeRef<Material>& material : subMaterials_)
        references.push_back(&material);
    return references;
}

SceneChangeInvalidation MultiSubMaterial::ReplaceNodeWith(SceneNode* other) {
    if (other == this)
        return NoChanges;
    auto* same = dynamic_cast<MultiSubMaterial*>(other);
    if (!same || typeid(*same) != typeid(*this))
        return ReplaceByOtherMaterial(*this, other);
    RefuseSubMaterialCycles(*this, *same);
    SceneChangeInvalidation result = SceneNode::ReplaceNodeWith(other);
    bool equal = subMaterials_.size() == same->subMaterials_.size();
    // Entries are compared by identity and position, so the same materials in another order count
    // as a change.
    for (std::size_t i = 0; equal && i < subMaterials_.size(); ++i)
        equal = subMaterials_[i].get() == same->subMaterials_[i].get();
    if (equal)
        return result;
    // The swap leaves the old list with the other node. Both nodes then hold entries that belonged
    // to the other, so both must adopt them.
    subMaterials_.swap(same->subMaterials_);
    AdoptSubMaterialReferences();
    same->AdoptSubMaterialReferences();
    return FullRetrace;
}

} // namespace Vorel
