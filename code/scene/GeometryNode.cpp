/*
 * Stores a node's material and replaces the node in the scene graph. Given another geometry node,
 * the replacement only exchanges the two-sided flags and both nodes stay; given any other kind, it
 * moves the references across and deletes this node.
 */
#include "scene/GeometryNode.h"

#include "scene/Material.h"
#include "scene/RefusedSceneEdit.h"

#include <sstream>
#include <utility>

namespace Vorel {

namespace {

std::string RefusalText(const SceneNode& oldNode, const SceneNode& newNode, const char* why) {
    std::ostringstream text;
    text << "Refused to replace " << oldNode << " by " << newNode << ": " << why;
    return text.str();
}

} // namespace

GeometryNode::~GeometryNode() = default;

SceneChangeInvalidation GeometryNode::ReplaceNodeWith(SceneNode* newNode) {
    if (newNode == this)
        return NoChanges;
    if (IsRoot())
        throw RefusedSceneEdit(RefusalText(*this, *newNode, "a root node is never replaced"));

    if (auto* geometry = dynamic_cast<GeometryNode*>(newNode)) {
        if (geometry->twoSided_ == twoSided_)
            return NoChanges;
        // An exchange rather than a copy: newNode is left holding the old flag.
        std::swap(geometry->twoSided_, twoSided_);
        return FullRetrace;
    }
    return ReplaceEverywhere(newNode);
}

SceneChangeInvalidation GeometryNode::ReplaceEverywhere(SceneNode* newNode) {
    // Moving references between a node and its own ancestor would close a cycle. The test comes
    // before the first change, so a refusal leaves the graph as it was.
    if (IsSelfOrAncestor(newNode) || newNode->IsSelfOrAncestor(this))
        throw RefusedSceneEdit(RefusalText(*this, *newNode, "one lies below the other"));
    MoveReferencesTo(newNode);
    // The adopted children were linked before or after the new node learnt its parent, depending
    // on ring order; bring the whole subtree to the new node's place now.
    SceneNode* parent = newNode->GetParent();
    newNode->UpdateWorldTransform(parent && parent->IsNodeCameraAligned());
    // Nothing may use this object from here on, the caller included.
    delete this;
    return FullRetrace;
}

Material* GeometryNode::PrivateGetMaterial() const {
    return material_.get();
}

void GeometryNode::SetMaterial(Material* material) {
    material_.reset(material);
}

} // namespace Vorel
