#include "plugin/RemoteInterface.h"

#include "interface/ProtocolObjects.h"
#include "interface/StreamErrors.h"
#include "interface/VorelIO.h"
#include "interface/VorelInput.h"
#include "plugin/RemoteInterfaceClient.h"
#include "plugin/WriteProtocolObject.h"

namespace Vorel {

RemoteInterface::RemoteInterface(VorelIO& io, RemoteInterfaceClient& client)
    : io_(io), client_(client), listenerThread_([this] { ListenForResponse(); }) {}

RemoteInterface::~RemoteInterface() {
    io_.Cancel();
    // The cancel aborts the listener's read, so the join is short. Joining (rather than
    // detaching after a deadline) means the listener can never touch a destroyed client.
    listenerThread_.join();
}

void RemoteInterface::Accept(std::shared_ptr<Interface::Subclassable> object) {
    if (std::shared_ptr<Interface::Subclassable> toWrite = ShouldSendCommand(std::move(object)))
        WriteProtocolObject(io_.Output(), toWrite);
}

void RemoteInterface::PostChanges() {}

void RemoteInterface::ApplyChanges() {}

void RemoteInterface::Flush() {
    io_.Flush();
}

std::shared_ptr<Interface::Subclassable>
RemoteInterface::ShouldSendCommand(std::shared_ptr<Interface::Subclassable> object) {
    if (!object)
        return object;
    if (const auto* mesh = dynamic_cast<const Interface::PolygonMesh*>(object.get())) {
        // Only the hash is compared: a mesh whose changed content hashes alike is not written.
        const std::size_t hash = hash_value(*mesh);
        const auto [entry, isNew] = sendCache_.try_emplace(mesh->id, hash);
        if (!isNew) {
            if (entry->second == hash)
                return nullptr;
            entry->second = hash;
        }
    } else if (const auto* deleteNode = dynamic_cast<const Interface::DeleteNode*>(object.get())) {
        sendCache_.erase(deleteNode->nodeId);
    } else if (dynamic_cast<const Interface::ClearScene*>(object.get()) != nullptr) {
        sendCache_.clear();
    }
    return object;
}

void RemoteInterface::ClearCache() {
    sendCache_.clear();
}

void RemoteInterface::RemoveItemFromCache(std::uint32_t itemId) {
    sendCache_.erase(itemId);
}

void RemoteInterface::ListenForResponse() {
    bool endedNormally = false;
    try {
        std::uint32_t answer = 1;
        io_.Input().pack(&answer, sizeof answer);
        endedNormally = answer == 0;
    } catch (const UserCancelledException&) {
        // The read began after a cancel: the owner ended the session itself.
        endedNormally = true;
    } catch (...) {
        // A broken connection, or a read that the cancel aborted.
        endedNormally = false;
    }
    client_.Done(endedNormally);
}

} // namespace Vorel
