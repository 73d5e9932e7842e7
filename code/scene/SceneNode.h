#pragma once

#include "core/Transform.h"
#include "scene/SceneChangeInvalidation.h"
#include "scene/SceneNodeRef.h"
#include "scene/UpdateablePtr.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace Vorel {

class Matrix;

// A node of the received scene, addressed by its item id. Every link to and from a node is an
// updateable reference, so a node sent again under its id can take the old node's place.
// Only the render thread changes nodes, between passes; workers read world transforms.
class SceneNode : public detail::update_callback<SceneNode>,
                  public enable_updateable_from_this<SceneNode, SceneNode> {
public:
    static constexpr std::uint32_t UnsetID = 0xFFFFFFFF;
    static constexpr std::uint32_t SceneRootID = 0;
    static constexpr std::uint32_t UnlinkedRootID = 1;

    SceneNode() = default;
    explicit SceneNode(std::uint32_t id) : ID_(id) {}
    SceneNode(const SceneNode&) = delete;
    SceneNode& operator=(const SceneNode&) = delete;

    // Commit, OnTransform and InvalidateAccelerationStructure reach the rest of the tree through
    // walks with stacks of their own, however deep it is. An override does its node's own part
    // and calls the base; when a walk is what called the override, the base leaves the children
    // (or the ancestors) to the walk.
    void pointer_changed(const SceneNode* oldNode, SceneNode* newNode) override;
    virtual ~SceneNode();
    virtual SceneChangeInvalidation RemoveFromScene(SceneNodeMap& map);
    virtual void Invalidate();
    virtual bool Commit();
    virtual void SetNodeName(std::string name);
    virtual std::string GetNodeName() const;
    virtual bool IsNodeCameraAligned() const;
    virtual SceneChangeInvalidation ReplaceNodeWith(SceneNode* newNode);
    virtual void InvalidateAccelerationStructure();
    virtual bool InvalidatesParent() const;
    virtual SceneChangeInvalidation OnTransform();

    // Tree edits. Add, SetParent and RemoveFromScene throw RefusedSceneEdit, before changing
    // anything, for an edit that would make a cycle or move or delete a root.
    void Add(SceneNode* child);
    void AddChildInternal(SceneNode* child);
    void Remove(SceneNode* child);
    void RemoveAll();
    SceneChangeInvalidation SetParent(SceneNode* parent);
    SceneChangeInvalidation SetTransform(const Matrix& m);
    SceneNode& operator*=(const Transform& t);
    void UpdateWorldTransform(bool parentCameraAligned);

    bool HasParent(const SceneNode* node) const { return parent_.get() == node; }
    bool HasChild(const SceneNode* node) const;
    bool ContainsChildWithID(std::uint32_t id) const;
    // True when node is this node or lies above it.
    bool IsSelfOrAncestor(const SceneNode* node) const;
    // The scene root (id 0) and the root of unlinked nodes (id 1) never move and never go.
    bool IsRoot() const { return ID_ == SceneRootID || ID_ == UnlinkedRootID; }

    std::uint32_t GetID() const { return ID_; }
    void SetID(std::uint32_t id) { ID_ = id; }
    bool IsCommitted() const { return committed_; }
    SceneNode* GetParent() const { return parent_.get(); }
    const std::vector<SceneNodeRef<SceneNode>>& GetChildren() const { return children_; }
    const Transform& GetLocalTransform() const { return localTransform_; }
    const Transform& GetWorldTransform() const { return worldTransform_; }

    void PrintOut(std::ostream& out, unsigned depth) const;

    // Called before an acceleration structure is built (from any thread): the structures that
    // InvalidateAccelerationStructure found dropped may be built again.
    static void ForgetDroppedStructures();

    // Moves every reference to this node over to newNode (null clears them all), telling each
    // holder; throws RefusedSceneEdit, before anything changes, when one cannot hold newNode's
    // kind. This node is left without references: the caller deletes it.
    void MoveReferencesTo(SceneNode* newNode);

protected:
    // Throws RefusedSceneEdit when hanging child under this node would break the tree.
    void CheckCanAdopt(const SceneNode* child, const char* edit) const;

private:
    SceneChangeInvalidation SetParentUnchecked(SceneNode* parent);
    void LinkParent(SceneNode* parent);
    bool UpdateOwnWorldTransform(bool parentCameraAligned);
    bool CommitDescendants();
    SceneChangeInvalidation TransformDescendants();
    void PushChildren(std::vector<SceneNode*>& pending) const;
    void DropStructuresAbove();
    // Whether the parent link of some node points at this one.
    bool HasLinkedChildren() const;

    std::string name_;
    std::uint32_t ID_ = UnsetID;
    bool committed_ = false;
    weak_updateable_ptr<SceneNode, SceneNode> parent_;
    std::vector<SceneNodeRef<SceneNode>> children_;
    Transform localTransform_;
    Transform worldTransform_;
    // The structure epoch in which a walk up last passed this node; see DropStructuresAbove.
    std::uint64_t droppedEpoch_ = 0;
};

// "SceneNode ID: 0x" and the id as eight lower-case hex digits, then " (name)" when named.
std::ostream& operator<<(std::ostream& out, const SceneNode& node);

} // namespace Vorel
