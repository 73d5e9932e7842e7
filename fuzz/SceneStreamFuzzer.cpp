// The bytes of one session after its handshake, as the renderer reads them from the socket: the
// stream reader makes protocol objects of them, the sink batches them, and the command visitor
// applies each batch to the scene (nodes built and linked, settings checked and changed,
// refusals logged). Nothing is committed or rendered. Every input starts from a cleared scene.

#include "core/DefaultColourCorrection.h"
#include "core/Globals.h"
#include "interface/LocalInterface.h"
#include "interface/LocalInterfaceClient.h"
#include "interface/MemoryInput.h"
#include "interface/MemoryOutput.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"
#include "interface/VorelIO.h"
#include "interface/VorelServer.h"
#include "maps/TextureMap2D.h"
#include "render/ApplySceneChange.h"
#include "render/RenderSession.h"
#include "render/RendererInterface.h"
#include "scene/RenderSettings.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"
#include "scene/SceneStats.h"

#include "FuzzFolder.h"

#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

namespace {

using namespace Vorel;

class MemoryConnection final : public VorelIO {
public:
    explicit MemoryConnection(MemoryInput& input) : input_(input) {}
    VorelInput& Input() override { return input_; }
    VorelOutput& Output() override { return output_; }
    void DisconnectFromClient() override {}
    bool CommandAvailable() override { return input_.Remaining() > 0; }
    void Flush() override {}
    bool WaitForConnectionInternal() override { return true; }

private:
    MemoryInput& input_;
    MemoryOutput output_;
};

class IdleRenderer final : public RendererInterface {
public:
    boost::signals2::connection RegisterErrorHandler(const ErrorHandler& h) override {
        return error_.connect(h);
    }
    boost::signals2::connection RegisterStatusChangeHandler(const StatusHandler& h) override {
        return status_.connect(h);
    }
    boost::signals2::connection RegisterRenderCompleteHandler(const Handler& h) override {
        return complete_.connect(h);
    }
    boost::signals2::connection RegisterTerminateApplicationHandler(const Handler& h) override {
        return terminate_.connect(h);
    }
    void SetFilter(std::shared_ptr<const Filter>) override {}
    void StopRendering() override {}

private:
    boost::signals2::signal<void(std::exception_ptr)> error_;
    boost::signals2::signal<void(const std::wstring&)> status_;
    boost::signals2::signal<void()> complete_;
    boost::signals2::signal<void()> terminate_;
};

// Applies each batch as soon as it is posted, as the render thread would between passes.
class ApplyingClient final : public LocalInterfaceClient {
public:
    ApplyingClient(SceneNodeMap& map, RendererInterface& renderer, RenderSession& session)
        : map_(map), renderer_(renderer), session_(session) {}

    void NewSceneChanges(std::unique_ptr<SceneChangeQueue> changes) override {
        // A stopped batch leaves the rest queued; the render thread would apply it next.
        while (changes->HasChanges())
            Apply(*changes, map_, renderer_, session_);
    }

private:
    SceneNodeMap& map_;
    RendererInterface& renderer_;
    RenderSession& session_;
};

// What a session leaves in the process, put back as a fresh renderer has it, and the caches that
// outlive a scene on purpose emptied (what nothing refers to any more, as nothing renders), so that
// every input frees what it took and libFuzzer's leak check can stay on.
void ResetScene(SceneNodeMap& map) {
    map.clear();
    Globals::GetScene()->Reset();
    Globals::GetSceneStats().ClearStats();
    Globals::ClearActiveCamera();
    Globals::isAborted = false;
    Globals::renderingEnabled = false;
    Globals::invalidated = NoChanges;
    Globals::materialOverride.reset(nullptr);
    Globals::GetRenderSettings() = RenderSettings();
    Globals::GetScene()->GetGlobalLightAttributes() = Interface::GlobalLightAttributes();
    const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
    Globals::SetColourManager(lock, std::make_unique<ColourCorrection::DefaultColourCorrection>());
    Globals::ReleaseReplacedBitmapInTables(lock);
    // As the render thread's purge after an update does; with no texture left, it only forgets
    // the levels and paths of textures gone.
    TextureMap2D::m_sharedMipmapsLDR.PurgeAllCacheBlocksAndGetUsedCount(0);
    TextureMap2D::m_sharedMipmapsHDR.PurgeAllCacheBlocksAndGetUsedCount(0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KorvaneFuzz::Folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SceneNodeMap map;
    RegisterRoots(map);
    {
        MemoryInput input(data, size);
        MemoryConnection connection(input);
        IdleRenderer renderer;
        RenderSession session;
        ApplyingClient client(map, renderer, session);
        LocalInterface sink(&client);
        VorelServer server(connection, input, sink);
        try {
            server.ReadAndExecuteCommands();
        } catch (const std::exception&) {
            // A stream that does not fit the protocol ends its session; an edit failing other
            // than by refusal ends the render thread. Both are reported, neither is a fault.
        }
    }
    ResetScene(map);
    return 0;
}
