/*
 * Runs a render worker and a server thread that serves clients over a local socket, and passes
 * their events to a window if there is one. A worker has to be started before the server thread,
 * which reads renderThread without a lock and connects to its signals first. The server thread
 * then waits for a client, lets the render session serve it, and repeats until told to stop or,
 * without a window, until the client is lost. Quitting takes two steps: RequestStop unblocks both
 * threads, then StopRenderWorker and WaitForServerThread join them.
 */
#include "app/AppInternals.h"

#include "app/AppDelegate.h"
#include "app/CommandLineResults.h"
#include "core/Globals.h"
#include "core/Logstream.h"
#include "interface/NamedPipeIO.h"
#include "interface/StreamErrors.h"
#include "app/MacLocalInterfaceClient.h"
#include "render/RenderThread.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace Vorel {

namespace {

constexpr std::uint32_t TransportBufferBytes = 4096;

// The status slot.
void ShowStatus(AppDelegate* delegate, const std::wstring& text) {
    if (delegate)
        delegate->ChangeStatusText(WithRenderProgress(text));
}

// Null when the socket cannot be listened on; the one log line for that is written here.
std::unique_ptr<NamedPipeIO> ListenOnSocket(CancelSignal& cancelSignal) {
    try {
        return std::make_unique<NamedPipeIO>(true, cancelSignal, Globals::instanceName,
                                             Globals::interfacePath, TransportBufferBytes);
    } catch (const std::exception& e) {
        Logstream::Out().TimeStamp(std::string("Failed to start server: ") + e.what());
        return nullptr;
    }
}

} // namespace

std::wstring WithRenderProgress(const std::wstring& text) {
    // Read once, so the value tested is the value printed even if it changes meanwhile. At 37 the
    // text "Importing scene" becomes "37% complete - Importing scene"; 0 and 100 add nothing.
    const std::int32_t percent = Globals::progressPercent;
    if (percent != 0 && percent != 100)
        return std::to_wstring(percent) + L"% complete - " + text;
    return text;
}

AppInternals::AppInternals() {
    withoutWorker_.FailRenderThread("Korvane has no render thread");
}

AppInternals::~AppInternals() {
    // Destroying a joinable std::thread would terminate the process. The join gives no stop order
    // itself, so without an earlier RequestStop it blocks for as long as the server keeps serving.
    if (serverThread_.joinable())
        serverThread_.join();
}

