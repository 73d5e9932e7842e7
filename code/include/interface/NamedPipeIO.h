#pragma once

#include "interface/CancelSignal.h"
#include "interface/VorelIO.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Vorel {

// The Unix-domain socket transport, in either role. The server listens on
// "KorvaneClientToServerPipe" + instance name inside the folder (by default the user's private
// temporary folder) and serves one client at a time; a client connects to that path, retrying
// every 200 ms until a server is there or the cancel signal fires.
//
// Only the user who runs the server may drive it: the socket file is private to the user, and a
// peer of another uid is refused before it is served.
class NamedPipeIO : public VorelIO {
public:
    NamedPipeIO(bool isServer, CancelSignal& cancelSignal, const std::wstring& instanceName,
                const std::optional<std::wstring>& folder, std::uint32_t bufferSize);
    ~NamedPipeIO() override;
    NamedPipeIO(const NamedPipeIO&) = delete;
    NamedPipeIO& operator=(const NamedPipeIO&) = delete;

    bool IsValidServer() const;
    // True when a server listens on the socket path of that instance and folder.
    static bool IsServerRunning(const std::wstring& instanceName,
                                const std::optional<std::wstring>& folder);

    VorelInput& Input() override;
    VorelOutput& Output() override;
    void DisconnectFromClient() override;
    bool CommandAvailable() override;
    void Flush() override;
    void Cancel() override;
    void WaitUntilWritten(std::chrono::milliseconds limit) override;
    bool WaitForConnectionInternal() override;

private:
    class NamedPipeIOPrivateInternals;
    std::unique_ptr<NamedPipeIOPrivateInternals> internals_;
};

} // namespace Vorel
