// Start-up: from exec of "Korvane --noui" until its socket accepts a connection, which is how
// long the plug-in's first export waits for a headless renderer. The peer, run alternately in the
// same iteration, is "Korvane --help": the same executable loading the same libraries and
// parsing the same command line, then leaving. The difference between the two is what start-up
// itself adds. Medians of the iterations, in seconds; each run has fresh private folders.
#include "../tests/core/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts the executable with its home, data and temporary folders inside `folder`, with no
// display, its output thrown away.
pid_t Start(const std::string& folder, std::vector<std::string> arguments) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
            name != "HOME" && name != "TMPDIR" && name.rfind("XDG_", 0) != 0)
            environment.push_back(text);
    }
    environment.push_back("HOME=" + folder);
    environment.push_back("XDG_DATA_HOME=" + folder + "/data");
    environment.push_back("TMPDIR=" + folder);
    arguments.insert(arguments.begin(), KORVANE_EXECUTABLE);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("cannot start Korvane: ") + std::strerror(errno));
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull < 0 || ::dup2(devNull, 1) < 0 || ::dup2(devNull, 2) < 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool Connects(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("cannot make a socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool isConnected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return isConnected;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Polls every half millisecond: the poll's own cost is far below the figure measured.
double ExecToListen(const std::string& folder) {
    const std::string sockets = folder + "/sockets";
    fs::create_directories(sockets);
    const std::string socketPath = sockets + "/KorvaneClientToServerPipeb";
    const Clock::time_point start = Clock::now();
    const pid_t pid =
        Start(folder, {"--noui", "--instance-name", "b", "--interface-path", sockets});
    const Clock::time_point limit = start + std::chrono::seconds(30);
    while (!Connects(socketPath)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            throw std::runtime_error("Korvane ended before it listened");
        if (Clock::now() > limit) {
            ::kill(pid, SIGKILL);
            Wait(pid);
            throw std::runtime_error("Korvane did not listen within 30 s");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double seconds = SecondsSince(start);
    ::kill(pid, SIGTERM);
    Wait(pid);
    return seconds;
}

double ExecToExit(const std::string& folder) {
    const Clock::time_point start = Clock::now();
    Wait(Start(folder, {"--help"}));
    return SecondsSince(start);
}

void BM_ExecToListen(benchmark::State& state) {
    std::vector<double> listen, help;
    for (auto _ : state) {
        // Under /tmp whatever $TMPDIR says: the renderer's socket path must stay short.
        const KorvaneTest::TemporaryFolder folder("kvs", "/tmp");
        help.push_back(ExecToExit(folder.String()));
        listen.push_back(ExecToListen(folder.String()));
        state.SetIterationTime(listen.back());
    }
    const double listenSeconds = Median(listen);
    const double helpSeconds = Median(help);
    state.counters["listen_s"] = listenSeconds;
    state.counters["help_exit_s"] = helpSeconds;
    state.counters["ratio"] = listenSeconds / helpSeconds;
    state.counters["added_s"] = listenSeconds - helpSeconds;
}
BENCHMARK(BM_ExecToListen)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
