#pragma once

#include "scene/Material.h"
#include "scene/SceneChangeInvalidation.h"

#include <vector>

namespace Vorel {

// A material made of other materials (blend, composite, double-sided, multi-sub). No material
// may contain itself: a sample would make samples of itself without end.
class MaterialContainer {
public:
    virtual std::vector<SceneNodeRef<Material>*> GetSubMaterialReferences() = 0;

protected:
    ~MaterialContainer() = default;
};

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
