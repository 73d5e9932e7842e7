// The fake renderer the connection tests launch in place of the renderer.
#include "interface/CancelSignal.h"
#include "interface/NamedPipeIO.h"
#include "interface/ProtocolObjects.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"
#include "plugin/WriteProtocolObject.h"
#include "../interface/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace Vorel;
using namespace Vorel::Interface;

// A hang guard only: a loaded machine must never reach it.
constexpr auto TimeLimit = std::chrono::seconds(120);

using Vorel::Testing::TempFolder;

// Fires the cancel signal when the test overstays, so a blocked connect or read returns.
class Watchdog {
public:
    // The thread keeps a reference to the signal, so the signal must outlive the watchdog; the
    // tests declare it first, outside the watchdog's block.
    explicit Watchdog(CancelSignal& cancel)
        : thread_([this, &cancel] {
              std::unique_lock<std::mutex> lock(mutex_);
              // Returns false only when the time has run out and finished_ is still unset, so an
              // early or spurious wake-up never fires the signal.
              if (!done_.wait_for(lock, TimeLimit, [this] { return finished_; })) {
                  ADD_FAILURE() << "the fake renderer did not answer in time";
                  cancel();
              }
          }) {}
    ~Watchdog() {
        {
            // Setting the flag under the mutex keeps the change from slipping in between the
            // thread's check and its sleep, where the notification would be missed.
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    // Declared last, so the mutex, condition and flag the thread uses are constructed before it
    // starts.
    std::thread thread_;
};

// Owns one child process. A pid_ of 0 means there is nothing left to signal or reap; otherwise the
// destructor kills the child, so a test that ends early leaves none behind.
class FakeRenderer {
public:
    FakeRenderer(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& settings) {
        // The settings go in front of the inherited environment, so a lookup that takes the first
        // match finds the test's value and not an inherited one of the same name.
        std::vector<std::string> environment(settings);
        for (char** entry = environ; *entry != nullptr; ++entry)
            environment.emplace_back(*entry);
        std::vector<char*> argv{const_cast<char*>(KORVANE_FAKE_RENDERER)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        // The pointers are taken only once the vector is complete, because growing it could move
        // the strings they point into.
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        // posix_spawn returns the error number itself and not -1, so anything but 0 is a failure.
        if (posix_spawn(&pid_, KORVANE_FAKE_RENDERER, nullptr, nullptr, argv.data(), envp.data()) !=
            0)
            throw std::runtime_error("cannot start the fake renderer");
    }
    ~FakeRenderer() {
        // The check matters beyond tidiness: kill with pid 0 would signal the test's own process
        // group.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The exit status, or -1 when it did not end in time (then it is killed).
    int Wait() {
        // waitpid has no time limit, so it runs on another thread and the limit is put on the
        // future. A child ended by a signal, or a failed waitpid, gives -2.
        auto status = std::async(std::launch::async, [pid = pid_] {
            int raw = 0;
            return waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -2;
        });
        if (status.wait_for(TimeLimit) != std::future_status::ready) {
            // The kill lets the blocked waitpid return; waiting for it means the child is reaped
            // before pid_ is cleared.
            kill(pid_, SIGKILL);
            status.wait();
            pid_ = 0;
            return -1;
        }
        // The child has been reaped and its number may be reused, so the destructor must not
        // signal it.
        pid_ = 0;
        return status.get();
    }
    // Gives 0 only if the child handles SIGTERM and exits by itself; dying from the signal gives
    // -2. Call it once and not after Wait, since pid_ is 0 by then.
    int Stop() {
        kill(pid_, SIGTERM);
        return Wait();
    }

private:
    pid_t pid_ = 0;
};

// A file that cannot be opened gives no lines, which is why the tests check the size before they
// index.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

void Send(NamedPipeIO& client, std::shared_ptr<Subclassable> object) {
    WriteProtocolObject(client.Output(), object);
}

TEST(FakeRenderer, ServesASessionAndAnswersEndOfData) {
    TempFolder folder;
    const std::string log = folder.Path() + "/log.txt";
    FakeRenderer renderer({"", "--interface-path", folder.Path(), "--noui"},
                          {"KORVANE_FAKE_LOG=" + log, "KORVANE_FAKE_ANSWER=7"});
    CancelSignal cancel;
    std::uint32_t answer = 0;
    {
        // Declared before the client and so destroyed after it: the watchdog also covers the
        // client's closing. The block ends the connection before the renderer is stopped.
        Watchdog watchdog(cancel);
        NamedPipeIO client(false, cancel, L"",
                           std::wstring(folder.Path().begin(), folder.Path().end()), 4096);
        Send(client, std::make_shared<SetParent>(10, 20));
        Send(client, std::make_shared<EndOfData>());
        // The objects must be on their way before the read below, or both sides could wait for
        // each other.
        client.Flush();
        client.Input().pack(&answer, sizeof answer);
    }
    EXPECT_EQ(answer, 7u);
    EXPECT_EQ(renderer.Stop(), 0);
    // The two tabs in a row enclose the empty first argument, which shows that it reached the
    // child as an argument of its own.
    const std::vector<std::string> expected = {std::string("argv\t") + KORVANE_FAKE_RENDERER +
                                                   "\t\t--interface-path\t" + folder.Path() +
                                                   "\t--noui",
                                               "listening",
                                               "connected",
                                               "object 21 SetParent parent=10 child=20",
                                               "object 33 EndOfData",
                                               "answered 7",
                                               "stopped"};
    std::vector<std::string> lines = Lines(log);
    ASSERT_GE(lines.size(), 2u);
    // The pid differs from run to run, so this line is checked by its prefix and removed before
    // the exact comparison.
    EXPECT_EQ(lines[1].rfind("pid ", 0), 0u) << lines[1];
    lines.erase(lines.begin() + 1);
    EXPECT_EQ(lines, expected);
}

TEST(FakeRenderer, DropsTheConnectionAfterTheGivenCount) {
    TempFolder folder;
    const std::string log = folder.Path() + "/log.txt";
    FakeRenderer renderer({"--instance-name", "preview_1", "--interface-path", folder.Path()},
                          {"KORVANE_FAKE_LOG=" + log, "KORVANE_FAKE_DROP_AFTER=1"});
    CancelSignal cancel;
    {
        Watchdog watchdog(cancel);
        NamedPipeIO client(false, cancel, L"preview_1",
                           std::wstring(folder.Path().begin(), folder.Path().end()), 4096);
        Send(client, std::make_shared<ClearScene>());
        Send(client, std::make_shared<Commit>());
        Send(client, std::make_shared<EndOfData>());
        client.Flush();
        std::uint32_t answer = 0;
        // The renderer drops the connection after one object, so no answer comes and the read has
        // to fail instead of waiting.
        EXPECT_THROW(client.Input().pack(&answer, sizeof answer), VorelIOException);
    }
    EXPECT_EQ(renderer.Stop(), 0);
    const std::vector<std::string> lines = Lines(log);
    ASSERT_GE(lines.size(), 6u);
    // The argument, pid, listening and connected lines take indices 0 to 3, so the first object is
    // at 4.
    EXPECT_EQ(lines[4], "object 19 ClearScene");
    EXPECT_EQ(lines[5], "dropped");
}

TEST(FakeRenderer, ExitsAtOnceOrRefusesAnUnknownOption) {
    TempFolder folder;
    const std::string log = folder.Path() + "/log.txt";
    FakeRenderer quitter({"--noui", "--disableskyspec"},
                         {"KORVANE_FAKE_LOG=" + log, "KORVANE_FAKE_EXIT_AT_ONCE=1"});
    EXPECT_EQ(quitter.Wait(), 0);
    // Read before the next renderer starts, because that one is given the same log path.
    EXPECT_EQ(Lines(log).size(), 2u) << "its arguments and its pid, and nothing more";
    FakeRenderer refuser({"--frobnicate"}, {"KORVANE_FAKE_LOG=" + log});
    EXPECT_EQ(refuser.Wait(), 2);
}

} // namespace
