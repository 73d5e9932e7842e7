// The items of ApplySceneChange (its commands are in ApplySceneChange.cpp): each item becomes
// a scene node under its id, or takes the place of the node of its kind held there.

#include "render/ApplySceneChange.h"

#include "core/Globals.h"
#include "interface/ProtocolObjects.h"
#include "lights/DirectionalLight.h"
#include "lights/PointLight.h"
#include "lights/PortalLight.h"
#include "lights/SkyLight.h"
#include "lights/SpotLight.h"
#include "maps/CheckerMap.h"
#include "maps/ColourCorrectionMap.h"
#include "maps/CompositeMap.h"
#include "maps/ConstantMap.h"
#include "maps/ExponentialMap.h"
#include "maps/MaskMap.h"
#include "maps/MixMap.h"
#include "maps/NoiseMap.h"
#include "maps/PatternMaps.h"
#include "maps/RgbMultiplyMap.h"
#include "maps/SketchUpBackgroundMap.h"
#include "maps/SkyMap.h"
#include "maps/TextureMap2D.h"
#include "materials/BlendMaterial.h"
#include "materials/ChalkMaterial.h"
#include "materials/CompositeMaterial.h"
#include "materials/DoubleSidedMaterial.h"
#include "materials/MaterialContainer.h"
#include "materials/MatteShadowMaterial.h"
#include "materials/MultiSubMaterial.h"
#include "materials/ORNShaderMaterial.h"
#include "scene/Asserter.h"
#include "scene/Camera.h"
#include "scene/GeometryNode.h"
#include "scene/Group.h"
#include "scene/LightNode.h"
#include "scene/Material.h"
#include "scene/Plane.h"
#include "scene/PolygonMesh.h"
#include "scene/RefusedSceneEdit.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"
#include "scene/SceneStats.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace Vorel {

namespace {

// Nodes of one kind may stand in for each other under an id (another map kind, a mesh for a
// group); across kinds a node would keep references that cannot use it.
const char* KindOf(SceneNode* node) {
    // The first cast that fits decides the kind, so the order matters for a node that would fit
    // more than one.
    if (dynamic_cast<Camera*>(node))
        return "camera";
    if (dynamic_cast<GeometryNode*>(node))
        return "geometry";
    if (dynamic_cast<ColourMap2D*>(node))
        return "map";
    if (dynamic_cast<Material*>(node))
        return "material";
    if (dynamic_cast<LightNode*>(node))
        return "light";
    // Nodes that fit none of the casts share this kind: they may replace each other, but not a
    // camera, geometry, map, material or light.
    return "placeholder";
}

} // namespace

// Used only for an id without a node, so the statistics count an item once; a replacement does not
// come through here.
void ApplySceneChange::AddNode(std::uint32_t id, const SceneNodeRef<SceneNode>& node) {
    map_[id] = node;
    Globals::GetSceneStats().AddNode(node.get());
}

// Takes over a freshly built node. With no node under the id it is registered; otherwise it has to
// be of the same kind and goes to the scene as a replacement. The checks made here come before the
// map or the scene is changed, so a refusal by them leaves both as they were.
void ApplySceneChange::AddOrReplace(std::uint32_t id, SceneNode* built) {
    // The reference is taken before anything can throw, so a refused node is released with it and
    // does not leak.
    const SceneNodeRef<SceneNode> held(built);
    built->SetID(id);
    const auto it = map_.find(id);
    if (it == map_.end() || !it->second) {
        // There is no earlier material to compare with, hence the null. The check runs before the
        // node is added, so a refused material never gets an entry.
        if (auto* material = As<Material>(built))
            RefuseSubMaterialWork(map_, nullptr, *material);
        AddNode(id, held);
        return;
    }
    SceneNode* existing = it->second.get();
    // The kinds are compared as strings, because comparing the pointers would compare addresses
    // and not text. A camera sent under id 42 held by a map gives "Refused to replace the map item
    // 0x2a by a camera".
    if (std::string(KindOf(existing)) != KindOf(built))
        throw RefusedSceneEdit(std::string("Refused to replace the ") + KindOf(existing) +
                               " item " + Hex(id) + " by a " + KindOf(built));
    // The name is carried over, so one given earlier by SetName survives when the item is sent
    // again.
    built->SetNodeName(existing->GetNodeName());
    auto* material = As<Material>(built);
    // The plan is made before the replacement because making it may refuse the material. It is
    // stored only after ReplaceNode has gone through.
    const SampleCountPlan plan =
        material ? RefuseSubMaterialWork(map_, As<Material>(existing), *material)
                 : SampleCountPlan();
    const SceneChangeInvalidation result = Globals::GetScene()->ReplaceNode(existing, built);
    // The node is looked up in the map again, since the scene decides whether the old node or the
    // new one stands under the id. This comes before the early return, so the counts are stored
    // even if the replacement reports no changes.
    if (material)
        StoreSamplesPerHit(map_, plan, *As<Material>(map_.at(id).get()));
    if (result.HasNoChanges())
        return;
    // Runs only for a replacement that changed something, and with the node the entry holds now,
    // not with the pointer read before the replacement.
    const SceneNodeRef<SceneNode>& entry = map_.at(id);
    entry.internal_notify(entry.get());
    invalidated_ += result;
}

