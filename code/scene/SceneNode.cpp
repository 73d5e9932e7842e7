#include "scene/SceneNode.h"

#include "core/Matrix.h"
#include "core/Rotation.h"
#include "core/Scaling.h"
#include "scene/ActiveCameraFrame.h"
#include "scene/ReferenceRing.h"
#include "scene/RefusedSceneEdit.h"

#include <atomic>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <utility>

namespace Vorel {

namespace {

std::string Describe(const SceneNode& node) {
    std::ostringstream text;
    text << node;
    return text.str();
}

float RowLength(const Matrix& m, int row) {
    return std::sqrt(m(row, 0) * m(row, 0) + m(row, 1) * m(row, 1) + m(row, 2) * m(row, 2));
}

// Turns local about the vertical axis so that the node faces the camera, keeping its scale.
// Leaves it as it is when the camera's side vector is vertical, where "facing" has no meaning.
Transform FaceCamera(const Transform& local, const CameraFrame& camera) {
    const Matrix& m = local.GetMatrix();
    const Scaling scale(RowLength(m, 0), RowLength(m, 1), RowLength(m, 2));
    const Vector up(0, 0, 1);
    const Vector across = Cross(up, camera.sideVector);
    const float acrossLength = Length(across);
    if (!(acrossLength > 0.0f) || !std::isfinite(acrossLength))
        return local;
    Vector u = across / acrossLength;
    if (!(Dot(u, camera.viewDirection) > 0.0f))
        u = -u;
    const Vector w = Normalize(Cross(u, up));
    const Rotation turn(w, u, up);
    const Transform unscale(scale.GetInverseMatrix(), scale.GetMatrix());
    return scale * turn * unscale * local;
}

// Every walk over the tree keeps its own stack, so that a chain of nested groups as deep as the
// id space allows needs no stack frame per level. Where a walk calls each node's override of
// Commit, OnTransform or InvalidateAccelerationStructure in turn, the step below names the node
// it called: the base part, which the override calls, then does only that node's own share and
// leaves its children (or its parent) to the walk.
struct WalkStep {
    const SceneNode* committing = nullptr;
    bool anyChildChanged = false;
    const SceneNode* transforming = nullptr;
    const SceneNode* dropping = nullptr;
};

thread_local WalkStep walkStep;

// Children whose last strong reference dies with their parent wait in the outermost dying node's
// queue instead of dying inside their parent's destructor, so that taking a deep tree apart needs
// no stack frame per level either. A plain pointer: nodes die during static destruction too.
thread_local std::vector<SceneNodeRef<SceneNode>>* dyingChildren = nullptr;

// Counts the acceleration structures built so far; see DropStructuresAbove.
std::atomic<std::uint64_t> structureEpoch{1};

} // namespace

SceneNode::~SceneNode() {
    if (children_.empty())
        return;
    std::vector<SceneNodeRef<SceneNode>> queue;
    std::vector<SceneNodeRef<SceneNode>>& pending = dyingChildren ? *dyingChildren : queue;
    for (const SceneNodeRef<SceneNode>& child : children_)
        if (child)
            pending.emplace_back(child.get());
    children_.clear();
    if (&pending != &queue)
        return;
    dyingChildren = &queue;
    while (!queue.empty()) {
        SceneNodeRef<SceneNode> next = queue.back();
        queue.pop_back();
        // Deleted here when the list held its last reference; its own children join the queue.
        next.reset(nullptr);
    }
    dyingChildren = nullptr;
}

void SceneNode::ForgetDroppedStructures() {
    structureEpoch.fetch_add(1, std::memory_order_relaxed);
}

void SceneNode::pointer_changed(const SceneNode* oldNode, SceneNode* newNode) {
    if (oldNode != newNode)
        ForgetDroppedStructures(); // a replacement changes the nodes above a subtree
    if (oldNode != newNode && newNode) {
        if (HasChild(oldNode))
            newNode->SetParentUnchecked(this);
        else if (parent_.get() == oldNode)
            newNode->AddChildInternal(this);
    }
    if ((oldNode && oldNode->InvalidatesParent()) || (newNode && newNode->InvalidatesParent()))
        Invalidate();
    InvalidateAccelerationStructure();
}

SceneChangeInvalidation SceneNode::RemoveFromScene(SceneNodeMap& map) {
    if (IsRoot())
        throw RefusedSceneEdit("Refused to delete the root node " + Describe(*this));
    // The parent's list may hold the last reference to this node, and the map its last but one:
    // the node must outlive both, and dies when this returns if nothing else holds it.
    const SceneNodeRef<SceneNode> keep(this);
    for (const SceneNodeRef<SceneNode>& child : children_)
        child->SetParent(nullptr);
    children_.clear();
    Invalidate();
    InvalidateAccelerationStructure();
    if (SceneNode* parent = parent_.get())
        parent->Remove(this);
    map.erase(ID_);
    return NoChanges;
}

void SceneNode::Invalidate() {
    committed_ = false;
}

bool SceneNode::Commit() {
    bool anyChildChanged = false;
    if (walkStep.committing == this) {
        walkStep.committing = nullptr;
        anyChildChanged = walkStep.anyChildChanged;
    } else {
        anyChildChanged = CommitDescendants();
    }
    if (!committed_) {
        committed_ = true;
        return true;
    }
    return anyChildChanged;
}

// Children commit before their parent and in list order, as they would by recursion.
bool SceneNode::CommitDescendants() {
    struct Frame {
        SceneNode* node;
        std::size_t nextChild;
        bool anyChildChanged;
    };
    std::vector<Frame> stack{{this, 0, false}};
    for (;;) {
        Frame& top = stack.back();
        if (top.nextChild < top.node->children_.size()) {
            SceneNode* child = top.node->children_[top.nextChild++].get();
            if (child)
                stack.push_back({child, 0, false});
            continue;
        }
        if (stack.size() == 1)
            return top.anyChildChanged;
        const Frame done = top;
        stack.pop_back();
        const WalkStep saved = walkStep;
        walkStep.committing = done.node;
        walkStep.anyChildChanged = done.anyChildChanged;
        const bool changed = done.node->Commit();
        walkStep = saved;
        stack.back().anyChildChanged = changed || stack.back().anyChildChanged;
    }
}

void SceneNode::SetNodeName(std::string name) {
    name_ = std::move(name);
}

std::string SceneNode::GetNodeName() const {
    return name_;
}

bool SceneNode::IsNodeCameraAligned() const {
    return false;
}

SceneChangeInvalidation SceneNode::ReplaceNodeWith(SceneNode*) {
    return NoChanges;
}

void SceneNode::MoveReferencesTo(SceneNode* newNode) {
    SceneNodeRef<SceneNode> temporary(this);
    if (!temporary.can_update(newNode))
        throw RefusedSceneEdit("Refused to replace " + Describe(*this) + " by " +
                               Describe(*newNode) + ": a reference to the node cannot hold its kind");
    temporary.internal_update(newNode);
    if (newNode)
        temporary.splice_ring_after(newNode->updateable_anchor_for(newNode));
}

void SceneNode::InvalidateAccelerationStructure() {
    if (walkStep.dropping == this) {
        walkStep.dropping = nullptr;
        return;
    }
    DropStructuresAbove();
}

// Calls InvalidateAccelerationStructure on each ancestor in turn, nearest first. A node it has
// passed is marked with the epoch: until the next structure is built, or a subtree that holds
// marked nodes moves, the node's structures and all those above it stay dropped, so the next walk
// from below stops there. Building a chain top down, or taking it apart bottom up, then costs
// a few steps per node instead of one per ancestor.
void SceneNode::DropStructuresAbove() {
    const std::uint64_t epoch = structureEpoch.load(std::memory_order_relaxed);
    for (SceneNode* node = parent_.get(); node && node->droppedEpoch_ != epoch;
         node = node->parent_.get()) {
        node->droppedEpoch_ = epoch;
        const SceneNode* saved = walkStep.dropping;
        walkStep.dropping = node;
        node->InvalidateAccelerationStructure();
        walkStep.dropping = saved;
    }
}

bool SceneNode::InvalidatesParent() const {
    return true;
}

SceneChangeInvalidation SceneNode::OnTransform() {
    Invalidate();
    if (walkStep.transforming == this) {
        walkStep.transforming = nullptr;
        return NoChanges;
    }
    return TransformDescendants();
}

// Parents before their children and children in list order, as by recursion.
SceneChangeInvalidation SceneNode::TransformDescendants() {
    SceneChangeInvalidation result;
    std::vector<SceneNode*> pending;
    PushChildren(pending);
    while (!pending.empty()) {
        SceneNode* node = pending.back();
        pending.pop_back();
        const SceneNode* saved = walkStep.transforming;
        walkStep.transforming = node;
        result += node->OnTransform();
        // An override that leaves out the base part keeps its children out of the walk too.
        const bool baseRan = walkStep.transforming == nullptr;
        walkStep.transforming = saved;
        if (baseRan)
            node->PushChildren(pending);
    }
    return result;
}

// Last child first, so that popping visits them in list order.
void SceneNode::PushChildren(std::vector<SceneNode*>& pending) const {
    for (auto child = children_.rbegin(); child != children_.rend(); ++child)
        if (*child)
            pending.push_back(child->get());
}

void SceneNode::CheckCanAdopt(const SceneNode* child, const char* edit) const {
    if (child->IsRoot())
        throw RefusedSceneEdit(std::string(edit) + " refused: cannot move the root node " +
                               Describe(*child));
    if (IsSelfOrAncestor(child))
        throw RefusedSceneEdit(std::string(edit) + " refused: " + Describe(*child) +
                               " cannot go under itself or its own descendant " + Describe(*this));
}

void SceneNode::Add(SceneNode* child) {
    if (child->parent_.get() == this)
        return;
    CheckCanAdopt(child, "Add");
    if (!HasChild(child))
        AddChildInternal(child);
    child->SetParentUnchecked(this);
    if (child->InvalidatesParent()) {
        Invalidate();
        InvalidateAccelerationStructure();
    }
}

void SceneNode::AddChildInternal(SceneNode* child) {
    children_.emplace_back(child, this);
}

void SceneNode::Remove(SceneNode* child) {
    // This list may hold the child's last reference; it dies when this returns.
    const SceneNodeRef<SceneNode> keep(child);
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (it->get() == child) {
            children_.erase(it);
            break;
        }
    }
    child->SetParent(nullptr);
    if (child->InvalidatesParent()) {
        Invalidate();
        InvalidateAccelerationStructure();
    }
}

