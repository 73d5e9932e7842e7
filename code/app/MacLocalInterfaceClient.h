#pragma once

#include "interface/LocalInterfaceClient.h"

#include <memory>

namespace Vorel {

class RenderThread;

// Hands the server thread's batches to the render thread: the thin adaptor app makes for each
// session it serves (RenderSession::Serve).
class MacLocalInterfaceClient : public LocalInterfaceClient {
public:
    explicit MacLocalInterfaceClient(std::shared_ptr<RenderThread> renderThread);
    // Without a render worker the batch is dropped.
    void NewSceneChanges(std::unique_ptr<SceneChangeQueue> changes) override;

private:
    std::shared_ptr<RenderThread> renderThread_;
};

} // namespace Vorel
