#pragma once

#include "scene/Geometry.h"
#include "scene/Material.h"
#include "scene/SceneNode.h"

namespace Vorel {

// A node that carries a material: groups, planes and meshes.
class GeometryNode : public SceneNode, public Geometry {
public:
    using SceneNode::SceneNode;
    ~GeometryNode() override;

    SceneChangeInvalidation ReplaceNodeWith(SceneNode* newNode) override;
    Material* PrivateGetMaterial() const override;
    virtual void SetMaterial(Material* material);

    // Set by the SetAttributes command.
    bool IsTwoSided() const { return twoSided_; }
    bool IsHidden() const { return hidden_; }
    void SetTwoSided(bool twoSided) { twoSided_ = twoSided; }
    void SetHidden(bool hidden) { hidden_ = hidden; }

protected:
    // Moves every reference to this node onto newNode and deletes this node; throws
    // RefusedSceneEdit, changing nothing, when newNode cannot take its place.
    SceneChangeInvalidation ReplaceEverywhere(SceneNode* newNode);

private:
    SceneNodeRef<Material> material_;
    bool twoSided_ = false;
    bool hidden_ = false;
};

} // namespace Vorel