void SceneNode::RemoveAll() {
    for (const SceneNodeRef<SceneNode>& child : children_)
        child->SetParent(nullptr);
    children_.clear();
    Invalidate();
    InvalidateAccelerationStructure();
}

SceneChangeInvalidation SceneNode::SetParent(SceneNode* parent) {
    if (parent)
        parent->CheckCanAdopt(this, "SetParent");
    return SetParentUnchecked(parent);
}

SceneChangeInvalidation SceneNode::SetParentUnchecked(SceneNode* parent) {
    LinkParent(parent);
    return OnTransform();
}

// The whole subtree follows the new parent's world transform: leaving the descendants as they
// were would let their boxes move while their world transforms stay behind, and rays would miss.
void SceneNode::LinkParent(SceneNode* parent) {
    // The nodes below this one get new ancestors, so their marks (see DropStructuresAbove) no
    // longer say anything; a leaf only forgets its own.
    if (!children_.empty() || HasLinkedChildren())
        ForgetDroppedStructures();
    else
        droppedEpoch_ = 0;
    parent_.reset(parent, this);
    UpdateWorldTransform(parent && parent->IsNodeCameraAligned());
}

SceneChangeInvalidation SceneNode::SetTransform(const Matrix& m) {
    localTransform_ = Transform(m);
    // The parent's own flag, as when the parent updates its subtree: a camera-aligned node under a
    // camera-aligned parent is already turned with it.
    SceneNode* parent = parent_.get();
    UpdateWorldTransform(parent && parent->IsNodeCameraAligned());
    return OnTransform();
}

