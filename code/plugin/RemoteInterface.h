#pragma once

#include "interface/VorelInterface.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Vorel {

class VorelIO;
class RemoteInterfaceClient;

// The plug-in's command sink over one connection to a renderer. Accept writes each object into
// the connection's buffer on the caller's thread (nothing is flushed); a listener thread waits
// for the renderer's end-of-session word and tells the client. A word other than 0 is followed
// by the renderer's reason. An unchanged mesh sent again under the same id is dropped: the
// renderer already has it.
class RemoteInterface : public VorelInterface {
public:
    // io and client must outlive the remote interface.
    RemoteInterface(VorelIO& io, RemoteInterfaceClient& client);
    // Cancels the connection and joins the listener (the cancel ends its read).
    ~RemoteInterface() override;
    RemoteInterface(const RemoteInterface&) = delete;
    RemoteInterface& operator=(const RemoteInterface&) = delete;

    void Accept(std::shared_ptr<Interface::Subclassable> object) override;
    void PostChanges() override;
    void Flush() override;
    void ApplyChanges();

    // The send filter: the object to write, or an empty pointer when it is to be dropped.
    std::shared_ptr<Interface::Subclassable>
    ShouldSendCommand(std::shared_ptr<Interface::Subclassable> object);
    void ClearCache();
    void RemoveItemFromCache(std::uint32_t itemId);

    // Blocks until the listener has ended: empty when the renderer answered the session with
    // its zero, else why not (its reason, or the lost connection). A cancel of the connection
    // ends the wait.
    std::optional<std::string> WaitForAnswer();

private:
    void ListenForResponse();
    void SetAnswer(std::optional<std::string> failure);

    VorelIO& io_;
    RemoteInterfaceClient& client_;
    // Mesh id to the hash of the last mesh written under it.
    std::map<std::uint32_t, std::size_t> sendCache_;
    std::mutex answerMutex_;
    std::condition_variable answered_;
    bool hasAnswer_ = false;
    std::optional<std::string> failure_;
    std::thread listenerThread_;
};

} // namespace Vorel