// Constructs the node from the item and registers it under the item's id. The template is defined
// in this source, so the overloads that use it have to stand here too.
template <class Node, class Item, class... Args>
void ApplySceneChange::Build(const Item& item, Args&&... args) {
    Node* node = nullptr;
    // The batch loop catches only RefusedSceneEdit, so a constructor's invalid_argument is turned
    // into one; otherwise a single bad item would end the batch. Nothing has been registered at
    // that point.
    try {
        node = new Node(item, std::forward<Args>(args)...);
    } catch (const std::invalid_argument& refused) {
        // A constructor refuses values that would poison every ray (a NaN camera).
        throw RefusedSceneEdit(refused.what());
    }
    // The raw pointer goes straight to AddOrReplace, which takes a reference to it first. Code
    // that can throw must not be put in between, or the node would leak.
    AddOrReplace(item.id, node);
}

void ApplySceneChange::Apply(const Interface::PolygonMesh& item) {
    Build<PolygonMesh>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Plane& item) {
    Build<Plane>(item);
}
void ApplySceneChange::Apply(const Interface::Group& item) {
    Build<Group>(item);
}
// If the active camera is replaced, the scene's own invalidation arrives through
// Globals::invalidated and not through invalidated_; the batch adds the two at its end.
void ApplySceneChange::Apply(const Interface::Camera& item) {
    Build<Camera>(item, map_);
}

void ApplySceneChange::Apply(const Interface::PointLight& item) {
    Build<PointLight>(item, map_);
}
void ApplySceneChange::Apply(const Interface::SpotLight& item) {
    Build<SpotLight>(item, map_);
}
void ApplySceneChange::Apply(const Interface::DirectionalLight& item) {
    Build<DirectionalLight>(item, map_);
}
void ApplySceneChange::Apply(const Interface::SkyLight& item) {
    Build<SkyLight>(item, map_);
}
void ApplySceneChange::Apply(const Interface::PortalLight& item) {
    Build<PortalLight>(item, map_);
}
// A material can still be refused after its constructor has accepted it, by the sub-material check
// in AddOrReplace.
void ApplySceneChange::Apply(const Interface::Materials::Orn& item) {
    Build<ORNShaderMaterial>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Materials::MultiSub& item) {
    Build<MultiSubMaterial>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Materials::Composite& item) {
    Build<CompositeMaterial>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Materials::DoubleSided& item) {
    Build<DoubleSidedMaterial>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Materials::BlendMat& item) {
    Build<BlendMaterial>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Materials::MatteShadow& item) {
    Build<MatteShadowMaterial>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Materials::Chalk& item) {
    Build<ChalkMaterial>(item, map_);
}

void ApplySceneChange::Apply(const Interface::Maps::Checker& item) {
    Build<CheckerMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::Texture2D& item) {
    // Checked before the node is built, so a refused path creates no texture and leaves the one
    // held under the id in place.
    RefuseNulInPath(item.filePath, "Texture");
    Build<TextureMap2D>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::Noise& item) {
    Build<NoiseMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::Composite& item) {
    Build<CompositeMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::RgbMultiply& item) {
    Build<RgbMultiplyMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::Mix& item) {
    Build<MixMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::Mask& item) {
    Build<MaskMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::Exponential& item) {
    Build<ExponentialMap>(item, map_);
}
// Does not go through Build, because nothing but the id is taken from the item. The kind check
// still applies, so this cannot take over an id that a map holds.
void ApplySceneChange::Apply(const Interface::Maps::GradientRamp& item) {
    // Holds its id without being a map: a slot given it stays empty.
    AddOrReplace(item.id, new Asserter());
}
void ApplySceneChange::Apply(const Interface::Maps::Swirl& item) {
    Build<SwirlMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::Marble& item) {
    Build<MarbleMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::PerlinMarble& item) {
    Build<PerlinMarbleMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::Tile& item) {
    Build<TileMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::Constant& item) {
    Build<ConstantMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::ColourCorrectionMap& item) {
    Build<ColourCorrectionMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::Sky& item) {
    Build<SkyMap>(item, map_);
}
void ApplySceneChange::Apply(const Interface::Maps::SketchUpBackground& item) {
    Build<SketchUpBackgroundMap>(item, map_);
}

} // namespace Vorel