SceneNode& SceneNode::operator*=(const Transform& t) {
    localTransform_ *= t;
    OnTransform();
    return *this;
}

void SceneNode::UpdateWorldTransform(bool parentCameraAligned) {
    std::vector<std::pair<SceneNode*, bool>> pending{{this, parentCameraAligned}};
    while (!pending.empty()) {
        const auto [node, isParentCameraAligned] = pending.back();
        pending.pop_back();
        const bool cameraAligned = node->UpdateOwnWorldTransform(isParentCameraAligned);
        for (auto child = node->children_.rbegin(); child != node->children_.rend(); ++child)
            if (*child)
                pending.emplace_back(child->get(), cameraAligned);
    }
}

// Returns whether this node is camera-aligned, which its children need to know.
bool SceneNode::UpdateOwnWorldTransform(bool parentCameraAligned) {
    const bool cameraAligned = IsNodeCameraAligned();
    Transform local = localTransform_;
    if (cameraAligned && !parentCameraAligned) {
        if (const CameraFrame* camera = GetActiveCameraFrame())
            local = FaceCamera(localTransform_, *camera);
    }
    if (SceneNode* parent = parent_.get())
        worldTransform_ = local * parent->worldTransform_;
    else
        worldTransform_ = local;
    return cameraAligned;
}

