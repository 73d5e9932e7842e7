#pragma once

#include "interface/ProtocolTypes.h"
#include "scene/SceneChangeInvalidation.h"
#include "scene/SceneNodeRef.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace Vorel {

class Background;
class RenderSession;
class RendererInterface;
class SceneChangeQueue;
class SceneNode;

// Item ids of the scene root and of the root of nodes without a place in the scene.
constexpr std::uint32_t sceneItemID = 0;
constexpr std::uint32_t unlinkedItemID = 1;

// Puts the two roots into the map, as a cleared scene has them.
void RegisterRoots(SceneNodeMap& map);

// The scene's background, installed on first use.
Background& GetSceneBackground();

// Applies received objects to the scene, the render settings and the renderer, one at a time:
// items become or update scene nodes, commands edit the graph and the settings, and every change
// adds its invalidation to the batch's. EndOfData and a save request go to the session. A cancel,
// and a save that does not keep going, stop the batch.
//
// An edit that would break the scene (an unknown id, a node of the wrong kind, a root moved or
// deleted, a cycle) throws RefusedSceneEdit before it changes anything; Apply logs it and goes on.
class ApplySceneChange {
public:
    ApplySceneChange(SceneNodeMap& map, RendererInterface& renderer, RenderSession& session);

    template <class T> void operator()(T& object) { Apply(static_cast<const T&>(object)); }

    bool IsStopped() const { return stop_; }
    // What the changes applied so far invalidate, besides what the scene adds by itself.
    SceneChangeInvalidation GetInvalidation() const { return invalidated_; }

private:
    // Items.
    void Apply(const Interface::PolygonMesh& item);
    void Apply(const Interface::Plane& item);
    void Apply(const Interface::Group& item);
    void Apply(const Interface::Camera& item);
    void Apply(const Interface::PointLight& item);
    void Apply(const Interface::SpotLight& item);
    void Apply(const Interface::DirectionalLight& item);
    void Apply(const Interface::SkyLight& item);
    void Apply(const Interface::PortalLight& item);
    void Apply(const Interface::ExcludeHeader&) {}
    void Apply(const Interface::Materials::Orn& item);
    void Apply(const Interface::Materials::MultiSub& item);
    void Apply(const Interface::Materials::Composite& item);
    void Apply(const Interface::Materials::DoubleSided& item);
    void Apply(const Interface::Materials::BlendMat& item);
    void Apply(const Interface::Materials::MatteShadow& item);
    void Apply(const Interface::Materials::Chalk& item);
    void Apply(const Interface::Maps::Checker& item);
    void Apply(const Interface::Maps::Texture2D& item);
    void Apply(const Interface::Maps::Noise& item);
    void Apply(const Interface::Maps::Composite& item);
    void Apply(const Interface::Maps::RgbMultiply& item);
    void Apply(const Interface::Maps::Mix& item);
    void Apply(const Interface::Maps::Mask& item);
    void Apply(const Interface::Maps::Exponential& item);
    void Apply(const Interface::Maps::GradientRamp& item);
    void Apply(const Interface::Maps::Swirl& item);
    void Apply(const Interface::Maps::Marble& item);
    void Apply(const Interface::Maps::PerlinMarble& item);
    void Apply(const Interface::Maps::Tile& item);
    void Apply(const Interface::Maps::Constant& item);
    void Apply(const Interface::Maps::ColourCorrectionMap& item);
    void Apply(const Interface::Maps::Sky& item);
    void Apply(const Interface::Maps::SketchUpBackground& item);

    // Commands.
    void Apply(const Interface::ReservedCommand&) {}
    void Apply(const Interface::ClearScene& command);
    void Apply(const Interface::Filter& command);
    void Apply(const Interface::SetParent& command);
    void Apply(const Interface::SetName& command);
    void Apply(const Interface::SetMap& command);
    void Apply(const Interface::SetTransform& command);
    void Apply(const Interface::SetAttributes& command);
    void Apply(const Interface::SetActiveCamera& command);
    void Apply(const Interface::GlobalLightAttributes& command);
    void Apply(const Interface::GlobalBackgroundAttributes& command);
    void Apply(const Interface::ExposureControl& command);
    void Apply(const Interface::DeleteNode& command);
    void Apply(const Interface::Commit& command);
    void Apply(const Interface::UpdateProgress& command);
    void Apply(const Interface::EndOfData& command);
    void Apply(const Interface::ImageOptions& command);
    void Apply(const Interface::ElementOptions& command);
    void Apply(const Interface::GIOptions& command);
    void Apply(const Interface::OcclusionOptions& command);
    void Apply(const Interface::TraceOptions& command);
    void Apply(const Interface::ColourOptions& command);
    void Apply(const Interface::SaveImageAs& command);
    void Apply(const Interface::StartFirstImageTimer& command);
    void Apply(const Interface::StartFinalImageTimer& command);
    void Apply(const Interface::PurgeTextureCacheFile& command);
    void Apply(const Interface::CancelRender& command);
    void Apply(const Interface::MaterialOverride& command);

    // Builds the node of an item and registers it, or lets the node held under its id take it.
    template <class Node, class Item, class... Args> void Build(const Item& item, Args&&... args);
    void AddOrReplace(std::uint32_t id, SceneNode* node);
    void AddNode(std::uint32_t id, const SceneNodeRef<SceneNode>& node);
    // The node of id; throws RefusedSceneEdit naming the command for an id not in the map.
    SceneNode* Node(std::uint32_t id, const char* command) const;
    template <class Node> static Node* As(SceneNode* node) { return dynamic_cast<Node*>(node); }
    static std::string Hex(std::uint32_t id);
    // The file system ends a path at its first NUL, so the rest would silently name another
    // file: such a path is refused.
    static void RefuseNulInPath(const std::wstring& path, const char* command);

    SceneNodeMap& map_;
    RendererInterface& renderer_;
    RenderSession& session_;
    SceneChangeInvalidation invalidated_;
    bool stop_ = false;
};

// Applies queue's changes in order until it is empty or a command stops the batch; what is left
// stays queued. Returns what the batch invalidates, the scene's own additions included, as
// stored: the render settings may ask for more (Globals::WithAlwaysRetrace). Refused edits are logged, one line each, and the batch goes on; any other
// exception leaves the rest of the queue unapplied and propagates. The changes a cancel drops
// are released; a dropped EndOfData releases the session's end-of-data wait.
SceneChangeInvalidation Apply(SceneChangeQueue& queue, SceneNodeMap& map, RendererInterface& renderer,
                     RenderSession& session);

} // namespace Vorel