void AppInternals::StartRenderWorker(AppDelegate* delegate, const CommandLineResults* options) {
    auto worker = std::make_shared<RenderThread>();
    if (options) {
        // Zero means no limit was given, and the worker keeps its own default.
        if (options->sampleMemoryMB != 0)
            worker->sampleMemoryLimit = options->sampleMemoryMB;
        if (options->logSamples) {
            worker->logRenderSummary = true;
            Globals::EnableCountUpdatedSamples();
            Globals::ResetUpdatedSampleCounts();
        }
    }
    // Connected before Run, so that even a failure right at the start of the thread is reported.
    errorConnection_ = worker->RegisterErrorHandler([this, delegate](std::exception_ptr failure) {
        std::string reason = "an exception of unknown type";
        try {
            // Rethrowing is the way to reach the message inside an exception_ptr. Anything not
            // derived from std::exception keeps the default reason.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        RenderThreadFailed(delegate, reason);
    });
    // Must be set before Run, because the error handler reads renderThread on the render thread.
    renderThread = worker;
    worker->Run();
}

bool AppInternals::StopRenderWorker() {
    if (!renderThread)
        return true;
    renderThread->StopThread();
    // On a timeout the error connection stays, since the thread is still running and may yet fail.
    // It is cut only after a successful join.
    if (!renderThread->Join())
        return false;
    errorConnection_.disconnect();
    return true;
}

void AppInternals::Listen() {
    transport_ = ListenOnSocket(cancelSignal);
    // Set even when listening failed, so that RunSessions reports the failure instead of trying a
    // second time.
    hasListened_ = true;
}

void AppInternals::CreateServerThread(AppDelegate* delegate) {
    serverThread_ = std::thread([this, delegate] { ServerThread(delegate); });
}

bool AppInternals::WaitForServerThread(std::optional<std::chrono::seconds> limit) {
    if (!serverThread_.joinable())
        return true;
    if (limit) {
        std::unique_lock<std::mutex> lock(doneMutex_);
        // The predicate also covers a server that finished before the wait began. After a timeout
        // the thread stays joinable, so the call can be repeated.
        if (!doneCondition_.wait_for(lock, *limit, [this] { return serverDone_; }))
            return false;
    }
    serverThread_.join();
    return true;
}

RenderSession& AppInternals::Session() {
    return renderThread ? renderThread->GetSession() : withoutWorker_;
}

void AppInternals::RequestStop() {
    // Set before the cancel: a server thread woken by it goes back to the loop condition in
    // RunSessions and must find the flag there, or it would wait for another client.
    stopServer = true;
    // The cancel is for a server blocked in a read or an accept.
    Session().ReleaseForQuit(std::chrono::seconds(10));
    // Comes after the release above, so a session can still send its answer over a working
    // transport.
    cancelSignal();
    if (renderThread)
        renderThread->StopThread();
}

bool AppInternals::HasExitSaveFailed() const {
    return renderThread && renderThread->HasExitSaveFailed();
}

void AppInternals::RenderThreadFailed(AppDelegate* delegate, const std::string& reason) {
    // The worker has already logged the failure: this adds no second line for it.
    renderThreadFailed_ = true;
    if (renderThread)
        renderThread->GetSession().FailRenderThread("Rendering failed: " + reason);
    ShowStatus(delegate, L"Rendering failed: " + std::wstring(reason.begin(), reason.end()));
    // RequestStop joins nothing, which is why it can be called here on the render thread itself.
    if (!delegate)
        RequestStop();
}

void AppInternals::TriggerUpdateIfNecessary(AppDelegate* delegate) {
    if (!delegate)
        return;
    // Test and set share one lock, so two updates arriving together cause one request. The lock is
    // held during SetNeedsUpdate, which therefore must not take updateMutex on this thread.
    std::lock_guard<std::mutex> lock(updateMutex);
    if (updatePending)
        return;
    updatePending = true;
    delegate->SetNeedsUpdate();
}

void AppInternals::UpdateStatusBarMessage(AppDelegate* delegate, bool connected) {
    if (!delegate)
        return;
    // The stream is never cleared, so with times of 12 and 3 the second text reads "Finished in
    // 12s. GI tree computed in 3s. ".
    std::wostringstream text;
    if (renderThread && renderThread->GetLastRenderTime() > 0) {
        text << L"Finished in " << renderThread->GetLastRenderTime() << L"s. ";
        ShowStatus(delegate, text.str());
    }
    if (renderThread && renderThread->GetGIBuildTime() > 0) {
        text << L"GI tree computed in " << renderThread->GetGIBuildTime() << L"s. ";
        ShowStatus(delegate, text.str());
    }
    ShowStatus(delegate, connected ? L"Importing scene" : L"Waiting for connection");
}

void AppInternals::ServerThread(AppDelegate* delegate) {
    // The render thread's signals reach the window only while the server thread runs.
    std::vector<boost::signals2::scoped_connection> slots;
    if (renderThread)
        ConnectWorkerSignals(delegate, slots);
    // The top of a thread: nothing may leave it.
    try {
        RunSessions(delegate);
    } catch (const std::exception& e) {
        Logstream::Out().TimeStamp(std::string("Server thread failed: ") + e.what());
        serverEnd_ = ServerEnd::FailedToStart;
    }
    // Disconnected before the end is announced, so whoever waits for it finds the handlers already
    // detached from the delegate.
    slots.clear();
    {
        // Changing the flag under the mutex keeps a waiter from missing the notification between
        // its test and its sleep.
        std::lock_guard<std::mutex> lock(doneMutex_);
        serverDone_ = true;
    }
    doneCondition_.notify_all();
}

void AppInternals::ConnectWorkerSignals(AppDelegate* delegate,
                                        std::vector<boost::signals2::scoped_connection>& slots) {
    RenderThread& worker = *renderThread;
    // The handlers hold the bare delegate pointer, so the delegate has to outlive these
    // connections.
    slots.emplace_back(worker.RegisterStatusChangeHandler(
        [delegate](const std::wstring& text) { ShowStatus(delegate, text); }));
    slots.emplace_back(
        worker.frameBufferUpdated.connect([this, delegate] { TriggerUpdateIfNecessary(delegate); }));
    slots.emplace_back(worker.RegisterTerminateApplicationHandler([this, delegate] {
        // The session that asked for the exit is answered before the quit order cancels the
        // transport.
        Session().WaitUntilClosed(std::chrono::seconds(10));
        // Without a window nobody else would honour an exit after saving.
        if (delegate)
            delegate->Terminate();
        else
            RequestStop();
    }));
    slots.emplace_back(worker.RegisterRenderCompleteHandler([delegate] {
        if (delegate)
            delegate->AutoSave();
    }));
}

void AppInternals::RunSessions(AppDelegate* delegate) {
    // Owned by this function, so the transport is released on the server thread however the
    // function is left.
    const std::unique_ptr<NamedPipeIO> transport =
        hasListened_ ? std::move(transport_) : ListenOnSocket(cancelSignal);
    if (!transport || !transport->IsValidServer()) {
        ShowStatus(delegate, L"Failed to start server...");
        serverEnd_ = ServerEnd::FailedToStart;
        return;
    }
    const bool hasWindow = !Globals::uiDisabled;
    while (!stopServer) {
        UpdateStatusBarMessage(delegate, false);
        bool connected = false;
        try {
            connected = transport->WaitForConnection();
        } catch (const Interface::WatchwordMismatch& e) {
            Logstream::Out() << "Plugin connected with wrong version: " << e.what() << "; got "
                             << e.found() << ", expected " << e.expected() << std::endl;
            // Drops this client only; the same transport then waits for the next one.
            transport->DisconnectFromClient();
        } catch (const VorelIOException&) {
            transport->DisconnectFromClient();
        } catch (const UserCancelledException&) {
        }
        if (!connected)
            continue;

        UpdateStatusBarMessage(delegate, true);
        MacLocalInterfaceClient edits(renderThread);
        const RenderSession::End end = Session().Serve(*transport, edits);
        // Other endings return to the loop condition, where stopServer decides.
        if (end != RenderSession::End::ClientGone && end != RenderSession::End::TransportFailed)
            continue;
        // Headless there is nobody left to serve; a window keeps listening for the plug-in's
        // next export.
        if (!hasWindow) {
            // A client lost during a quit counts as Stopped. Leaving through the loop condition
            // needs no assignment, as serverEnd_ starts out as Stopped.
            serverEnd_ = stopServer ? ServerEnd::Stopped : ServerEnd::ClientVanished;
            return;
        }
        if (end == RenderSession::End::TransportFailed)
            Logstream::Out() << "Session failed due to I/O error, try restarting Korvane."
                             << std::endl;
    }
}

} // namespace Vorel
