/*
 * Turns a queue of received objects into edits of the scene, the settings and the renderer. The
 * free Apply at the end pops one object at a time and hands it to a visitor, whose operator()
 * picks the overload for the object's type. The overloads find nodes through the shared id map and
 * add what they disturb to one invalidation, which is returned when the batch ends. An edit that
 * cannot be done throws RefusedSceneEdit, which the loop logs before it goes on. Clearing the
 * scene turns rendering off until a Commit turns it on again.
 */
#include "render/ApplySceneChange.h"

#include "core/DefaultColourCorrection.h"
#include "core/GammaColourCorrection.h"
#include "core/Globals.h"
#include "core/LUTColourCorrection.h"
#include "core/Logstream.h"
#include "core/ProcessMemory.h"
#include "core/StringConversion.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"
#include "maps/Background.h"
#include "maps/MapHolder.h"
#include "maps/TextureCacheFile.h"
#include "render/Filter.h"
#include "render/FrameBuffer.h"
#include "render/RenderSession.h"
#include "render/RendererInterface.h"
#include "scene/Camera.h"
#include "scene/GeometryNode.h"
#include "scene/Material.h"
#include "scene/RefusedSceneEdit.h"
#include "scene/RenderSettings.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"
#include "scene/SceneStats.h"
#include "scene/KDTreeBuildProgress.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace Vorel {

