#include "scene/SceneNode.h"

#include "core/Matrix.h"
#include "core/Rotation.h"
#include "core/Scaling.h"
#include "scene/ActiveCameraFrame.h"
#include "scene/RefusedSceneEdit.h"

#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>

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

} // namespace

SceneNode::~SceneNode() = default;

void SceneNode::pointer_changed(const SceneNode* oldNode, SceneNode* newNode) {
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
    for (const SceneNodeRef<SceneNode>& child : children_)
        anyChildChanged = child->Commit() || anyChildChanged;
    if (!committed_) {
        committed_ = true;
        return true;
    }
    return anyChildChanged;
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

void SceneNode::InvalidateAccelerationStructure() {
    if (SceneNode* parent = parent_.get())
        parent->InvalidateAccelerationStructure();
}

bool SceneNode::InvalidatesParent() const {
    return true;
}

SceneChangeInvalidation SceneNode::OnTransform() {
    Invalidate();
    SceneChangeInvalidation result;
    for (const SceneNodeRef<SceneNode>& child : children_)
        result += child->OnTransform();
    return result;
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
    for (const SceneNodeRef<SceneNode>& child : children_)
        child->UpdateWorldTransform(cameraAligned);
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

bool SceneNode::IsSelfOrAncestor(const SceneNode* node) const {
    for (const SceneNode* n = this; n; n = n->parent_.get())
        if (n == node)
            return true;
    return false;
}

void SceneNode::PrintOut(std::ostream& out, unsigned depth) const {
    for (unsigned i = 0; i < depth; ++i)
        out << "  ";
    out << *this << '\n';
    for (const SceneNodeRef<SceneNode>& child : children_) {
        const SceneNodeRef<SceneNode> keep(child);
        keep->PrintOut(out, depth + 1);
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
