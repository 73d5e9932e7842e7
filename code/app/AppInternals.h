#pragma once

#include "interface/CancelSignal.h"
#include "render/RenderSession.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Vorel {

class AppDelegate;
class NamedPipeIO;
class RenderThread;
struct CommandLineResults;

// While a render is under way its progress leads every status text: "NN% complete - text".
std::wstring WithRenderProgress(const std::wstring& text);

// The state behind the application: the render worker, the server thread, the transport's
// cancel and the redraw flag. Without a window the delegate is null and every window action is
// skipped.
class AppInternals {
public:
    // How a server thread ended; the headless process turns it into its exit status.
    enum class ServerEnd { Stopped, ClientVanished, FailedToStart };

    AppInternals();
    // Joins a server thread that is still running; one that a timed wait gave up on must not be
    // destroyed under it (see WaitForServerThread).
    ~AppInternals();
    AppInternals(const AppInternals&) = delete;
    AppInternals& operator=(const AppInternals&) = delete;

    // Creates the render worker with the command line's sample options (none on a desktop
    // launch), connects its error signal and starts the render thread.
    void StartRenderWorker(AppDelegate* delegate, const CommandLineResults* options);
    // Stops the render thread and waits for it (10 s at most); false when it still runs.
    bool StopRenderWorker();

    // Binds and listens on the socket now, for the server thread to serve later: a client that
    // connects meanwhile waits in the socket's queue, not in its connect retries. Only before
    // CreateServerThread; without it the server thread listens when it starts.
    void Listen();
    void CreateServerThread(AppDelegate* delegate);
    // Without a limit joins the server thread; with one, false when it is still running then.
    bool WaitForServerThread(std::optional<std::chrono::seconds> limit = std::nullopt);

    // The quit order: stop flag, release the end-of-data wait, let a session that waited for
    // its render be answered (at most 10 s), cancel, stop the render thread. The caller joins
    // the render thread and waits for the server thread afterwards.
    void RequestStop();

    // The render thread's error signal, on the render thread: the session waiting for a render
    // is answered, later sessions are not left waiting for one, and without a window the
    // process ends.
    void RenderThreadFailed(AppDelegate* delegate, const std::string& reason);
    bool HasRenderThreadFailed() const { return renderThreadFailed_; }
    // The render thread ended the application after a save that failed: the process's exit
    // status says so.
    bool HasExitSaveFailed() const;

    // From the render thread: asks the main thread for one redraw unless one is pending.
    void TriggerUpdateIfNecessary(AppDelegate* delegate);

    ServerEnd GetServerEnd() const { return serverEnd_.load(); }

    // Set by its creator before the server thread starts, and never changed while it runs.
    std::shared_ptr<RenderThread> renderThread;
    std::atomic<bool> stopServer{false};
    CancelSignal cancelSignal;
    bool updatePending = false;
    std::mutex updateMutex;

private:
    // The render worker's session, or without a worker one that answers each session at once,
    // since no render will come.
    RenderSession& Session();
    void ServerThread(AppDelegate* delegate);
    void ConnectWorkerSignals(AppDelegate* delegate,
                              std::vector<boost::signals2::scoped_connection>& slots);
    void RunSessions(AppDelegate* delegate);
    void UpdateStatusBarMessage(AppDelegate* delegate, bool connected);

    // From Listen until the server thread takes it; null after a failed Listen.
    std::unique_ptr<NamedPipeIO> transport_;
    bool hasListened_ = false;
    std::thread serverThread_;
    std::mutex doneMutex_;
    std::condition_variable doneCondition_;
    bool serverDone_ = false;
    std::atomic<ServerEnd> serverEnd_{ServerEnd::Stopped};
    std::atomic<bool> renderThreadFailed_{false};
    RenderSession withoutWorker_;
    boost::signals2::scoped_connection errorConnection_;
};

} // namespace Vorel
