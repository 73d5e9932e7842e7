#pragma once

#include "interface/CancelSignal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace Vorel {

class AppDelegate;

// The state behind the application: the server thread, the transport's cancel and the redraw
// flag. Without a window the delegate is null and every window action is skipped.
class AppInternals {
public:
    // How a server thread ended; the headless process turns it into its exit status.
    enum class ServerEnd { Stopped, ClientVanished, FailedToStart };

    AppInternals() = default;
    // Joins a server thread that is still running; one that a timed wait gave up on must not be
    // destroyed under it (see WaitForServerThread).
    ~AppInternals();
    AppInternals(const AppInternals&) = delete;
    AppInternals& operator=(const AppInternals&) = delete;

    void CreateServerThread(AppDelegate* delegate);
    // Without a limit joins the server thread; with one, false when it is still running then.
    bool WaitForServerThread(std::optional<std::chrono::seconds> limit = std::nullopt);

    // The quit order: stop flag, cancel, release the end-of-data wait. The caller stops the
    // render thread and waits for the server thread afterwards.
    void RequestStop();

    ServerEnd GetServerEnd() const { return serverEnd_.load(); }

    std::atomic<bool> stopServer{false};
    CancelSignal cancelSignal;
    bool updatePending = false;
    std::mutex updateMutex;

private:
    void ServerThread(AppDelegate* delegate);
    void RunSessions(AppDelegate* delegate);

    std::thread serverThread_;
    std::mutex doneMutex_;
    std::condition_variable doneCondition_;
    bool serverDone_ = false;
    std::atomic<ServerEnd> serverEnd_{ServerEnd::Stopped};
};

} // namespace Vorel
