#pragma once

#include "scene/ChainBookkeeping.h"
#include "scene/Material.h"
#include "scene/SceneChangeInvalidation.h"

#include <cstdint>
#include <vector>

namespace Vorel {

// A material made of other materials (blend, composite, double-sided, multi-sub). No material
// may contain itself: a sample would make samples of itself without end.
class MaterialContainer {
public:
    // What every sub-material reference of a container names as its owner, so that a material
    // finds the containers holding it by walking the references to it.
    class SubMaterialOwner final : public detail::update_callback<SceneNode> {
    public:
        explicit SubMaterialOwner(MaterialContainer& container) : container_(container) {}
        MaterialContainer& GetContainer() const { return container_; }
        void pointer_changed(const SceneNode* oldNode, SceneNode* newNode) override;

    private:
        MaterialContainer& container_;
    };

    MaterialContainer(const MaterialContainer&) = delete;
    MaterialContainer& operator=(const MaterialContainer&) = delete;

    virtual std::vector<SceneNodeRef<Material>*> GetSubMaterialReferences() = 0;
    // Whether one hit samples every sub-material (layers, blends) or picks one of them (the side
    // that was hit, the sub-material of the face).
    virtual bool SamplesEverySubMaterial() const { return true; }

    // Material samples one hit makes: this material's own and its sub-materials', at any depth.
    // Kept by the functions below as materials arrive; a count left stale by a link below is
    // worked out here when asked.
    std::uint32_t GetSamplesPerHit() const;
    void SetSamplesPerHit(std::uint32_t count) {
        samplesPerHit_ = count;
        linkMemo_.isCountStale = false;
    }

    SubMaterialOwner* GetSubMaterialOwner() { return &owner_; }
    // Points reference, one of this container's, at material, with this container as its owner.
    void HoldSubMaterial(SceneNodeRef<Material>& reference, Material* material);
    // The references changed hands wholesale (containers swapped them): they name this owner.
    void AdoptSubMaterialReferences();

    // The chain bookkeeping of the counts; the functions below alone read and write it.
    using LinkMemo = ChainMemo<MaterialContainer>;
    LinkMemo& GetLinkMemo() { return linkMemo_; }
    const LinkMemo& GetLinkMemo() const { return linkMemo_; }

protected:
    MaterialContainer() : owner_(*this) {}
    ~MaterialContainer() = default;
    // For the destructor of each kind, while its references still hold their materials.
    void LetGoOfSubMaterials();

private:
    std::uint32_t samplesPerHit_ = 1;
    SubMaterialOwner owner_;
    LinkMemo linkMemo_;
};

// The most material samples one hit may make. Layers may share a material, so each level
// multiplies: four layers holding the level below make 349,525 samples within nine levels.
constexpr std::uint64_t MaxSamplesPerHit = 4096;

// What the counts need once incoming is in place (StoreSamplesPerHit).
struct SampleCountPlan {
    // Other materials' counts change in ways only a recount of every material finds.
    bool recountAll = false;
    // The count of incoming, for the material that holds its sub-materials once it is in place.
    std::uint32_t incomingCount = 1;
    // The top of the chain of containers above the replaced material, with its new count; the
    // containers between are left stale.
    MaterialContainer* chainTop = nullptr;
    std::uint32_t chainTopCount = 0;
};

// Before incoming enters nodes, in replaced's place or (replaced null) under a new id: empties,
// with one log line each, every sub-material reference of incoming that would make one hit of
// incoming, or of a material holding replaced, make more than MaxSamplesPerHit samples. Returns
// what the counts of incoming's place and of other materials need once incoming is in place.
SampleCountPlan RefuseSubMaterialWork(const SceneNodeMap& nodes, const Material* replaced,
                                      Material& incoming);
// inPlace is the material now under incoming's id: incoming, or replaced holding its
// sub-materials.
void StoreSamplesPerHit(const SceneNodeMap& nodes, const SampleCountPlan& plan, Material& inPlace);
void RecountSamplesPerHit(const SceneNodeMap& nodes);
// Shortcuts to the tops of chains hold only while no container shares or lets go of a material.
void ForgetMaterialChains();

// Empties each sub-material reference of incoming that leads back to replaced or to incoming
// itself, with one log line each: incoming is about to take replaced's values or place.
void RefuseSubMaterialCycles(const Material& replaced, MaterialContainer& incoming);

// A replacement of another kind: cycles refused first, then every reference moves to other
// (Material::ReplaceByOtherKind; a node that is no material is refused unchanged).
SceneChangeInvalidation ReplaceByOtherMaterial(Material& replaced, SceneNode* other);

} // namespace Vorel

namespace Vorel {

// Exchanges the targets of two references, each keeping its owner; neither target dies on the
// way.
void SwapReferences(SceneNodeRef<Material>& a, SceneNodeRef<Material>& b);

// The material the node under id names, or null (no node, or not a material).
Material* FindMaterial(const SceneNodeMap& nodes, std::uint32_t id);

} // namespace Vorel
