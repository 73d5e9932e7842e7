#pragma once

#include "scene/Material.h"
#include "scene/SceneChangeInvalidation.h"

#include <cstdint>
#include <vector>

namespace Vorel {

// A material made of other materials (blend, composite, double-sided, multi-sub). No material
// may contain itself: a sample would make samples of itself without end.
class MaterialContainer {
public:
    virtual std::vector<SceneNodeRef<Material>*> GetSubMaterialReferences() = 0;
    // Whether one hit samples every sub-material (layers, blends) or picks one of them (the side
    // that was hit, the sub-material of the face).
    virtual bool SamplesEverySubMaterial() const { return true; }

    // Material samples one hit makes: this material's own and its sub-materials', at any depth.
    // Kept by the functions below as materials arrive.
    std::uint32_t GetSamplesPerHit() const { return samplesPerHit_; }
    void SetSamplesPerHit(std::uint32_t count) { samplesPerHit_ = count; }

protected:
    ~MaterialContainer() = default;

private:
    std::uint32_t samplesPerHit_ = 1;
};

// The most material samples one hit may make. Layers may share a material, so each level
// multiplies: four layers holding the level below make 349,525 samples within nine levels.
constexpr std::uint64_t MaxSamplesPerHit = 4096;

// Before incoming enters nodes, in replaced's place or (replaced null) under a new id: empties,
// with one log line each, every sub-material reference of incoming that would make one hit of
// incoming, or of a material holding replaced, make more than MaxSamplesPerHit samples. Returns
// whether the counts of other materials change, so that the caller recounts them once incoming is
// in place.
bool RefuseSubMaterialWork(const SceneNodeMap& nodes, const Material* replaced, Material& incoming);
void RecountSamplesPerHit(const SceneNodeMap& nodes);

// Empties each sub-material reference of incoming that leads back to replaced or to incoming
// itself, with one log line each: incoming is about to take replaced's values or place.
void RefuseSubMaterialCycles(const Material& replaced, MaterialContainer& incoming);

// A replacement of another kind: cycles refused first, then every reference moves to other
// (Material::ReplaceByOtherKind; a node that is no material is refused unchanged).
SceneChangeInvalidation ReplaceByOtherMaterial(Material& replaced, SceneNode* other);

} // namespace Vorel

namespace Vorel {

// Exchanges the targets of two references; neither target dies on the way.
void SwapReferences(SceneNodeRef<Material>& a, SceneNodeRef<Material>& b);

// The material the node under id names, or null (no node, or not a material).
Material* FindMaterial(const SceneNodeMap& nodes, std::uint32_t id);

} // namespace Vorel
