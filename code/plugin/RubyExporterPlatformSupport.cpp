#include "plugin/RubyExporterPlatformSupport.h"

#include "core/AppPaths.h"
#include "core/StringConversion.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>

extern char** environ;

namespace Vorel {

namespace {

constexpr int GraceMilliseconds = 2000;
constexpr int TermMilliseconds = 5000;

// posix_spawn's attributes and file actions, released on every road out.
class SpawnAttributes {
public:
    explicit SpawnAttributes(bool newSession) {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        // The interpreter ignores SIGPIPE and may block signals on this thread; neither may
        // reach the renderer, since ignored dispositions survive exec.
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT})
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (newSession)
            flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attributes_, flags);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

pid_t Spawn(const std::wstring& command, const std::vector<std::wstring>& arguments,
            bool newSession) {
    const std::string path = ToNativeLocaleString(command);
    std::vector<std::string> strings{path};
    for (const std::wstring& argument : arguments)
        strings.push_back(ToNativeLocaleString(argument));
    std::vector<char*> argv;
    for (std::string& text : strings)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const SpawnAttributes attributes(newSession);
    // A renderer left running on its own holds none of the script's descriptors: a pipe the
    // script's caller reads to its end would otherwise stay open as long as the renderer runs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (newSession)
        for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null",
                                             descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, path.c_str(), &actions, attributes.get(), argv.data(),
                                  environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "could not start " + path);
    return pid;
}

// True when the child ended within the limit. A pidfd turns the wait into one poll.
bool WaitForExit(int pidfd, int milliseconds) {
    pollfd entry{pidfd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, milliseconds);
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            return false;
    }
}

void EndChild(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        if (!WaitForExit(pidfd, GraceMilliseconds)) {
            ::kill(pid, SIGTERM);
            if (!WaitForExit(pidfd, TermMilliseconds))
                ::kill(pid, SIGKILL);
        }
        ::close(pidfd);
    } else {
        // No pidfd (an old kernel): no bounded wait to offer, so end it at once.
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

RubyExporterPlatformSupport::~RubyExporterPlatformSupport() {
    TerminatePersistentProcess();
}

std::wstring RubyExporterPlatformSupport::BuildCommandName() {
    const std::wstring folder = AppPaths::GetExecutablePath();
    if (folder.empty())
        return std::wstring();
    return (folder == L"/" ? std::wstring() : folder) + L"/Korvane";
}

pid_t RubyExporterPlatformSupport::CreateNonPersistentProcess(
    const std::wstring& command, const std::vector<std::wstring>& arguments) {
    return Spawn(command, arguments, true);
}

bool RubyExporterPlatformSupport::CreatePersistentProcess(
    const std::wstring& command, const std::vector<std::wstring>& arguments) {
    TerminatePersistentProcess();
    try {
        persistentPid_ = Spawn(command, arguments, false);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void RubyExporterPlatformSupport::TerminatePersistentProcess() {
    if (persistentPid_ < 0)
        return;
    const pid_t pid = persistentPid_;
    persistentPid_ = -1;
    EndChild(pid);
}

bool RubyExporterPlatformSupport::HasPersistentProcessEnded() const {
    if (persistentPid_ < 0)
        return true;
    siginfo_t info{};
    // WNOWAIT leaves the child to TerminatePersistentProcess, which reaps it: a pid reaped here
    // could be reused before that signals it.
    if (::waitid(P_PID, static_cast<id_t>(persistentPid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid != 0;
}

namespace DetectKorvane {

bool DetectKorvane(const std::string& procRoot) {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(procRoot.c_str()), &::closedir);
    if (!folder)
        return false;
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string processFolder = procRoot + "/" + name;
        struct stat info {};
        if (::stat(processFolder.c_str(), &info) != 0 || info.st_uid != user)
            continue;
        // "pid (comm) state ...": the name may hold blanks and parentheses, so the state
        // follows the last ')'.
        std::ifstream statFile(processFolder + "/stat");
        std::string line;
        if (!std::getline(statFile, line))
            continue;
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open ||
            close + 2 >= line.size())
            continue;
        const char state = line[close + 2];
        if (line.compare(open + 1, close - open - 1, "Korvane") == 0 && state != 'Z' &&
            state != 'X')
            return true;
    }
    return false;
}

} // namespace DetectKorvane

} // namespace Vorel
