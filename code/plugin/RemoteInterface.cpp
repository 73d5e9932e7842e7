#include "plugin/RemoteInterface.h"

#include "interface/ProtocolObjects.h"
#include "interface/Serialize.h"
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
    std::optional<std::uint32_t> word;
    try {
        std::uint32_t answer = 1;
        io_.Input().pack(&answer, sizeof answer);
        word = answer;
        endedNormally = answer == 0;
    } catch (const UserCancelledException&) {
        // The owner ended the session itself, before the read or during it.
        endedNormally = true;
    } catch (...) {
        // A broken connection.
        endedNormally = false;
    }
    // The owner hears of the end at once; the reason that follows a failure only matters to a
    // script that waits for it, and the renderer closes the connection after it.
    client_.Done(endedNormally);
    if (!word) {
        SetAnswer(endedNormally ? "The connection was closed before Korvane answered"
                                : "The connection to Korvane was lost before it answered");
        return;
    }
    if (*word == 0) {
        SetAnswer(std::nullopt);
        return;
    }
    std::string reason;
    try {
        serialize(io_.Input(), reason);
    } catch (...) {
        // A renderer that gives no reason: the word alone says that the session failed.
        reason = "Korvane answered the session with " + std::to_string(*word);
    }
    SetAnswer(reason);
}

void RemoteInterface::SetAnswer(std::optional<std::string> failure) {
    {
        const std::lock_guard<std::mutex> lock(answerMutex_);
        failure_ = std::move(failure);
        hasAnswer_ = true;
    }
    answered_.notify_all();
}

std::optional<std::string> RemoteInterface::WaitForAnswer() {
    std::unique_lock<std::mutex> lock(answerMutex_);
    answered_.wait(lock, [this] { return hasAnswer_; });
    return failure_;
}

} // namespace Vorel
