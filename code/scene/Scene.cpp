#include "scene/Scene.h"

#include "core/Logstream.h"
#include "core/Matrix.h"
#include "core/Parallel.h"
#include "scene/EmbreeDevice.h"
#include "scene/EmbreeQuery.h"
#include "scene/KDTreeBuildProgress.h"
#include "scene/LightNode.h"
#include "scene/Material.h"
#include "scene/PolygonMesh.h"
#include "scene/Ray.h"
#include "scene/RayQuad.h"
#include "scene/RefusedSceneEdit.h"
#include "scene/SceneGlobals.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

namespace Vorel {

namespace {

// A NaN or infinite element, or a linear part without an inverse, would turn every ray below the
// node into NaN or flatten what it holds to nothing.
bool IsUsableTransform(const Matrix& m) {
    for (int i = 0; i < 12; ++i)
        if (!std::isfinite(m[i]))
            return false;
    const float determinant = m.Determinant();
    if (!std::isfinite(determinant) || determinant == 0.0f)
        return false;
    const Matrix inverse = !m;
    for (int i = 0; i < 12; ++i)
        if (!std::isfinite(inverse[i]))
            return false;
    return true;
}

// Our row-vector matrix, rows then translation, is Embree's 3x4 column-major one.
void InstanceColumns(const PolygonMesh& mesh, float (&columns)[12]) {
    const Matrix& m = mesh.GetWorldTransform().GetMatrix();
    for (int i = 0; i < 12; ++i)
        columns[i] = m[i];
}

template <class T> bool Contains(const std::vector<T*>& list, const T* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// True when the list became shorter.
template <class T> bool RemoveEvery(std::vector<T*>& list, const T* item) {
    const std::size_t before = list.size();
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
    return list.size() != before;
}

// Overwrites the first entry equal to oldItem, or removes every one when newItem is null.
template <class T> bool Substitute(std::vector<T*>& list, const T* oldItem, T* newItem) {
    if (!newItem)
        return RemoveEvery(list, oldItem);
    const auto it = std::find(list.begin(), list.end(), oldItem);
    if (it == list.end())
        return false;
    *it = newItem;
    return true;
}

} // namespace

Scene::Scene() : Group(SceneNode::SceneRootID, false) {}

Scene::~Scene() {
    ReleaseTopLevel();
}

void Scene::ListsChanged() {
    ReleaseTopLevel();
    Invalidate();
}

SceneChangeInvalidation Scene::AddToSceneGraph(SceneNode* parent, SceneNode* child) {
    // A material or map holding its own user as a child would make a reference cycle that
    // clearing the scene never breaks.
    if (!dynamic_cast<const Group*>(parent) && parent->GetID() != SceneNode::UnlinkedRootID) {
        std::ostringstream text;
        text << "SetParent refused: " << *parent << " cannot hold " << *child
             << ": only the roots and groups take children";
        throw RefusedSceneEdit(text.str());
    }
    if (parent->HasChild(child))
        return NoChanges;
    // A refused edit must throw before the child leaves its old parent; Add checks first.
    if (child->IsRoot() || parent->IsSelfOrAncestor(child)) {
        parent->Add(child);
        return NoChanges;
    }
    // The old parent's link may be the last strong reference to the child.
    const SceneNodeRef<SceneNode> keep(child);
    if (SceneNode* former = child->GetParent())
        former->Remove(child);
    parent->Add(child);

    SceneChangeInvalidation result;
    auto* light = dynamic_cast<LightNode*>(child);
    auto* hittable = dynamic_cast<Intersectable*>(child);
    const bool lightListed = light && Contains(lights_, light);
    const bool hittableListed = hittable && Contains(intersectables_, hittable);
    if (parent->GetID() == SceneNode::UnlinkedRootID) {
        if (lightListed) {
            RemoveEvery(lights_, light);
            result += FullRetrace;
            result += GIRegeneration;
            RederiveSkyLight();
        }
        if (hittableListed) {
            RemoveEvery(intersectables_, hittable);
            result += FullRetrace;
        }
    } else {
        if (light && !lightListed) {
            lights_.push_back(light);
            result += FullRetrace;
            result += GIRegeneration;
            RederiveSkyLight();
        }
        if (hittable && !hittableListed) {
            intersectables_.push_back(hittable);
            result += FullRetrace;
        }
    }
    if ((light && lightListed != Contains(lights_, light)) ||
        (hittable && hittableListed != Contains(intersectables_, hittable)))
        ListsChanged();
    return result;
}

SceneChangeInvalidation Scene::Unlink(SceneNode* node, SceneNodeMap& map) {
    // A root is refused by RemoveFromScene; refuse it before its subtree is taken apart.
    if (node->IsRoot())
        return node->RemoveFromScene(map);
    // Each node leaves the lists before its children and the scene after them, in list order;
    // the walk keeps its own stack, so a subtree of any depth can go.
    SceneChangeInvalidation result;
    struct Pending {
        SceneNode* node;
        bool childrenQueued;
    };
    std::vector<Pending> pending{{node, false}};
    while (!pending.empty()) {
        SceneNode* const next = pending.back().node;
        if (pending.back().childrenQueued) {
            pending.pop_back();
            result += next->RemoveFromScene(map);
            continue;
        }
        pending.back().childrenQueued = true;
        result += LeaveLists(next);
        const std::vector<SceneNodeRef<SceneNode>>& children = next->GetChildren();
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back({child->get(), false});
    }
    return result;
}

SceneChangeInvalidation Scene::LeaveLists(SceneNode* node) {
    SceneChangeInvalidation result;
    bool listsChanged = false;
    if (auto* light = dynamic_cast<LightNode*>(node)) {
        if (RemoveEvery(lights_, light)) {
            result += FullRetrace;
            result += GIRegeneration;
            listsChanged = true;
        }
        if (dynamic_cast<SkyLightBase*>(light))
            RederiveSkyLight();
    }
    if (auto* hittable = dynamic_cast<Intersectable*>(node)) {
        if (RemoveEvery(intersectables_, hittable)) {
            result += FullRetrace;
            listsChanged = true;
        }
    }
    if (listsChanged)
        ListsChanged();
    return result;
}

SceneChangeInvalidation Scene::ReplaceNode(SceneNode* oldNode, SceneNode* newNode) {
    if (oldNode == newNode)
        return NoChanges;
    const SceneNodeRef<SceneNode> follower(oldNode);
    auto* oldLight = dynamic_cast<LightNode*>(oldNode);
    auto* oldHittable = dynamic_cast<Intersectable*>(oldNode);

    // The typed sky reference sits in the old node's reference ring: a replacement by another
    // kind would be handed to it and could not be held there.
    const bool wasSky = skyLight_.get() == oldNode;
    if (wasSky)
        skyLight_.reset(nullptr);
    const SceneChangeInvalidation result = oldNode->ReplaceNodeWith(newNode);
    if (follower.get() == oldNode) {
        if (wasSky)
            RederiveSkyLight();
        return result;
    }

    bool listsChanged = false;
    if (oldHittable)
        listsChanged |=
            Substitute(intersectables_, oldHittable, dynamic_cast<Intersectable*>(newNode));
    if (oldLight) {
        auto* newLight = dynamic_cast<LightNode*>(newNode);
        listsChanged |= Substitute(lights_, oldLight, newLight);
        RederiveSkyLight();
    }
    if (listsChanged)
        ListsChanged();
    return result;
}

SceneChangeInvalidation Scene::SetNodeTransform(SceneNode* node, const Matrix& m) {
    if (!IsUsableTransform(m)) {
        std::ostringstream text;
        text << "SetTransform refused: " << *node << " cannot take " << m
             << " (every element finite, the linear part invertible)";
        throw RefusedSceneEdit(text.str());
    }
    const Matrix& current = node->GetLocalTransform().GetMatrix();
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column)
            // Written so that a NaN on either side counts as a difference.
            if (!(m(row, column) == current(row, column)))
                return node->SetTransform(m);
    return NoChanges;
}

void Scene::Reset() {
    // The lists go first so that they never point at nodes the detaching deletes.
    lights_.clear();
    intersectables_.clear();
    ReleaseTopLevel();
    SetMaterial(nullptr);
    RemoveAll();
    // A transform sent to the root would otherwise carry over into every later scene.
    SetTransform(Matrix(1.0f));
    Invalidate();
    RederiveSkyLight();
}

void Scene::SetBackground(std::unique_ptr<SceneBackground> background) {
    background_ = std::move(background);
}

void Scene::RederiveSkyLight() {
    skyLight_.reset(nullptr);
    Globals::globalEnvironmentOverride.reset(nullptr);
    for (auto it = lights_.rbegin(); it != lights_.rend(); ++it)
        if (auto* sky = dynamic_cast<SkyLightBase*>(*it)) {
            skyLight_.reset(sky);
            sky->UpdateGlobalEnvironmentOverride();
            return;
        }
}

bool Scene::Commit() {
    const bool changed = SceneNode::Commit();
    // Materials and sides change without the structure: the queries follow every commit.
    allOpaque_ = AllMeshesOpaque();
    allTwoSided_ = AllMeshesTwoSided();
    // A mesh hidden or shown switches its instance at the next build; until then the meshes
    // answer on their own.
    for (std::size_t i = 0; top_ && i < instancedMeshes_.size(); ++i)
        if (instancedMeshes_[i]->IsHidden() != placements_[i].isHidden)
            InvalidateAccelerationStructure();
    if (!changed)
        return false;
    bounds_.Reset();
    for (const Intersectable* hittable : intersectables_)
        bounds_ += hittable->GetBoundingBox();
    return true;
}

void Scene::InvalidateAccelerationStructure() {
    if (top_) {
        assert(!kept_ && "a built top level is never kept beside another");
        kept_ = top_;
        top_ = nullptr;
    }
    beside_.clear();
}

void Scene::ReleaseTopLevel() {
    InvalidateAccelerationStructure();
    if (kept_)
        rtcReleaseScene(kept_);
    kept_ = nullptr;
    instancedMeshes_.clear();
    placements_.clear();
}

void Scene::DropKeptUnlessCurrent() {
    if (!kept_)
        return;
    std::size_t placed = 0;
    bool isCurrent = true;
    for (const Intersectable* hittable : intersectables_) {
        const auto* mesh = dynamic_cast<const PolygonMesh*>(hittable);
        if (!mesh || mesh->GetValidTriangleCount() == 0)
            continue;
        isCurrent = isCurrent && placed < instancedMeshes_.size() &&
                    instancedMeshes_[placed] == mesh &&
                    placements_[placed].shape == mesh->GetEmbreeScene();
        ++placed;
    }
    if (!isCurrent || placed != instancedMeshes_.size())
        ReleaseTopLevel();
}

bool Scene::UpdatePlacements(RTCSceneTy* top) {
    bool changed = false;
    for (std::size_t i = 0; i < instancedMeshes_.size(); ++i) {
        const PolygonMesh& mesh = *instancedMeshes_[i];
        Placement& placement = placements_[i];
        RTCGeometry instance = rtcGetGeometry(top, static_cast<unsigned>(i));
        float columns[12];
        InstanceColumns(mesh, columns);
        if (!std::equal(columns, columns + 12, placement.columns)) {
            rtcSetGeometryTransform(instance, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, columns);
            rtcCommitGeometry(instance);
            std::copy(columns, columns + 12, placement.columns);
            changed = true;
        }
        if (mesh.IsHidden() != placement.isHidden) {
            placement.isHidden = mesh.IsHidden();
            if (placement.isHidden)
                rtcDisableGeometry(instance);
            else
                rtcEnableGeometry(instance);
            changed = true;
        }
    }
    return changed;
}

bool Scene::AllMeshesOpaque() const {
    for (const Intersectable* hittable : intersectables_)
        if (const auto* mesh = dynamic_cast<const PolygonMesh*>(hittable))
            if (mesh->HasTranslucentTriangle())
                return false;
    return true;
}

bool Scene::AllMeshesTwoSided() const {
    for (const Intersectable* hittable : intersectables_)
        if (const auto* mesh = dynamic_cast<const PolygonMesh*>(hittable))
            if (!mesh->IsTwoSided() && !mesh->IsHidden())
                return false;
    return true;
}

bool Scene::Intersect(Ray& ray) const {
    if (!top_)
        return IntersectEach(ray);
    // Planes first: a near hit on the ground shortens Embree's query, and an opaque one ends a
    // probe ray's.
    bool hit = !beside_.empty() && IntersectBeside(ray);
    const EmbreeTarget target{top_, instancedMeshes_.data(), instancedMeshes_.size(), allOpaque_,
                              allTwoSided_};
    hit = IntersectEmbree(target, ray) || hit;
    return hit;
}

Float4 Scene::Intersect(RayQuad& packet) const {
    if (!top_)
        return IntersectEach(packet);
    Float4 hits = beside_.empty() ? Float4() : IntersectBeside(packet);
    const EmbreeTarget target{top_, instancedMeshes_.data(), instancedMeshes_.size(), allOpaque_,
                              allTwoSided_};
    return hits | IntersectEmbree(target, packet);
}

bool Scene::IntersectBeside(Ray& ray) const {
    const float savedMin = ray.tMin;
    const float savedMax = ray.tMax;
    bool hit = false;
    for (const auto& [hittable, box] : beside_) {
        box.Intersect(ray);
        if (ray.tMin <= ray.tMax)
            hit = hittable->Intersect(ray) || hit;
        ray.tMin = savedMin;
        ray.tMax = savedMax;
    }
    return hit;
}

Float4 Scene::IntersectBeside(RayQuad& packet) const {
    const Float4 savedMin = Float4::Load(packet.tMin);
    const Float4 savedMax = Float4::Load(packet.tMax);
    Float4 hits;
    for (const auto& [hittable, box] : beside_) {
        box.Intersect(packet);
        if (packet.GetNoActiveRays() > 0)
            hits = hits | hittable->Intersect(packet);
        savedMin.Store(packet.tMin);
        savedMax.Store(packet.tMax);
    }
    return hits;
}

bool Scene::IntersectEach(Ray& ray) const {
    const float savedMin = ray.tMin;
    const float savedMax = ray.tMax;
    bounds_.Intersect(ray);
    bool hit = false;
    if (ray.tMin <= ray.tMax)
        for (const Intersectable* hittable : intersectables_)
            hit = hittable->Intersect(ray) || hit;
    ray.tMin = savedMin;
    ray.tMax = savedMax;
    return hit;
}

Float4 Scene::IntersectEach(RayQuad& packet) const {
    alignas(16) float savedMin[4];
    alignas(16) float savedMax[4];
    std::copy(packet.tMin, packet.tMin + 4, savedMin);
    std::copy(packet.tMax, packet.tMax + 4, savedMax);
    bounds_.Intersect(packet);
    bool anyLive = false;
    for (int lane = 0; lane < 4; ++lane)
        anyLive = anyLive || (packet.tMin[lane] <= packet.tMax[lane] && !packet.stoppedMask[lane]);
    Float4 hits;
    if (anyLive)
        for (const Intersectable* hittable : intersectables_)
            hits = hits | hittable->Intersect(packet);
    std::copy(savedMin, savedMin + 4, packet.tMin);
    std::copy(savedMax, savedMax + 4, packet.tMax);
    return hits;
}

// The top level only: every mesh keeps its own Embree scene, which an instance places with the
// mesh's world transform, so a moved mesh costs an updated instance here and nothing below.
void Scene::BuildAccelerationStructure() {
    if (top_ || intersectables_.empty())
        return;
    SceneNode::ForgetDroppedStructures();
    DropKeptUnlessCurrent();
    std::vector<const PolygonMesh*> meshes;
    std::vector<std::pair<const Intersectable*, BoundingBox>> beside;
    for (Intersectable* hittable : intersectables_) {
        auto* mesh = dynamic_cast<PolygonMesh*>(hittable);
        if (!mesh) {
            beside.emplace_back(hittable, hittable->GetBoundingBox());
            continue;
        }
        mesh->BuildAccelerationStructure();
        if (mesh->GetEmbreeScene())
            meshes.push_back(mesh);
    }
    DropKeptUnlessCurrent();
    const std::string what =
        "the scene's top level over " + std::to_string(meshes.size()) + " meshes";
    RTCScene top = kept_;
    kept_ = nullptr;
    try {
        if (top) {
            if (UpdatePlacements(top)) {
                rtcCommitScene(top);
                CheckEmbree(("updating " + what).c_str());
            }
        } else {
            placements_.clear();
            instancedMeshes_.clear();
            RTCDevice device = GetEmbreeDevice();
            top = rtcNewScene(device);
            rtcSetSceneFlags(top, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
            for (const PolygonMesh* mesh : meshes) {
                Placement placement{mesh->GetEmbreeScene(), {}, mesh->IsHidden()};
                InstanceColumns(*mesh, placement.columns);
                RTCGeometry instance = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
                rtcSetGeometryInstancedScene(instance, placement.shape);
                rtcSetGeometryTransform(instance, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR,
                                        placement.columns);
                if (placement.isHidden)
                    rtcDisableGeometry(instance);
                rtcCommitGeometry(instance);
                const unsigned id = rtcAttachGeometry(top, instance);
                rtcReleaseGeometry(instance);
                CheckEmbree(("placing mesh " + std::to_string(mesh->GetID())).c_str());
                assert(id == placements_.size() && "instances are numbered as they are attached");
                (void)id;
                placements_.push_back(placement);
            }
            instancedMeshes_ = std::move(meshes);
            rtcCommitScene(top);
            CheckEmbree(("building " + what).c_str());
        }
    } catch (...) {
        if (top)
            rtcReleaseScene(top);
        instancedMeshes_.clear();
        placements_.clear();
        throw;
    }
    top_ = top;
    beside_ = std::move(beside);
    allOpaque_ = AllMeshesOpaque();
    allTwoSided_ = AllMeshesTwoSided();
}

void Scene::BuildAccelerationStructures() {
    // Before any mesh is built, so that a rebuilt mesh's old shape is gone by then.
    DropKeptUnlessCurrent();
    const bool withOwn = Globals::CanRender();
    if (Globals::kdTreeBuildProgress)
        Globals::kdTreeBuildProgress->StartBuilding(intersectables_.size() + (withOwn ? 1 : 0));
    // A build inside the loop below runs on its worker alone. A mesh holding more than one
    // worker's share of all the triangles would leave the others idle there, so it is built
    // first, on its own, where Embree spreads it over as many threads as the team has.
    std::size_t triangleCount = 0;
    for (const Intersectable* entry : intersectables_)
        if (const auto* mesh = dynamic_cast<const PolygonMesh*>(entry))
            triangleCount += mesh->GetValidTriangleCount();
    const std::size_t share = triangleCount / GetMaxThreads();
    std::vector<Intersectable*> rest;
    for (Intersectable* entry : intersectables_) {
        const auto* mesh = dynamic_cast<const PolygonMesh*>(entry);
        if (mesh && GetMaxThreads() > 1 && mesh->GetValidTriangleCount() > share)
            entry->BuildAccelerationStructure();
        else
            rest.push_back(entry);
    }
    ParallelForDynamic(0, rest.size(), 1,
                       [&rest](unsigned long i) { rest[i]->BuildAccelerationStructure(); });
    // The top level places what the loop built.
    if (withOwn)
        BuildAccelerationStructure();
    if (Globals::kdTreeBuildProgress)
        Globals::kdTreeBuildProgress->FinishBuilding();
}

bool Scene::HasMaterialUsingGlobalAOSettings() const {
    bool found = false;
    for (const SceneNodeRef<SceneNode>& child : GetChildren())
        if (const auto* material = dynamic_cast<const Material*>(child.get()))
            found = material->UseGlobalAOSettings() || found;
    return found;
}

bool Scene::UpdateMaterialsForAO() {
    bool changed = false;
    for (const SceneNodeRef<SceneNode>& child : GetChildren())
        if (auto* material = dynamic_cast<Material*>(child.get()))
            changed = material->UpdateSamplesForAO() || changed;
    return changed;
}

void Scene::PrintScene() const {
    PrintScene(Logstream::Out());
    Logstream::Out().flush();
}

void Scene::PrintScene(std::ostream& out) const {
    PrintOut(out, 0);
    for (const Intersectable* hittable : intersectables_) {
        out << "Intersectable: ";
        if (const auto* node = dynamic_cast<const SceneNode*>(hittable))
            out << *node;
        else
            out << "Non SceneNode";
        out << '\n';
    }
}

} // namespace Vorel
