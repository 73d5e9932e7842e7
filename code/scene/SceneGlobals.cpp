/*
 * Keeps the scene, the unlinked root and the active camera in one function-local static that the
 * accessors reach through Gpi(). The camera reference carries a watcher, so replacing the camera's
 * node requests a full retrace and republishes the frame that camera-aligned nodes turn by.
 * Setting or clearing the camera updates that frame together with the reference.
 */
#include "scene/SceneGlobals.h"

#include "scene/ActiveCameraFrame.h"
#include "scene/Camera.h"
#include "scene/InvalidationAccumulator.h"
#include "scene/Material.h"
#include "scene/RenderSettings.h"
#include "scene/Scene.h"
#include "scene/SceneStats.h"

namespace Vorel::Globals {

SceneChangeInvalidation invalidated;
KDTreeBuildProgress* kdTreeBuildProgress = nullptr;
WeakNodeRef<Material> materialOverride;
WeakNodeRef<ColourMap2D> globalEnvironmentOverride;

namespace {

// Sees the active camera's node being replaced under its id: the picture changes with it.
class ActiveCameraWatcher : public detail::update_callback<SceneNode> {
public:
    void pointer_changed(const SceneNode* oldNode, SceneNode* newNode) override;
};

struct GlobalsPrivateInternals {
    // IsRoot goes by the id, so this is what makes tree edits refuse to move or delete the node.
    GlobalsPrivateInternals() { unlinkedRoot->SetID(SceneNode::UnlinkedRootID); }

    SceneNodeRef<Scene> scene{new Scene()};
    SceneNodeRef<SceneNode> unlinkedRoot{new SceneNode()};
    // Declared before activeCamera, so it is destroyed after the reference that calls it.
    ActiveCameraWatcher watcher;
    SceneNodeRef<Camera> activeCamera;
};

GlobalsPrivateInternals& Gpi() {
    static GlobalsPrivateInternals g_gpi;
    return g_gpi;
}

// Publishes a pointer into the camera itself, hence again for each new node; null or a node that
// is no Camera publishes null.
void PublishCameraFrame(const SceneNode* camera) {
    const auto* typed = dynamic_cast<const Camera*>(camera);
    SetActiveCameraFrame(typed ? &typed->GetCameraFrame() : nullptr);
}

void ActiveCameraWatcher::pointer_changed(const SceneNode* oldNode, SceneNode* newNode) {
    if (oldNode == Gpi().activeCamera.get()) {
        invalidated += FullRetrace;
        PublishCameraFrame(newNode);
    }
}

} // namespace

Scene* GetScene() {
    return Gpi().scene.get();
}

SceneNode* GetUnlinkedSceneNodesRoot() {
    return Gpi().unlinkedRoot.get();
}

Camera* GetActiveCamera() {
    return Gpi().activeCamera.get();
}

void SetActiveCamera(Camera* camera) {
    GlobalsPrivateInternals& gpi = Gpi();
    gpi.activeCamera.reset(camera, &gpi.watcher);
    PublishCameraFrame(camera);
    // Must follow the publishing, since the walk reads the published frame; false because the root
    // has no camera-aligned parent.
    gpi.scene->UpdateWorldTransform(false);
}

void ClearActiveCamera() {
    GlobalsPrivateInternals& gpi = Gpi();
    // Withdrawn first, so the frame pointer never outlasts the reference to its camera.
    SetActiveCameraFrame(nullptr);
    gpi.activeCamera.reset(nullptr, &gpi.watcher);
    isAborted = true;
}

bool CanRender() {
    return renderingEnabled && GetActiveCamera() != nullptr;
}

SceneChangeInvalidation WithAlwaysRetrace(SceneChangeInvalidation invalidation) {
    // GIUpdate (2) becomes 3 with FullRetrace added, while ReToneMap (4) alone stays 4.
    if (GetRenderSettings().AlwaysRetrace() && invalidation.RequiresAnyUpdate())
        invalidation += FullRetrace;
    return invalidation;
}

SceneChangeInvalidation GetInvalidated() {
    return WithAlwaysRetrace(invalidated);
}

const std::shared_ptr<InvalidationAccumulator>& GetMeltHistory() {
    static const std::shared_ptr<InvalidationAccumulator> history =
        std::make_shared<InvalidationAccumulator>();
    return history;
}

SceneStats& GetSceneStats() {
    static SceneStats stats;
    return stats;
}

float GetSceneDiagonalLength() {
    const BoundingBox bounds = GetScene()->GetBoundingBox();
    // A box from (0, 0, 0) to (2, 3, 6) gives 7.
    return Length(bounds.max - bounds.min);
}

RenderSettings& GetRenderSettings() {
    static RenderSettings settings;
    return settings;
}

} // namespace Vorel::Globals
