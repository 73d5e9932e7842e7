#include "app/KorvaneApp.h"

#include "app/AppInternals.h"
#include "app/CommandLineResults.h"
#include "app/SignalThread.h"
#include "core/AppPaths.h"
#include "core/FileOperations.h"
#include "core/Globals.h"
#include "core/Logstream.h"
#include "interface/NamedPipeIO.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace Vorel {

namespace {

// Every texture keeps its cache file open for as long as it lives, so scenes with many textures
// need more descriptors than the usual soft limit.
void RaiseDescriptorLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// Fails with a clear message rather than let a bad name reach file names and the socket.
bool CheckInstanceName(const std::string& name) {
    if (name.empty())
        return true;
    try {
        AppPaths paths(std::wstring(name.begin(), name.end()));
        return true;
    } catch (const std::invalid_argument&) {
        std::cerr << "Invalid instance name \"" << name
                  << "\": use 1 to 64 characters from A-Z, a-z, 0-9, '_', '.' and '-', not \".\" "
                     "or \"..\""
                  << std::endl;
        return false;
    }
}

// Another renderer on our socket would make our server fail to start only after the log, which
// it shares, had been truncated: the reason goes to stderr first, and the log stays the other's.
bool IsAnotherRendererListening() {
    try {
        if (!NamedPipeIO::IsServerRunning(Globals::instanceName, Globals::interfacePath))
            return false;
    } catch (const std::exception&) {
        // A path that cannot be probed cannot be listened on either; the server says why.
        return false;
    }
    std::cerr << "Korvane is already running with this instance name and interface path: start "
                 "this one with another --instance-name or --interface-path"
              << std::endl;
    return true;
}

} // namespace

std::unique_ptr<CommandLineResults> RenderOptions(int argc, char** argv) {
    if (CheckForMacSpecificCommandLineArguments(argc, argv))
        return nullptr;
    return std::make_unique<CommandLineResults>(GetCommandLineResults(argc, argv));
}

int StartRenderThread(int argc, char** argv) {
    auto internals = std::make_shared<AppInternals>();
    SignalThread signalThread;
    // Building the worker's frame buffer takes longer than everything else before it: the
    // plug-in may connect and send its scene meanwhile. Nothing is read or answered before the
    // server thread starts, and that is after the render thread runs.
    internals->Listen();
    internals->StartRenderWorker(nullptr, RenderOptions(argc, argv).get());
    signalThread.Start([&internals] { internals->RequestStop(); });
    internals->CreateServerThread(nullptr);
    internals->WaitForServerThread();
    if (!internals->StopRenderWorker()) {
        // The render thread still uses the process's objects: leave without destroying them.
        Logstream::Out().TimeStamp("The render thread did not stop; quitting at once");
        std::_Exit(1);
    }
    if (internals->HasRenderThreadFailed() || internals->HasExitSaveFailed())
        return 1;
    return internals->GetServerEnd() == AppInternals::ServerEnd::FailedToStart ? 1 : 0;
}

int KorvaneEntry(int argc, char** argv) {
    RaiseDescriptorLimit();
    if (!CheckForMacSpecificCommandLineArguments(argc, argv)) {
        const CommandLineResults results = GetCommandLineResults(argc, argv);
        if (!CheckInstanceName(results.instanceName))
            return 1;
        ApplyCommandLineOptionsGlobal(results);
        if (IsAnotherRendererListening())
            return 1;
        Logstream& log = Logstream::Out();
        log.SetStream(AppPaths(Globals::instanceName).GetLogFilePath());
        log.TimeStamp("Initializing Korvane");
        log << "Revision: 45278" << std::endl;
        log << "Commandline parameters:" << std::endl;
        log << results.commandLine << std::flush;
    }
    int status = 0;
    if (Globals::uiDisabled) {
        status = StartRenderThread(argc, argv);
        // The unnamed instance's cache is shared with every other renderer on the machine.
        if (!Globals::instanceName.empty())
            ClearCache(Globals::instanceName);
        Logstream::Out().TimeStamp("Quitting Korvane");
        return status;
    }
    if (!HasDisplay()) {
        const char* message =
            "Korvane needs a display for its window: set DISPLAY or WAYLAND_DISPLAY, or run it "
            "without a window with --noui";
        Logstream::Out() << message << std::endl;
        std::cerr << message << std::endl;
        return 1;
    }
    return KorvaneMain(argc, argv);
}

} // namespace Vorel
