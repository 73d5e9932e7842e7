// Runs the Korvane executable as the plug-in does, in private folders, and talks to it with the
// real client transport.

#include "core/FileOperations.h"
#include "interface/CancelSignal.h"
#include "interface/NamedPipeIO.h"
#include "interface/ProtocolObjects.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"
#include "interface/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace Vorel {
namespace {

namespace fs = std::filesystem;
using Testing::Join;
using Testing::RawClient;
using Testing::TempFolder;
using Testing::Word;

constexpr const char* InstanceName = "t";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One Korvane process with its own home, data and socket folders.
class Korvane {
public:
    struct Exit {
        int status = -1;
        std::string out, err;
    };

    Korvane(std::vector<std::string> arguments, bool withDisplay = false) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
                name != "HOME" && name != "TMPDIR" && name.rfind("XDG_", 0) != 0)
                environment.push_back(text);
        }
        fs::create_directories(Home());
        environment.push_back("HOME=" + Home());
        environment.push_back("XDG_DATA_HOME=" + Home() + "/data");
        environment.push_back("TMPDIR=" + Home());
        if (withDisplay)
            environment.push_back("QT_QPA_PLATFORM=offscreen");

        arguments.insert(arguments.begin(), KORVANE_EXECUTABLE);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, OutPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, ErrPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            throw std::runtime_error(std::string("cannot start Korvane: ") + std::strerror(error));
    }

    ~Korvane() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The process's end; a process that does not end is killed and the test fails, so that
    // nothing hangs.
    Exit WaitForExit() {
        std::future<int> waited = std::async(std::launch::async, [pid = pid_] {
            int status = 0;
            ::waitpid(pid, &status, 0);
            return status;
        });
        if (waited.wait_for(Testing::TestTimeLimit * 3) != std::future_status::ready) {
            ADD_FAILURE() << "Korvane did not exit; killing it";
            ::kill(pid_, SIGKILL);
        }
        const int status = waited.get();
        pid_ = -1;
        Exit exit;
        exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        exit.out = ReadFile(OutPath());
        exit.err = ReadFile(ErrPath());
        return exit;
    }

    void Signal(int number) { ::kill(pid_, number); }

    const TempFolder& Folder() const { return folder_; }
    std::string Home() const { return folder_.Path() + "/home"; }

    // The instance's log: the only log file under the private data folder.
    std::string Log() const {
        for (const auto& entry : fs::recursive_directory_iterator(Home() + "/data"))
            if (entry.path().filename().string().find("log.txt") != std::string::npos)
                return ReadFile(entry.path());
        return {};
    }

private:
    std::string OutPath() const { return folder_.Path() + "/out"; }
    std::string ErrPath() const { return folder_.Path() + "/err"; }

    TempFolder folder_;
    pid_t pid_ = -1;
};


// A plug-in session: handshake, the objects, then the end-of-session answer. Returns the words
// the renderer answered with before it closed the connection.
std::vector<std::int32_t> Session(const std::string& folder,
                                  std::vector<std::shared_ptr<Interface::Subclassable>> objects) {
    CancelSignal cancel;
    NamedPipeIO client(false, cancel, L"t", std::wstring(folder.begin(), folder.end()), 4096);
    objects.push_back(std::make_shared<Interface::EndOfData>());
    for (auto& object : objects)
        Interface::Subclassable_Detail::serialize(client.Output(), object);
    client.Flush();
    std::vector<std::int32_t> answers;
    try {
        for (;;) {
            std::int32_t word = -1;
            client.Input().pack(&word, sizeof word);
            answers.push_back(word);
        }
    } catch (const VorelIOException&) {
        // The renderer closed the connection after its answer.
    }
    return answers;
}

void WaitForClose(RawClient& client) {
    char byte = 0;
    while (::recv(client.Descriptor(), &byte, 1, 0) > 0) {
    }
}

