#pragma once

#include <chrono>

namespace Vorel {

class VorelInput;
class VorelOutput;

// One connection between the plug-in and the renderer. The server role serves one client at a
// time; a client is one connection.
class VorelIO {
public:
    virtual VorelInput& Input() = 0;
    virtual VorelOutput& Output() = 0;
    virtual ~VorelIO();

    // Server only: ends the current client's connection.
    virtual void DisconnectFromClient() = 0;
    // Whether bytes can be read without waiting.
    virtual bool CommandAvailable() = 0;
    // Hands the output's buffered bytes to the transport; never waits for the peer.
    virtual void Flush() = 0;
    virtual void Cancel();
    // Waits, at most for the limit, until every flushed byte has left or a write failed: a
    // client about to cancel its connection calls it so that its last objects are not dropped.
    virtual void WaitUntilWritten(std::chrono::milliseconds limit);
    // Server only: waits for the next client; false when the wait was cancelled.
    virtual bool WaitForConnectionInternal() = 0;

    // Client: the handshake word goes ahead of every object (it leaves with the first flush).
    void ConnectedToServer();
    // Server: the next client, whose first word has been checked.
    bool WaitForConnection();
};

} // namespace Vorel
