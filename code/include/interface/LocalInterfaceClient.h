#pragma once

#include <memory>

namespace Vorel {

class SceneChangeQueue;

// The receiver of the renderer's batches (the render thread).
class LocalInterfaceClient {
public:
    virtual ~LocalInterfaceClient();
    // Takes the batch over; called on the server thread, so the receiver does its own locking.
    virtual void NewSceneChanges(std::unique_ptr<SceneChangeQueue> changes) = 0;
};

} // namespace Vorel
