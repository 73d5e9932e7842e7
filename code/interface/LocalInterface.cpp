/*
 * Collects objects in a queue and hands the whole batch to the client on PostChanges.
 */
#include "interface/LocalInterface.h"

#include "interface/LocalInterfaceClient.h"
#include "interface/SceneChangeQueue.h"

namespace Vorel {

LocalInterfaceClient::~LocalInterfaceClient() = default;

LocalInterface::LocalInterface(LocalInterfaceClient* client)
    : client_(client), changes_(std::make_unique<SceneChangeQueue>()) {}

LocalInterface::~LocalInterface() = default;

void LocalInterface::Accept(std::shared_ptr<Interface::Subclassable> object) {
    changes_->Push(std::move(object));
}

void LocalInterface::PostChanges() {
    // Without a client, queued changes stay for a later call.
    if (!client_ || !changes_->HasChanges())
        return;
    std::unique_ptr<SceneChangeQueue> batch = std::move(changes_);
    // Replaced before the client is called, so an Accept made during the callback finds a valid
    // queue.
    changes_ = std::make_unique<SceneChangeQueue>();
    client_->NewSceneChanges(std::move(batch));
}

} // namespace Vorel
