/*
 * Starts the renderer when no server answers for the folder, then opens the exporter's connection
 * to it. For a renderer that Run launched, a detached thread waits for the process to end and
 * cancels the connect if that happens too early. The two sides share a LaunchWatch: the thread
 * writes the exit status, and Run clears isConnecting through endWatch whether the connect
 * succeeds, fails or is cancelled.
 */
#include "plugin/ConnectionOpener.h"

#include "interface/NamedPipeIO.h"
#include "interface/StreamErrors.h"
#include "plugin/RubyExporterPlatformSupport.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace KorvaneRubyExtension {

namespace {

constexpr auto CancelRepeat = std::chrono::milliseconds(200);

// A variable that is set but empty counts as no display.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// Follows the shell's convention: an exit with 3 gives 3, an end by signal 9 gives 137.
int StatusNumber(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return status;
}

} // namespace

// Shared by the opener and the detached thread that reaps the launched renderer, which may
// outlive the opener by as long as the renderer runs.
struct ConnectionOpener::LaunchWatch {
    std::mutex mutex;
    std::condition_variable changed;
    bool isConnecting = true;
    std::optional<int> exitStatus;
};

RendererExited::RendererExited(int status)
    : std::runtime_error("Korvane exited before accepting the connection (status " +
                         std::to_string(status) + ")"),
      status_(status) {}

std::optional<pid_t> LaunchKorvaneIfRequired(const std::optional<std::wstring>& interfaceFolder) {
    if (Vorel::NamedPipeIO::IsServerRunning(std::wstring(), interfaceFolder))
        return std::nullopt;
    const std::wstring command = Vorel::RubyExporterPlatformSupport::BuildCommandName();
    // Nothing to start: Run goes on to connect without a process to watch.
    if (command.empty())
        return std::nullopt;
    std::vector<std::wstring> arguments;
    if (interfaceFolder) {
        arguments.push_back(L"--interface-path");
        arguments.push_back(*interfaceFolder);
    }
    if (!HasDisplay())
        arguments.push_back(L"--noui");
    return Vorel::RubyExporterPlatformSupport::CreateNonPersistentProcess(command, arguments);
}

ConnectionOpener::ConnectionOpener(RubyExporter& exporter,
                                   std::optional<std::wstring> interfaceFolder)
    : exporter_(exporter), interfaceFolder_(std::move(interfaceFolder)) {}

void ConnectionOpener::Run(const std::function<void(int)>&) {
    const std::optional<pid_t> pid = LaunchKorvaneIfRequired(interfaceFolder_);
    launched_ = pid.has_value();
    std::shared_ptr<LaunchWatch> watch;
    if (pid) {
        watch = std::make_shared<LaunchWatch>();
        RubyExporter* exporter = &exporter_;
        std::thread([watch, exporter, pid = *pid] {
            int status = 0;
            // A signal may interrupt the wait before the child has ended, so EINTR waits again.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            std::unique_lock<std::mutex> lock(watch->mutex);
            watch->exitStatus = StatusNumber(status);
            // Repeated: a cancel fired before the connect listens to the signal is not heard.
            while (watch->isConnecting) {
                // Called with the mutex held, so that once endWatch has returned this thread no
                // longer touches the exporter, which it does not own.
                exporter->CancelIO();
                watch->changed.wait_for(lock, CancelRepeat);
            }
        }).detach();
    }
    const auto endWatch = [&watch] {
        if (!watch)
            return std::optional<int>();
        std::lock_guard<std::mutex> lock(watch->mutex);
        watch->isConnecting = false;
        watch->changed.notify_all();
        return watch->exitStatus;
    };
    if (cancelled) {
        endWatch();
        return;
    }
    try {
        exporter_.OpenIO(interfaceFolder_);
    } catch (const Vorel::UserCancelledException&) {
        // A status without a user's cancel means that the renderer ended during the connect, which
        // the watcher then broke off. If the user cancelled as well, the user's cancel wins.
        if (const std::optional<int> status = endWatch(); status && !cancelled)
            throw RendererExited(*status);
        cancelled = true;
        return;
    } catch (...) {
        // Without this the thread would go on calling CancelIO after the renderer ends, long after
        // this connect has failed.
        endWatch();
        throw;
    }
    endWatch();
}

void ConnectionOpener::InternalCancel() {
    exporter_.CancelIO();
}

} // namespace KorvaneRubyExtension