namespace {

// Wider filters make every update quadratically slower for no visible gain.
constexpr float MaxFilterSize = 16.0f;

// Any kind other than 0, 1 and 2 ends up as a Mitchell filter, so the caller must reject kinds
// above 3 before it comes here.
std::shared_ptr<const Filter> MakeFilter(std::uint32_t kind, float size) {
    switch (kind) {
    case 0:
        return std::make_shared<BoxFilter>(size, size);
    case 1:
        return std::make_shared<TriangleFilter>(size, size);
    case 2:
        return std::make_shared<GaussianFilter>(size, size, 10.0f);
    default:
        return std::make_shared<MitchellFilter>(size, size, 0.33333334f, 0.33333334f);
    }
}

// The comparison is exact. A NaN differs even from itself, so a stored NaN makes the next
// identical command count as a change.
bool SameValue(float a, float b) {
    return a == b;
}

bool SameColour(const Colour& a, const Colour& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

} // namespace

// Overwrites whatever the map holds under the two ids. It has to run again after the map is
// emptied, or commands that name the scene root would be refused as unknown.
void RegisterRoots(SceneNodeMap& map) {
    map[sceneItemID] = SceneNodeRef<SceneNode>(Globals::GetScene());
    map[unlinkedItemID] = SceneNodeRef<SceneNode>(Globals::GetUnlinkedSceneNodesRoot());
}

// The cast gives null both for a missing background and for one of another type, so either is
// replaced by a new Background.
Background& GetSceneBackground() {
    Scene& scene = *Globals::GetScene();
    if (auto* background = dynamic_cast<Background*>(scene.GetBackground()))
        return *background;
    auto background = std::make_unique<Background>();
    // The reference is taken before the move, because the unique_ptr is empty afterwards while the
    // object itself stays where it is.
    Background& installed = *background;
    scene.SetBackground(std::move(background));
    return installed;
}

// Writes lower-case digits without padding: 255 becomes 0xff.
std::string ApplySceneChange::Hex(std::uint32_t id) {
    std::ostringstream text;
    text << "0x" << std::hex << id;
    return text.str();
}

void ApplySceneChange::RefuseNulInPath(const std::wstring& path, const char* command) {
    const std::size_t nul = path.find(L'\0');
    if (nul == std::wstring::npos)
        return;
    // The NUL is shown as the two characters \0. Left raw, it would end the message early for a
    // reader that takes what() as a C string.
    std::wstring shown = path;
    shown.replace(nul, 1, L"\\0");
    throw RefusedSceneEdit(std::string(command) + " refused: the path \"" +
                           ToUTF8StringReplacingInvalid(shown) + "\" holds a NUL character");
}

ApplySceneChange::ApplySceneChange(SceneNodeMap& map, RendererInterface& renderer,
                                   RenderSession& session)
    : map_(map), renderer_(renderer), session_(session) {}

// An entry whose reference is empty counts as unknown, just like a missing one, so callers can use
// the result without a null check. The pointer is borrowed from the map's entry.
SceneNode* ApplySceneChange::Node(std::uint32_t id, const char* command) const {
    const auto it = map_.find(id);
    if (it == map_.end() || !it->second)
        throw RefusedSceneEdit(std::string(command) + " refused: item " + Hex(id) +
                               " is unknown");
    return it->second.get();
}

// Rendering goes off before the scene is emptied and is not turned on here: the Commit that
// follows the new content does that.
void ApplySceneChange::Apply(const Interface::ClearScene&) {
    Globals::renderingEnabled = false;
    session_.ForgetCancel();
    Globals::GetScene()->Reset();
    Globals::ClearActiveCamera();
    Globals::GetSceneStats().ClearStats();
    Globals::materialOverride.reset(nullptr);
    // Ids from before the clear become unknown. The roots go straight back in, since later
    // SetParent commands need them as parents.
    map_.clear();
    RegisterRoots(map_);
    invalidated_ += FullRetrace;
    invalidated_ += GIRegeneration;
}

void ApplySceneChange::Apply(const Interface::Filter& command) {
    const float size = command.filterWidth;
    // NaN makes both size comparisons false, so the isfinite test is what catches it. The upper
    // limit is inclusive: 16 passes and 16.5 is refused.
    if (command.filterType > 3 || !std::isfinite(size) || size <= 0.0f || size > MaxFilterSize) {
        std::ostringstream text;
        text << "Filter refused: kind " << command.filterType << ", size " << size
             << " (kinds 0 to 3, sizes above 0 up to " << MaxFilterSize << " pixels)";
        throw RefusedSceneEdit(text.str());
    }
    renderer_.SetFilter(MakeFilter(command.filterType, size));
}

// Both ids are resolved before the graph is touched, so an unknown child leaves the parent as it
// was.
void ApplySceneChange::Apply(const Interface::SetParent& command) {
    SceneNode* parent = Node(command.parentId, "SetParent");
    SceneNode* child = Node(command.childId, "SetParent");
    invalidated_ += Globals::GetScene()->AddToSceneGraph(parent, child);
}

void ApplySceneChange::Apply(const Interface::SetName& command) {
    Node(command.nodeId, "SetName")->SetNodeName(command.name);
}

void ApplySceneChange::Apply(const Interface::SetMap& command) {
    auto* holder = As<MapHolder>(Node(command.nodeId, "SetMap"));
    if (!holder)
        throw RefusedSceneEdit("SetMap refused: item " + Hex(command.nodeId) +
                               " has no map slots");
    // The map stays null when the command names none, when the id is unknown and when the item is
    // not a colour map. None of these is refused: the slot is then set to no map.
    ColourMap2D* map = nullptr;
    if (command.mapId) {
        const auto it = map_.find(*command.mapId);
        if (it != map_.end())
            map = As<ColourMap2D>(it->second.get());
    }
    // A slot number out of range is only logged. Left uncaught, it would end the whole batch,
    // because the loop catches nothing but RefusedSceneEdit.
    try {
        invalidated_ += holder->SetMap(command.slot, MapReference{map, command.amount});
    } catch (const std::out_of_range&) {
        Logstream::Out() << "The number of map channels has exceeded the upper limit of map "
                            "channels for a composite material."
                         << std::endl;
    }
}

void ApplySceneChange::Apply(const Interface::SetTransform& command) {
    SceneNode* node = Node(command.nodeId, "SetTransform");
    invalidated_ += Globals::GetScene()->SetNodeTransform(node, command.transform);
}

void ApplySceneChange::Apply(const Interface::SetAttributes& command) {
    auto* geometry = As<GeometryNode>(Node(command.nodeId, "SetAttributes"));
    if (!geometry)
        throw RefusedSceneEdit("SetAttributes refused: item " + Hex(command.nodeId) +
                               " is no geometry");
    // A wrong material id is logged, not refused: the geometry loses its material, and the two
    // flags of the command are still applied.
    Material* material = nullptr;
    const auto it = map_.find(command.materialId);
    if (it != map_.end())
        material = As<Material>(it->second.get());
    if (!material)
        Logstream::Out() << "SetAttributes: item " << Hex(command.materialId)
                         << " is no material, so item " << Hex(command.nodeId) << " has none"
                         << std::endl;

    // The id is copied before the switch, so nothing has to be read from the old material
    // afterwards.
    const Material* before = geometry->GetMaterial();
    const std::uint32_t beforeId = before ? before->GetID() : 0;
    geometry->SetMaterial(material);
    // Each flag is compared first, so sending the same attributes again asks for no retrace.
    if (command.twoSided != geometry->IsTwoSided()) {
        geometry->SetTwoSided(command.twoSided);
        invalidated_ += FullRetrace;
    }
    if (command.hidden != geometry->IsHidden()) {
        geometry->SetHidden(command.hidden);
        invalidated_ += FullRetrace;
    }
    // Compares what the geometry now holds with what it held, by id. No material counts as 0,
    // which is the id of the scene root and not of a material.
    const Material* after = geometry->GetMaterial();
    if ((after ? after->GetID() : 0) != beforeId)
        invalidated_ += FullRetrace;
}

void ApplySceneChange::Apply(const Interface::SetActiveCamera& command) {
    // Choosing the camera that is already active ends here, before any lookup, and costs no
    // retrace.
    const Camera* active = Globals::GetActiveCamera();
    if (active && active->GetID() == command.cameraId)
        return;
    auto* camera = As<Camera>(Node(command.cameraId, "SetActiveCamera"));
    if (!camera)
        throw RefusedSceneEdit("SetActiveCamera refused: item " + Hex(command.cameraId) +
                               " is no camera");
    Globals::SetActiveCamera(camera);
    invalidated_ += FullRetrace;
}

void ApplySceneChange::Apply(const Interface::GlobalLightAttributes& command) {
    // This is a reference into the scene, so the assignments below change the scene directly. They
    // ask for a GI update only, not for a full retrace.
    Interface::GlobalLightAttributes& stored = Globals::GetScene()->GetGlobalLightAttributes();
    if (SameValue(stored.tintMultiplier, command.tintMultiplier) &&
        SameColour(stored.tintColour, command.tintColour) &&
        SameColour(stored.ambientColour, command.ambientColour))
        return;
    stored.tintMultiplier = command.tintMultiplier;
    stored.tintColour = command.tintColour;
    stored.ambientColour = command.ambientColour;
    invalidated_ += GIUpdate;
}

void ApplySceneChange::Apply(const Interface::GlobalBackgroundAttributes& command) {
    invalidated_ += GetSceneBackground().ApplyAttributes(command, map_);
}

void ApplySceneChange::Apply(const Interface::ExposureControl& command) {
    invalidated_ += Globals::GetRenderSettings().SetExposureControl(command);
}

// Unlike the commands that use Node, an unknown id is passed over without a refusal, so deleting
// the same item twice logs nothing.
void ApplySceneChange::Apply(const Interface::DeleteNode& command) {
    const auto it = map_.find(command.nodeId);
    if (it == map_.end() || !it->second)
        return;
    invalidated_ += Globals::GetScene()->Unlink(it->second.get(), map_);
}

// Ends the state that ClearScene began: rendering may run again, and a cancel noted earlier no
// longer counts.
void ApplySceneChange::Apply(const Interface::Commit&) {
    Globals::EnableRendering();
    session_.ForgetCancel();
    Logstream::Out() << Globals::GetSceneStats() << std::flush;
}

// Progress that arrives while no progress object exists is dropped.
void ApplySceneChange::Apply(const Interface::UpdateProgress& command) {
    if (Globals::kdTreeBuildProgress)
        Globals::kdTreeBuildProgress->SetImportProgress(command.progress);
}

void ApplySceneChange::Apply(const Interface::EndOfData&) {
    session_.ArmAnswer(renderer_);
}

void ApplySceneChange::Apply(const Interface::ImageOptions& command) {
    // Grids that the process cannot get would fail the render when it starts: the old size
    // stays, and the session that asked is answered with the reason. A size the frame buffer
    // holds already takes nothing new.
    const std::uint64_t pixels = std::uint64_t(command.imageWidth) * command.imageHeight;
    // The product above is widened to 64 bits before it is multiplied: 65536 x 65536 would wrap to
    // 0 in 32 bits and pass the memory test.
    const FrameBuffer* frameBuffer = Globals::frameBuffer;
    const bool isHeld = frameBuffer && frameBuffer->GetWidth() == command.imageWidth &&
                        frameBuffer->GetHeight() == command.imageHeight;
    // Dividing the memory avoids a product of pixels and bytes that could overflow. The quotient
    // rounds down: with 100 bytes left and 30 per pixel, 3 pixels pass and 4 are refused.
    if (!isHeld && pixels > GetMemoryLeftToProcess() / FrameBuffer::GetBytesPerPixel()) {
        const std::string reason =
            "Image options refused: the image is " + std::to_string(command.imageWidth) + " x " +
            std::to_string(command.imageHeight) + " pixels, more than memory holds";
        Logstream::Out() << reason << std::endl;
        // The failure goes to the session instead of being thrown, so it is logged here and the
        // batch carries on with the next object.
        session_.FailSession(reason);
        return;
    }
    if (Globals::GetRenderSettings().SetImageOptions(command))
        invalidated_ += FullRetrace;
}

// Nothing is compared here, so even unchanged options ask for a full retrace.
void ApplySceneChange::Apply(const Interface::ElementOptions& command) {
    Globals::GetRenderSettings().SetElementOptions(command);
    invalidated_ += FullRetrace;
}

void ApplySceneChange::Apply(const Interface::GIOptions& command) {
    invalidated_ += Globals::GetRenderSettings().SetGIOptions(command);
}

void ApplySceneChange::Apply(const Interface::OcclusionOptions& command) {
    invalidated_ += Globals::GetRenderSettings().SetOcclusionOptions(command);
}

void ApplySceneChange::Apply(const Interface::TraceOptions& command) {
    // No samples at first (or at most) leave the image empty; NaN compares false here too.
    // An infinite count names no number of samples: the sampler would quietly take one.
    const auto isCount = [](float samples) { return samples > 0.0f && std::isfinite(samples); };
    // Both counts are tested before the settings are touched, so a refusal keeps the old ones. A
    // fraction such as 0.5 passes; 0 and negative counts do not.
    if (!isCount(command.minSamples) || !isCount(command.maxSamples)) {
        std::ostringstream text;
        text << "TraceOptions refused: minimum samples " << command.minSamples
             << ", maximum samples " << command.maxSamples << " (both must be finite and above 0)";
        throw RefusedSceneEdit(text.str());
    }
    invalidated_ += Globals::GetRenderSettings().SetTraceOptions(command);
}

void ApplySceneChange::Apply(const Interface::ColourOptions& command) {
    // The path is checked only for the type that opens it; for the other types its content does
    // not matter.
    if (command.correctionType == Interface::ColourOptions::LutCorrection)
        RefuseNulInPath(command.lutFile, "ColourOptions");
    // Still empty after the switch means the default correction. That covers both an unlisted type
    // and a LUT that failed to load.
    std::unique_ptr<ColourCorrection::ColourCorrectionManager> manager;
    switch (command.correctionType) {
    case Interface::ColourOptions::GammaCorrection:
        // A gamma of 0 turns every colour black or white, a NaN one white.
        for (const float gamma :
             {command.deviceGamma, command.bitmapInputGamma, command.bitmapOutputGamma})
            if (!(gamma > 0.0f) || !std::isfinite(gamma)) {
                std::ostringstream text;
                text << "ColourOptions refused: gammas " << command.deviceGamma << ", "
                     << command.bitmapInputGamma << ", " << command.bitmapOutputGamma
                     << " (each must be finite and above 0)";
                throw RefusedSceneEdit(text.str());
            }
        manager = std::make_unique<ColourCorrection::GammaColourCorrection>(
            command.deviceGamma, command.bitmapInputGamma, command.bitmapOutputGamma);
        break;
    case Interface::ColourOptions::LutCorrection:
        try {
            manager = std::make_unique<ColourCorrection::LUTColourCorrection>(command.lutFile);
        } catch (const ColourCorrection::LutLoadError& error) {
            // Headless there is no other place this failure would show.
            Logstream::Out() << "Colour correction LUT not loaded, the default correction is "
                                "used: "
                             << error.what() << std::endl;
        }
        break;
    default:
        break;
    }
    if (!manager)
        manager = std::make_unique<ColourCorrection::DefaultColourCorrection>();
    // The manager is built before the lock is taken, so loading a LUT file does not keep other
    // users of the lock waiting. The lock then covers both the comparison and the exchange, so the
    // current manager cannot be swapped in between by another holder.
    const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
    if (Globals::GetColourManager(lock) == *manager)
        return;
    Globals::SetColourManager(lock, std::move(manager));
    invalidated_ += FullRetrace;
}

void ApplySceneChange::Apply(const Interface::SaveImageAs& command) {
    // The session's answer waits for this save; a refused one is its failure.
    session_.HoldEndOfDataForSave();
    // The hold is already in place, so a refused path must settle it with the reason; otherwise
    // the session would go on waiting for a save that never comes. Rethrowing lets the batch loop
    // log the refusal.
    try {
        RefuseNulInPath(command.path, "SaveImageAs");
    } catch (const RefusedSceneEdit& refused) {
        session_.SettleImageSave(refused.what());
        throw;
    }
    // Nothing is written yet: the session is asked to save the next update. Without continued
    // rendering the batch then stops, and the objects behind this one stay queued for a later
    // call.
    session_.SaveNextUpdateToFile(command.path, Element(command.element), command.exitAfterSave);
    if (!command.continueRendering)
        stop_ = true;
}

void ApplySceneChange::Apply(const Interface::StartFirstImageTimer& command) {
    Globals::StartFirstImageTimer(command.label);
}

void ApplySceneChange::Apply(const Interface::StartFinalImageTimer& command) {
    Globals::StartFinalImageTimer(command.label);
}

void ApplySceneChange::Apply(const Interface::PurgeTextureCacheFile& command) {
    RefuseNulInPath(command.path, "PurgeTextureCacheFile");
    TextureCacheFile::InvalidateTextureCacheFile(command.path);
}

// Stops the running render, tells the session and ends the batch. The scene is not changed, so
// nothing is invalidated.
void ApplySceneChange::Apply(const Interface::CancelRender&) {
    renderer_.StopRendering();
    session_.NoteCancel();
    stop_ = true;
}

void ApplySceneChange::Apply(const Interface::MaterialOverride& command) {
    // Id 0 takes the override off. It belongs to the scene root, so it cannot mean a material
    // here.
    if (command.materialId == 0) {
        Globals::materialOverride.reset(nullptr);
        invalidated_ += FullRetrace;
        return;
    }
    // An unknown id, or an item that is no material, is ignored without a message, and the
    // override set before stays in force.
    const auto it = map_.find(command.materialId);
    if (it == map_.end())
        return;
    auto* material = As<Material>(it->second.get());
    if (!material)
        return;
    Globals::materialOverride.reset(material);
    invalidated_ += FullRetrace;
}

// The visitor lives for one call, so the stop flag and the invalidation start fresh with each
// batch. IsStopped is asked before each pop, which keeps the objects after a stopping command in
// the queue.
SceneChangeInvalidation Apply(SceneChangeQueue& queue, SceneNodeMap& map,
                              RendererInterface& renderer, RenderSession& session) {
    // What the scene adds by itself while the batch is applied (the active camera replaced)
    // comes through the global; the batch's result takes it in.
    Globals::invalidated = NoChanges;
    ApplySceneChange visitor(map, renderer, session);
    while (queue.HasChanges() && !visitor.IsStopped()) {
        std::vector<SceneChangeQueue::Object> cancelled;
        const SceneChangeQueue::Object object = queue.Pop(&cancelled);
        // Objects dropped by a cancel never reach the visitor. A dropped EndOfData would therefore
        // leave its wait open, so the wait is released here, before the popped object is applied.
        for (const SceneChangeQueue::Object& dropped : cancelled)
            if (dropped->subclass_code() == Interface::SubclassCode<Interface::EndOfData>)
                session.ReleaseEndOfDataWait(RenderSession::CancelledReason);
        // Only refusals are caught. The edits applied before the refused object stay, and so does
        // their invalidation.
        try {
            object->apply(visitor);
        } catch (const RefusedSceneEdit& refused) {
            Logstream::Out() << "Refused object of code " << object->subclass_code() << ": "
                             << refused.what() << std::endl;
        }
    }
    SceneChangeInvalidation invalidation = visitor.GetInvalidation();
    invalidation += Globals::invalidated;
    return invalidation;
}

} // namespace Vorel
