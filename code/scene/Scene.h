#pragma once

#include "interface/commands/SceneCommands.h"
#include "scene/BoundingBox.h"
#include "scene/Group.h"
#include "scene/Intersectable.h"
#include "scene/SceneBackground.h"
#include "scene/SkyLightBase.h"

#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

struct RTCSceneTy;

namespace Vorel {

class LightNode;
class Matrix;
class PolygonMesh;

// The root of the received scene (id 0) and what rays are traced against. Besides the tree it
// keeps flat lists of everything a ray can hit and of every light, in order of addition, and
// once built an Embree scene with an instance of every mesh (planes and portal windows are
// tested beside it). Only the render thread changes it, between passes; tracing threads call
// Intersect concurrently.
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
    bool HasAccelerationStructure() const { return top_ != nullptr; }
    Interface::GlobalLightAttributes& GetGlobalLightAttributes() { return globalLightAttributes_; }
    // The background outlives every pass; null until one is installed.
    const SceneBackground* GetBackground() const { return background_.get(); }
    SceneBackground* GetBackground() { return background_.get(); }
    void SetBackground(std::unique_ptr<SceneBackground> background);

private:
    // The structure is made from the lists, so any change to them drops it.
    void ListsChanged();
    // Every hittable object in list order, when there is no structure.
    bool IntersectEach(Ray& ray) const;
    Float4 IntersectEach(RayQuad& packet) const;
    // The objects that are no meshes, each where the ray passes its box.
    bool IntersectBeside(Ray& ray) const;
    Float4 IntersectBeside(RayQuad& packet) const;
    // No mesh triangle lets probe rays through, as of the last commit.
    bool AllMeshesOpaque() const;
    bool AllMeshesTwoSided() const;
    // Drops the top level, the one kept for reuse too.
    void ReleaseTopLevel();
    // The kept top level goes unless every mesh still has the shape its instance places: a
    // rebuilt mesh's old shape is not held while the new one is made.
    void DropKeptUnlessCurrent();
    // Sets each instance's transform and visibility from its mesh; true when one changed.
    bool UpdatePlacements(RTCSceneTy* top);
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
    // The top level: an instance per mesh, numbered as listed here. A move or a change of
    // visibility keeps it (as kept_ once invalidated) and updates its instances; a mesh added,
    // removed or rebuilt makes a new one.
    struct Placement {
        RTCSceneTy* shape;
        float columns[12];
        bool isHidden;
    };
    RTCSceneTy* top_ = nullptr;
    RTCSceneTy* kept_ = nullptr;
    std::vector<const PolygonMesh*> instancedMeshes_;
    std::vector<Placement> placements_;
    std::vector<std::pair<const Intersectable*, BoundingBox>> beside_;
    bool allOpaque_ = false;
    bool allTwoSided_ = false;
};

} // namespace Vorel
