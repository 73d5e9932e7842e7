#include "app/AppInternals.h"

#include "app/AppDelegate.h"
#include "app/MacLocalInterfaceClient.h"
#include "core/Globals.h"
#include "core/Logstream.h"
#include "interface/LocalInterface.h"
#include "interface/NamedPipeIO.h"
#include "interface/StreamErrors.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"
#include "interface/VorelServer.h"

#include <cstdint>
#include <exception>
#include <memory>

namespace Vorel {

namespace {

constexpr std::uint32_t TransportBufferBytes = 4096;

void ShowStatus(AppDelegate* delegate, const std::wstring& text) {
    if (delegate)
        delegate->ChangeStatusText(text);
}

} // namespace

AppInternals::~AppInternals() {
    if (serverThread_.joinable())
        serverThread_.join();
}

void AppInternals::CreateServerThread(AppDelegate* delegate) {
    serverThread_ = std::thread([this, delegate] { ServerThread(delegate); });
}

bool AppInternals::WaitForServerThread(std::optional<std::chrono::seconds> limit) {
    if (!serverThread_.joinable())
        return true;
    if (limit) {
        std::unique_lock<std::mutex> lock(doneMutex_);
        if (!doneCondition_.wait_for(lock, *limit, [this] { return serverDone_; }))
            return false;
    }
    serverThread_.join();
    return true;
}

void AppInternals::RequestStop() {
    stopServer = true;
    cancelSignal();
    Globals::ReleaseEndOfDataWait();
}

void AppInternals::ServerThread(AppDelegate* delegate) {
    // The top of a thread: nothing may leave it.
    try {
        RunSessions(delegate);
    } catch (const std::exception& e) {
        Logstream::Out().TimeStamp(std::string("Server thread failed: ") + e.what());
        serverEnd_ = ServerEnd::FailedToStart;
    }
    {
        std::lock_guard<std::mutex> lock(doneMutex_);
        serverDone_ = true;
    }
    doneCondition_.notify_all();
}

void AppInternals::RunSessions(AppDelegate* delegate) {
    std::unique_ptr<NamedPipeIO> transport;
    try {
        transport = std::make_unique<NamedPipeIO>(true, cancelSignal, Globals::instanceName,
                                                  Globals::interfacePath, TransportBufferBytes);
    } catch (const std::exception& e) {
        Logstream::Out().TimeStamp(std::string("Failed to start server: ") + e.what());
    }
    if (!transport || !transport->IsValidServer()) {
        ShowStatus(delegate, L"Failed to start server...");
        serverEnd_ = ServerEnd::FailedToStart;
        return;
    }
    const bool hasWindow = !Globals::uiDisabled;

    while (!stopServer) {
        ShowStatus(delegate, L"Waiting for connection");
        bool connected = false;
        try {
            connected = transport->WaitForConnection();
        } catch (const Interface::WatchwordMismatch& e) {
            Logstream::Out() << "Plugin connected with wrong version: " << e.what() << "; got "
                             << e.found() << ", expected " << e.expected() << std::endl;
            transport->DisconnectFromClient();
        } catch (const VorelIOException&) {
            transport->DisconnectFromClient();
        } catch (const UserCancelledException&) {
        }
        if (!connected)
            continue;

        ShowStatus(delegate, L"Importing scene");
        Globals::ClearEndOfData();
        bool endLoop = false;
        try {
            MacLocalInterfaceClient client;
            LocalInterface sink(&client);
            VorelServer server(*transport, transport->Input(), sink);
            if (!server.ReadAndExecuteCommands()) {
                // The client vanished or we were cancelled. Headless there is nobody left to
                // serve; a window keeps listening for the plug-in's next export.
                transport->DisconnectFromClient();
                if (!hasWindow) {
                    serverEnd_ = stopServer ? ServerEnd::Stopped : ServerEnd::ClientVanished;
                    endLoop = true;
                }
            } else {
                Globals::WaitForEndOfData();
                const std::int32_t endOfSession = 0;
                transport->Output().pack(&endOfSession, sizeof endOfSession);
                transport->Flush();
                transport->DisconnectFromClient();
            }
        } catch (const VorelIOException&) {
            transport->DisconnectFromClient();
            if (hasWindow) {
                Logstream::Out() << "Session failed due to I/O error, try restarting Korvane."
                                 << std::endl;
            } else {
                serverEnd_ = stopServer ? ServerEnd::Stopped : ServerEnd::ClientVanished;
                endLoop = true;
            }
        } catch (const Interface::StreamDesync&) {
            transport->DisconnectFromClient();
            Logstream::Out() << "Session failed due to I/O desynchronisation, try restarting "
                                "Korvane."
                             << std::endl;
        } catch (const UserCancelledException&) {
            transport->DisconnectFromClient();
        } catch (const std::exception&) {
            transport->DisconnectFromClient();
            Logstream::Out() << "Session failed due to an error, try restarting Korvane."
                             << std::endl;
        }
        if (endLoop)
            break;
    }
}

} // namespace Vorel
