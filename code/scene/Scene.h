#pragma once

#include "interface/commands/SceneCommands.h"
#include "scene/BoundingBox.h"
#include "scene/Group.h"
#include "scene/Intersectable.h"
#include "scene/SceneBackground.h"
#include "scene/SkyLightBase.h"

#include <iosfwd>
#include <memory>
#include <vector>

namespace Vorel {

class LightNode;
class Matrix;
template <class T> class KDTree;

// The root of the received scene (id 0) and what rays are traced against. Besides the tree it
// keeps flat lists of everything a ray can hit and of every light, in order of addition, and
// once built a kd-tree over the hittable objects. Only the render thread changes it, between
// passes; tracing threads call Intersect concurrently.
class Scene : public Group, public Intersectable {
public:
    Scene();
    ~Scene() override;

    // Throws RefusedSceneEdit, before anything changes, for a parent that is neither a root nor
    // a group, a root as the child, or a child that is the parent or holds it.
    SceneChangeInvalidation AddToSceneGraph(SceneNode* parent, SceneNode* child);
    SceneChangeInvalidation Unlink(SceneNode* node, SceneNodeMap& map);
    SceneChangeInvalidation ReplaceNode(SceneNode* oldNode, SceneNode* newNode);
    // Throws RefusedSceneEdit, before anything changes, for a matrix with a non-finite element
    // or a linear part that cannot be inverted.
    SceneChangeInvalidation SetNodeTransform(SceneNode* node, const Matrix& m);
    // Empties the scene and puts the root's transform back to the identity.
    void Reset();
    // The scene's sky light is the last one in its light list; every change of the list
    // derives it anew, and with it the process-wide environment map.
    SkyLightBase* GetSkyLight() const { return skyLight_.get(); }

    bool Commit() override;
    void InvalidateAccelerationStructure() override;

    bool Intersect(Ray& ray) const override;
    Float4 Intersect(RayQuad& packet) const override;
    BoundingBox GetBoundingBox() const override { return bounds_; }
    const Transform& TransformToWorldSpace() const override { return GetWorldTransform(); }
    void BuildAccelerationStructure() override;
    // Builds every hittable object's structure and the scene's own on the worker team.
    void BuildAccelerationStructures();

    bool HasMaterialUsingGlobalAOSettings() const;
    bool UpdateMaterialsForAO();

    void PrintScene() const;
    void PrintScene(std::ostream& out) const;

    const std::vector<Intersectable*>& GetIntersectables() const { return intersectables_; }
    const std::vector<LightNode*>& GetLights() const { return lights_; }
    bool HasAccelerationStructure() const { return kdTree_ != nullptr; }
    Interface::GlobalLightAttributes& GetGlobalLightAttributes() { return globalLightAttributes_; }
    // The background outlives every pass; null until one is installed.
    const SceneBackground* GetBackground() const { return background_.get(); }
    SceneBackground* GetBackground() { return background_.get(); }
    void SetBackground(std::unique_ptr<SceneBackground> background);

private:
    // The tree indexes list positions, so any change to the lists drops it.
    void ListsChanged();
    // Takes node out of the lights and the hittable objects.
    SceneChangeInvalidation LeaveLists(SceneNode* node);

    std::vector<Intersectable*> intersectables_;
    std::vector<LightNode*> lights_;
    // Clears the sky light and the environment map, then takes the last sky light listed.
    void RederiveSkyLight();

    SceneNodeRef<SkyLightBase> skyLight_;
    Interface::GlobalLightAttributes globalLightAttributes_;
    std::unique_ptr<SceneBackground> background_;
    BoundingBox bounds_;
    std::unique_ptr<KDTree<Scene>> kdTree_;
};

} // namespace Vorel