bool SceneNode::HasChild(const SceneNode* node) const {
    for (const SceneNodeRef<SceneNode>& child : children_)
        if (child.get() == node)
            return true;
    return false;
}

bool SceneNode::ContainsChildWithID(std::uint32_t id) const {
    for (const SceneNodeRef<SceneNode>& child : children_)
        if (child && child->ID_ == id)
            return true;
    return false;
}

// A node that no parent link points at lies above nothing, which settles the common case, a
// new leaf hung under a deep chain, without walking the chain.
bool SceneNode::IsSelfOrAncestor(const SceneNode* node) const {
    if (node == this)
        return true;
    if (!node->HasLinkedChildren())
        return false;
    for (const SceneNode* n = parent_.get(); n; n = n->parent_.get())
        if (n == node)
            return true;
    return false;
}

// Parent links are weak references, so they sit in the ring of the parent's references.
bool SceneNode::HasLinkedChildren() const {
    for (const detail::updateable_ptr_base<SceneNode>* member : ReferenceRing(*this)) {
        if (!member->is_weak() || !member->owner())
            continue;
        const auto* holder = dynamic_cast<const SceneNode*>(member->owner());
        if (holder && &holder->parent_ == member)
            return true;
    }
    return false;
}

void SceneNode::PrintOut(std::ostream& out, unsigned depth) const {
    out << std::string(2 * std::size_t(depth), ' ') << *this << '\n';
    // Each node is held while it waits and while it prints.
    std::vector<std::pair<SceneNodeRef<SceneNode>, unsigned>> pending;
    const auto pushChildren = [&pending](const SceneNode& node, unsigned childDepth) {
        for (auto child = node.children_.rbegin(); child != node.children_.rend(); ++child)
            if (*child)
                pending.emplace_back(SceneNodeRef<SceneNode>(child->get()), childDepth);
    };
    pushChildren(*this, depth + 1);
    while (!pending.empty()) {
        const std::pair<SceneNodeRef<SceneNode>, unsigned> next = pending.back();
        pending.pop_back();
        out << std::string(2 * std::size_t(next.second), ' ') << *next.first << '\n';
        pushChildren(*next.first, next.second + 1);
    }
}

std::ostream& operator<<(std::ostream& out, const SceneNode& node) {
    std::ostringstream id;
    id << std::hex << std::nouppercase << std::setw(8) << std::setfill('0') << node.GetID();
    out << "SceneNode ID: 0x" << id.str();
    const std::string name = node.GetNodeName();
    if (!name.empty())
        out << " (" << name << ")";
    return out;
}

} // namespace Vorel
