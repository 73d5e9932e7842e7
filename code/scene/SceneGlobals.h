#pragma once

#include "core/Globals.h"
#include "scene/SceneChangeInvalidation.h"
#include "scene/WeakNodeRef.h"

#include <memory>

namespace Vorel {

class Camera;
class ColourMap2D;
class InvalidationAccumulator;
class KDTreeBuildProgress;
class Material;
class RenderSettings;
class Scene;
class SceneNode;
class SceneStats;

} // namespace Vorel

// The part of the process-wide render state that holds scene nodes; core/Globals.h has the rest.
// The scene, the unlinked root and the active camera are built on first use.
namespace Vorel::Globals {

// What the scene adds by itself while the render thread applies a batch (the active camera's
// node replaced); the batch's result takes it in, and each batch starts it from NoChanges.
extern SceneChangeInvalidation invalidated;
extern KDTreeBuildProgress* kdTreeBuildProgress;

// Weak references: they follow a material or map that is replaced under its id and clear
// themselves when it is deleted, so geometry never shades with a dead material.
extern WeakNodeRef<Material> materialOverride;
extern WeakNodeRef<ColourMap2D> globalEnvironmentOverride;

Scene* GetScene();
SceneNode* GetUnlinkedSceneNodesRoot();

Camera* GetActiveCamera();
// Camera-aligned nodes turn to face the new camera.
void SetActiveCamera(Camera* camera);
void ClearActiveCamera();
bool CanRender();

// With always-retrace on, any change that needs new samples needs all of them.
SceneChangeInvalidation WithAlwaysRetrace(SceneChangeInvalidation invalidation);
// invalidated, as WithAlwaysRetrace gives it.
SceneChangeInvalidation GetInvalidated();

const std::shared_ptr<InvalidationAccumulator>& GetMeltHistory();
SceneStats& GetSceneStats();
float GetSceneDiagonalLength();
RenderSettings& GetRenderSettings();

} // namespace Vorel::Globals