TEST(KorvaneProcess, HeadlessServesSessionsSurvivesBadClientsAndQuitsOnSigterm) {
    TempFolder sockets;
    Korvane korvane({"--noui", "--instance-name", InstanceName, "--interface-path",
                     sockets.Path()});

    EXPECT_EQ(Session(sockets.Path(), {}), std::vector<std::int32_t>{0});
    {
        RawClient wrongVersion(sockets.SocketPath(InstanceName));
        wrongVersion.Send(Word(62));
        WaitForClose(wrongVersion);
    }
    {
        RawClient desynchronised(sockets.SocketPath(InstanceName));
        desynchronised.Send(Join({Word(63), Word(70)}));
        WaitForClose(desynchronised);
    }
    EXPECT_EQ(Session(sockets.Path(), {}), std::vector<std::int32_t>{0});

    korvane.Signal(SIGTERM);
    const Korvane::Exit exit = korvane.WaitForExit();
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_FALSE(fs::exists(sockets.SocketPath(InstanceName))) << "the socket file is removed";

    const std::vector<std::string> log = Lines(korvane.Log());
    ASSERT_GE(log.size(), 4u);
    EXPECT_NE(log[0].find("Initializing Korvane"), std::string::npos);
    EXPECT_EQ(log[1], "Revision: 45278");
    EXPECT_EQ(log[2], "Commandline parameters:");
    EXPECT_EQ(log[3], std::string("Korvane launched with command-line: ") + KORVANE_EXECUTABLE +
                          " --noui --instance-name t --interface-path " + sockets.Path());
    const std::string text = korvane.Log();
    EXPECT_NE(text.find("Plugin connected with wrong version: Watchword mismatch; got 62, "
                        "expected 63\n"),
              std::string::npos);
    EXPECT_NE(text.find("Session failed due to I/O desynchronisation, try restarting Korvane.\n"),
              std::string::npos);
    EXPECT_NE(log.back().find("Quitting Korvane"), std::string::npos);
}

TEST(KorvaneProcess, HeadlessEndsWhenAClientDropsMidStream) {
    TempFolder sockets;
    Korvane korvane({"--noui", "--instance-name", InstanceName, "--interface-path",
                     sockets.Path()});
    EXPECT_EQ(Session(sockets.Path(), {}), std::vector<std::int32_t>{0});
    {
        RawClient dropping(sockets.SocketPath(InstanceName));
        dropping.Send(Join({Word(63), Word(21), {0x05}}));
    }
    const Korvane::Exit exit = korvane.WaitForExit();
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_FALSE(fs::exists(sockets.SocketPath(InstanceName)));
    EXPECT_NE(Lines(korvane.Log()).back().find("Quitting Korvane"), std::string::npos);
}

TEST(KorvaneProcess, HeadlessFailsWhenItCannotListen) {
    TempFolder sockets;
    Korvane korvane({"--noui", "--instance-name", InstanceName, "--interface-path",
                     sockets.Path() + "/missing/" + std::string(120, 'x')});
    const Korvane::Exit exit = korvane.WaitForExit();
    EXPECT_NE(exit.status, 0);
    EXPECT_NE(korvane.Log().find("Failed to start server"), std::string::npos);
}

// Command lines that end before any thread starts: status, and where the message goes.
TEST(KorvaneProcess, CommandLineOutcomes) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* stdoutHas;
        const char* stderrHas;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Command-line options", ""},
        {{"--region", "0,0,100", "--noui"}, 1, "", "('0,0,100') for option 'region' is invalid"},
        {{"--bogus"}, 1, "", "unrecognised option '--bogus'"},
        {{"--seed", "x"}, 1, "", "--seed"},
        {{"--noui", "--instance-name", "../x"}, 1, "", "Invalid instance name \"../x\""},
        {{"--noui", "--instance-name", "a/b"}, 1, "", "Invalid instance name"},
        {{"--noui", "stray"}, 1, "", "stray"},
        {{"", "--help"}, 0, "Command-line options", ""},
        {{}, 1, "", "--noui"},  // no display
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& argument : c.arguments)
            joined += "[" + argument + "]";
        SCOPED_TRACE(joined);
        Korvane korvane(c.arguments);
        const Korvane::Exit exit = korvane.WaitForExit();
        EXPECT_EQ(exit.status, c.status) << exit.err;
        EXPECT_NE(exit.out.find(c.stdoutHas), std::string::npos) << exit.out;
        EXPECT_NE(exit.err.find(c.stderrHas), std::string::npos) << exit.err;
    }
}

} // namespace
} // namespace Vorel
