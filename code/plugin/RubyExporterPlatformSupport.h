#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Vorel {

// Finding, starting and ending renderer processes. Arguments always travel as an array, never
// as a line cut at blanks: a folder named "x --clear-caches" stays one argument.
class RubyExporterPlatformSupport {
public:
    RubyExporterPlatformSupport() = default;
    // Ends a persistent renderer still running.
    ~RubyExporterPlatformSupport();
    RubyExporterPlatformSupport(const RubyExporterPlatformSupport&) = delete;
    RubyExporterPlatformSupport& operator=(const RubyExporterPlatformSupport&) = delete;

    // The renderer's executable: the first "Korvane" on PATH; empty when the folder is empty.
    static std::wstring BuildCommandName();

    // Starts the interactive renderer in a session of its own (a Ctrl-C meant for the script
    // does not reach it), its standard streams on /dev/null, and returns its pid; the caller
    // reaps it. Throws std::system_error when
    // it cannot be started.
    static pid_t CreateNonPersistentProcess(const std::wstring& command,
                                            const std::vector<std::wstring>& arguments);

    // Starts the headless renderer as a kept child, ending one kept before; false when it cannot
    // be started.
    bool CreatePersistentProcess(const std::wstring& command,
                                 const std::vector<std::wstring>& arguments);
    // Gives the kept child 2 s to end by itself, then SIGTERM and 5 s, then SIGKILL; reaps it.
    void TerminatePersistentProcess();
    // True when the kept child has exited (it is not reaped here) or none is kept.
    bool HasPersistentProcessEnded() const;
    pid_t PersistentProcessID() const { return persistentPid_; }

private:
    pid_t persistentPid_ = -1;
};

namespace DetectKorvane {
// True when one of the user's own processes, not a zombie, is named "Korvane". procRoot lets a
// test hand in a fixture tree.
bool DetectKorvane(const std::string& procRoot = "/proc");
} // namespace DetectKorvane

} // namespace Vorel
