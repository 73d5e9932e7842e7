#pragma once

#include "interface/LocalInterfaceClient.h"

namespace Vorel {

// Receives the server thread's batches for the renderer. Until the render thread takes them,
// a batch is dropped once read, and a batch that ends a session releases the server's wait for
// the render that would follow it, so that each session is still answered.
class MacLocalInterfaceClient : public LocalInterfaceClient {
public:
    void NewSceneChanges(std::unique_ptr<SceneChangeQueue> changes) override;
};

} // namespace Vorel
