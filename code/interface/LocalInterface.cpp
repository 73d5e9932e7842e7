#include "interface/LocalInterface.h"

#include "interface/LocalInterfaceClient.h"
#include "interface/ProtocolTypes.h"
#include "interface/SceneChangeQueue.h"
#include "interface/StreamErrors.h"
#include "interface/commands/SceneCommands.h"

#include <cstdint>

namespace Vorel {

LocalInterfaceClient::~LocalInterfaceClient() = default;

LocalInterface::LocalInterface(LocalInterfaceClient* client)
    : client_(client), changes_(std::make_unique<SceneChangeQueue>()) {}

LocalInterface::~LocalInterface() = default;

void LocalInterface::Accept(std::shared_ptr<Interface::Subclassable> object) {
    const std::int32_t code = object->subclass_code();
    if (code == 0)
        throw Interface::StreamDesync("Subclassable::apply() called on invalid Subclassable");
    // Read as unsigned, a negative code is one above the last.
    if (static_cast<std::uint32_t>(code) >= std::uint32_t(Interface::SubclassCount))
        throw Interface::StreamDesync("Subclassable::apply called on invalid Subclassable");
    if (code == Interface::SubclassCode<Interface::CancelRender>)
        changes_->urgent.push_back(std::move(object));
    else
        changes_->normal.push_back(std::move(object));
}

void LocalInterface::PostChanges() {
    if (!client_ || changes_->IsEmpty())
        return;
    std::unique_ptr<SceneChangeQueue> batch = std::move(changes_);
    changes_ = std::make_unique<SceneChangeQueue>();
    client_->NewSceneChanges(std::move(batch));
}

} // namespace Vorel
