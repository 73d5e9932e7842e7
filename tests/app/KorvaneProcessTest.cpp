// Runs the Korvane executable as the plug-in does, in private folders, and talks to it with the
// real client transport.

#include "core/FileOperations.h"
#include "core/Image.h"
#include "core/Matrix.h"
#include "interface/CancelSignal.h"
#include "interface/NamedPipeIO.h"
#include "interface/Plane.h"
#include "interface/ProtocolObjects.h"
#include "interface/SocketTestSupport.h"

#include "PluginSession.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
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
using namespace Testing::Sessions;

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

    // The window draws offscreen, on the X display the test itself has, or not at all.
    enum class Display { None, Offscreen, Inherited };

    // A limit on the address space makes a huge allocation fail the same way on every machine.
    // A home folder of another process makes the two share their data folder.
    Korvane(std::vector<std::string> arguments, Display display = Display::None,
            std::optional<rlim_t> addressSpaceLimit = std::nullopt, std::string home = {})
        : home_(home.empty() ? folder_.Path() + "/home" : std::move(home)) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            const bool isDisplay = name == "DISPLAY" || name == "XAUTHORITY";
            if ((display == Display::Inherited || !isDisplay) && name != "WAYLAND_DISPLAY" &&
                name != "QT_QPA_PLATFORM" && name != "HOME" && name != "TMPDIR" &&
                name.rfind("XDG_", 0) != 0 && name != "ASAN_OPTIONS")
                environment.push_back(text);
        }
        fs::create_directories(Home());
        environment.push_back("HOME=" + Home());
        environment.push_back("XDG_DATA_HOME=" + Home() + "/data");
        environment.push_back("TMPDIR=" + Home());
        if (display == Display::Offscreen)
            environment.push_back("QT_QPA_PLATFORM=offscreen");
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            // The X libraries keep caches until exit that the leak checker would report, and
            // libxkbcommon-x11 hands strndup a buffer without a terminator.
            environment.push_back(
                std::string("ASAN_OPTIONS=") + asan +
                (display == Display::Inherited ? ":detect_leaks=0:intercept_strndup=0" : ""));

        arguments.insert(arguments.begin(), KORVANE_EXECUTABLE);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        const std::string outPath = OutPath();
        const std::string errPath = ErrPath();
        // Everything the child needs is ready before fork: after it only async-signal-safe
        // calls may run.
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error(std::string("cannot start Korvane: ") + std::strerror(errno));
        if (pid_ == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
                ::_exit(127);
            if (addressSpaceLimit) {
                const rlimit limit{*addressSpaceLimit, *addressSpaceLimit};
                if (::setrlimit(RLIMIT_AS, &limit) != 0)
                    ::_exit(127);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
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
    const std::string& Home() const { return home_; }

    // The instance's log: the only log file under the private data folder.
    std::string LogPath() const {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(Home() + "/data", ignored))
            if (entry.path().filename().string().find("log.txt") != std::string::npos)
                return entry.path().string();
        return {};
    }
    std::string Log() const {
        const std::string path = LogPath();
        return path.empty() ? std::string() : ReadFile(path);
    }

    // Blocks until the log holds the text, woken by each write to the log rather than polling.
    // Call it once the log exists (after a connection has been accepted).
    void WaitForLog(const std::string& text) const {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, LogPath().c_str(), IN_MODIFY | IN_CLOSE_WRITE), 0);
        // Checked after the watch is in place, so that no write between the two is missed.
        while (Log().find(text) == std::string::npos) {
            pollfd ready{watch, POLLIN, 0};
            const auto guardMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(Testing::TestTimeLimit * 3);
            if (::poll(&ready, 1, int(guardMs.count())) <= 0) {
                ::close(watch);
                FAIL() << "the log never showed: " << text;
            }
            char events[4096];
            (void)!::read(watch, events, sizeof events);
        }
        ::close(watch);
    }

private:
    std::string OutPath() const { return folder_.Path() + "/out"; }
    std::string ErrPath() const { return folder_.Path() + "/err"; }

    TempFolder folder_;
    std::string home_;
    pid_t pid_ = -1;
};

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

void WaitForClose(RawClient& client) {
    char byte = 0;
    while (::recv(client.Descriptor(), &byte, 1, 0) > 0) {
    }
}

// A camera that sees the background on the right and a plane, unlit, on the left: an image that
// a mirrored or misplaced copy would not match.
std::vector<Object> LeftRightScene(const Colour& background) {
    std::vector<Object> scene = BackgroundScene(background, 160, 90);
    constexpr std::uint32_t PlaneId = 0x10001;
    Interface::Plane plane(Vector(0, 0, 1), -5, Point(-20, -20, -5), Point(-1, 20, -5));
    plane.id = PlaneId;
    scene.insert(scene.end() - 1, {Make(plane), Make(Interface::SetParent(0, PlaneId))});
    return scene;
}

// Where the picture lies in the screen, exactly up to 1 per channel.
bool ContainsPicture(const QImage& screen, const QImage& picture) {
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 &&
               std::abs(qBlue(a) - qBlue(b)) <= 1;
    };
    const int w = picture.width(), h = picture.height();
    for (int top = 0; top + h <= screen.height(); ++top)
        for (int left = 0; left + w <= screen.width(); ++left) {
            bool isMatch = true;
            for (int y = 0; y < h && isMatch; ++y)
                for (int x = 0; x < w && isMatch; ++x)
                    isMatch = near(screen.pixel(left + x, top + y), picture.pixel(x, y));
            if (isMatch)
                return true;
        }
    return false;
}

// The README's picture: the part of the screen that is not the empty black root window.
void KeepScreenshot(const QImage& screen, const char* path) {
    QRect used;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if ((screen.pixel(x, y) & 0xFFFFFFu) != 0)
                used |= QRect(x, y, 1, 1);
    screen.copy(used).save(QString::fromLocal8Bit(path), "PNG");
}

// Grabs the screen with the helper until the saved picture shows. The session's answer can come
// before the save's rename (as the plug-in's scripts expect), and the redraw follows on the
// window's own thread, so both are waited for; the limit only guards against a hang.
void ExpectOnScreen(const std::string& saved, const std::string& grab) {
    const auto deadline = std::chrono::steady_clock::now() + Testing::TestTimeLimit * 3;
    QImage picture;
    while (picture.isNull() && std::chrono::steady_clock::now() < deadline)
        picture = QImage(QString::fromStdString(saved)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(picture.isNull()) << "never saved: " << saved;
    while (std::chrono::steady_clock::now() < deadline) {
        // The X libraries keep caches until exit that a leak checker would report.
        const std::string command =
            std::string("ASAN_OPTIONS=detect_leaks=0:intercept_strndup=0 ") + KORVANE_SCREEN_GRAB +
            " '" + grab + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << "the screen could not be grabbed";
        const QImage screen =
            QImage(QString::fromStdString(grab)).convertToFormat(QImage::Format_RGB32);
        if (ContainsPicture(screen, picture)) {
            static bool isKept = false; // the first render's picture
            if (const char* keep = std::getenv("KORVANE_SCREENSHOT"); keep && !isKept) {
                KeepScreenshot(screen, keep);
                isKept = true;
            }
            return;
        }
    }
    ADD_FAILURE() << "the window never showed " << saved;
}

TEST(KorvaneOnScreen, TheWindowShowsEachRenderAndKeepsServingAfterBadClients) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display: CTest runs this under xvfb-run";
    TempFolder sockets;
    Korvane korvane({"--instance-name", InstanceName, "--interface-path", sockets.Path()},
                    Korvane::Display::Inherited);
    const std::string folder = korvane.Folder().Path();
    const std::string grab = folder + "/screen.png";

    const std::string first = folder + "/first.png";
    EXPECT_EQ(Session(sockets.Path(), LeftRightScene(Colour(0.2f, 0.6f, 0.9f, 1)) +
                                          std::vector<Object>{Make(SaveTo(first, false))}),
              std::vector<std::int32_t>{0});
    ExpectOnScreen(first, grab);

    {
        RawClient desynchronised(sockets.SocketPath(InstanceName));
        desynchronised.Send(Join({Word(63), Word(70)}));
        WaitForClose(desynchronised);
    }
    const std::string second = folder + "/second.png";
    EXPECT_EQ(Session(sockets.Path(), LeftRightScene(Colour(0.9f, 0.5f, 0.1f, 1)) +
                                          std::vector<Object>{Make(SaveTo(second, false))}),
              std::vector<std::int32_t>{0});
    ExpectOnScreen(second, grab);

    {
        RawClient dropping(sockets.SocketPath(InstanceName));
        dropping.Send(Join({Word(63), Word(21), {0x05}}));
    }
    // The last render also ends the renderer: with a window it quits without asking.
    const std::string third = folder + "/third.png";
    EXPECT_EQ(Session(sockets.Path(), LeftRightScene(Colour(0.3f, 0.8f, 0.3f, 1)) +
                                          std::vector<Object>{Make(SaveTo(third, true))}),
              std::vector<std::int32_t>{0});
    const Korvane::Exit exit = korvane.WaitForExit();
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_TRUE(fs::exists(third));
    bool isAutosaved = false;
    for (const auto& entry : fs::recursive_directory_iterator(korvane.Home() + "/data"))
        isAutosaved = isAutosaved || entry.path().filename() == "autosave_Last render.tif";
    EXPECT_TRUE(isAutosaved) << "each completed render replaces the autosave";
    const std::string log = korvane.Log();
    EXPECT_NE(log.find("Session failed due to I/O desynchronisation"), std::string::npos) << log;
}

// A session of EndOfData alone renders nothing: it is answered, but not as a success.
const std::vector<std::int32_t> EmptySessionAnswer{1};

TEST(KorvaneProcess, HeadlessServesSessionsSurvivesBadClientsAndQuitsOnSigterm) {
    TempFolder sockets;
    Korvane korvane(
        {"--noui", "--instance-name", InstanceName, "--interface-path", sockets.Path()});

    EXPECT_EQ(Session(sockets.Path(), {}), EmptySessionAnswer);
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
    EXPECT_EQ(Session(sockets.Path(), {}), EmptySessionAnswer);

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
    Korvane korvane(
        {"--noui", "--instance-name", InstanceName, "--interface-path", sockets.Path()});
    EXPECT_EQ(Session(sockets.Path(), {}), EmptySessionAnswer);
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

// A second renderer with the instance name of a running one cannot listen: it says so where
// its user looks, and leaves the first one's log alone.
TEST(KorvaneProcess, ASecondRendererOfTheSameInstanceSaysWhyAndKeepsTheLog) {
    TempFolder sockets;
    const std::vector<std::string> arguments = {"--noui", "--instance-name", InstanceName,
                                                "--interface-path", sockets.Path()};
    Korvane first(arguments);
    EXPECT_EQ(Session(sockets.Path(), {}), EmptySessionAnswer);
    const std::string before = first.Log();

    Korvane second(arguments, Korvane::Display::None, std::nullopt, first.Home());
    const Korvane::Exit exit = second.WaitForExit();
    EXPECT_EQ(exit.status, 1);
    EXPECT_NE(exit.err.find("already running"), std::string::npos) << exit.err;
    EXPECT_EQ(first.Log().rfind(before, 0), 0u) << first.Log();
    EXPECT_EQ(Count(first.Log(), "Initializing Korvane"), 1);

    EXPECT_EQ(Session(sockets.Path(), {}), EmptySessionAnswer) << "the first serves on";
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit().status, 0);
}

TEST(KorvaneProcess, EachSessionIsAnsweredOnlyAfterItsOwnRender) {
    TempFolder sockets;
    Korvane korvane({"--noui", "--log-samples", "--instance-name", InstanceName, "--interface-path",
                     sockets.Path()});
    const std::string red = korvane.Folder().Path() + "/red.exr";
    const std::string blue = korvane.Folder().Path() + "/blue.exr";
    // The sample counts are logged as the render completes, before the session's answer: a
    // zero sent earlier would find fewer of them in the log.
    const std::string summary = "Total number of samples: ";

    EXPECT_EQ(Session(sockets.Path(), BackgroundScene(Colour(1, 0, 0, 1)) +
                                          std::vector<Object>{Make(SaveTo(red, false))}),
              std::vector<std::int32_t>{0});
    EXPECT_EQ(Count(korvane.Log(), summary), 1);
    EXPECT_EQ(Session(sockets.Path(), BackgroundScene(Colour(0, 0, 1, 1)) +
                                          std::vector<Object>{Make(SaveTo(blue, false))}),
              std::vector<std::int32_t>{0});
    EXPECT_EQ(Count(korvane.Log(), summary), 2);

    korvane.Signal(SIGTERM);
    const Korvane::Exit exit = korvane.WaitForExit();
    EXPECT_EQ(exit.status, 0) << exit.err;
    const std::string log = korvane.Log();
    const std::size_t total = log.find(summary);
    ASSERT_NE(total, std::string::npos);
    EXPECT_GT(std::stoul(log.substr(total + summary.size())), 0u) << "the render traced nothing";
    // Each session rendered its own scene, not the one before it.
    struct Saved {
        const std::string& path;
        bool isRed;
    };
    for (const Saved& saved : {Saved{red, true}, Saved{blue, false}}) {
        SCOPED_TRACE(saved.path);
        const Image image(std::wstring(saved.path.begin(), saved.path.end()), nullptr);
        ASSERT_EQ(image.GetWidth(), 16u);
        const Colour centre = image(8, 6);
        EXPECT_EQ(centre.r > centre.b, saved.isRed) << centre.r << " " << centre.b;
    }
}

// The plug-in's "render and save" request: the image is written, the session answered, and
// the renderer leaves on its own with status 0, with or without a window.
TEST(KorvaneProcess, ExitAfterSaveWritesTheImageAndEndsCleanly) {
    for (const bool withWindow : {false, true}) {
        SCOPED_TRACE(withWindow ? "with a window" : "headless");
        TempFolder sockets;
        std::vector<std::string> arguments = {"--instance-name", InstanceName, "--interface-path",
                                              sockets.Path()};
        if (!withWindow)
            arguments.insert(arguments.begin(), "--noui");
        Korvane korvane(arguments,
                        withWindow ? Korvane::Display::Offscreen : Korvane::Display::None);
        const std::string image = korvane.Folder().Path() + "/final.png";
        EXPECT_EQ(Session(sockets.Path(), BackgroundScene(Colour(0.5f, 0.5f, 0.5f, 1)) +
                                              std::vector<Object>{Make(SaveTo(image, true))}),
                  std::vector<std::int32_t>{0});
        const Korvane::Exit exit = korvane.WaitForExit();
        EXPECT_EQ(exit.status, 0) << exit.err;
        EXPECT_TRUE(fs::exists(image));
        EXPECT_NE(korvane.Log().find("Saved image to file: " + image), std::string::npos)
            << korvane.Log();
        EXPECT_FALSE(fs::exists(sockets.SocketPath(InstanceName)));
    }
}

// A save that fails before the exit it asked for: the session hears why, and the renderer
// still leaves, with a status that says it failed.
TEST(KorvaneProcess, ExitAfterAFailedSaveAnswersWhyAndEndsWithAFailure) {
    for (const bool withWindow : {false, true}) {
        SCOPED_TRACE(withWindow ? "with a window" : "headless");
        TempFolder sockets;
        std::vector<std::string> arguments = {"--instance-name", InstanceName, "--interface-path",
                                              sockets.Path()};
        if (!withWindow)
            arguments.insert(arguments.begin(), "--noui");
        Korvane korvane(arguments,
                        withWindow ? Korvane::Display::Offscreen : Korvane::Display::None);
        // No image format is named by this extension.
        const std::string image = korvane.Folder().Path() + "/final.webp";
        PluginClient client(sockets.Path());
        client.Send(BackgroundScene(Colour(0.5f, 0.5f, 0.5f, 1)) +
                    std::vector<Object>{Make(SaveTo(image, true)), Make(I::EndOfData())});
        EXPECT_EQ(client.Answers(), std::vector<std::int32_t>{1});
        EXPECT_EQ(client.Reasons(),
                  std::vector<std::string>{"Failed to save image to file: " + image});
        const Korvane::Exit exit = korvane.WaitForExit();
        EXPECT_EQ(exit.status, 1) << exit.err;
        EXPECT_FALSE(fs::exists(image));
        EXPECT_FALSE(fs::exists(sockets.SocketPath(InstanceName)));
    }
}

// An image larger than the process may map, under an address-space limit that makes it so on any
// machine: its session is answered with the reason, and the renderer serves the next session and
// quits cleanly. Its grids (about 250 bytes a pixel, 16 GB at 8192 x 8192) pass the 8 GB limit
// though the machine's memory might hold them; they had ended the renderer.
TEST(KorvaneProcess, AnImageTooLargeForTheProcessFailsItsSessionAndTheNextIsServed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer ends a process whose allocation fails instead of throwing, and "
                    "cannot run under an address-space limit";
#endif
    TempFolder sockets;
    Korvane korvane({"--noui", "--instance-name", InstanceName, "--interface-path", sockets.Path()},
                    Korvane::Display::None, rlim_t(8) << 30);
    {
        PluginClient client(sockets.Path());
        client.Send(BackgroundScene(Colour(1, 1, 1, 1), 8192, 8192) +
                    std::vector<Object>{Make(I::EndOfData())});
        EXPECT_EQ(client.Answers(), std::vector<std::int32_t>{1});
        EXPECT_EQ(client.Reasons(),
                  std::vector<std::string>{"Image options refused: the image is 8192 x 8192 "
                                           "pixels, more than memory holds"});
    }
    const std::string image = korvane.Folder().Path() + "/next.png";
    EXPECT_EQ(Session(sockets.Path(), BackgroundScene(Colour(0, 1, 0, 1)) +
                                          std::vector<Object>{Make(SaveTo(image, false))}),
              std::vector<std::int32_t>{0});
    EXPECT_TRUE(fs::exists(image));
    korvane.Signal(SIGTERM);
    const Korvane::Exit exit = korvane.WaitForExit();
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(korvane.Log().find("The render thread ended"), std::string::npos) << korvane.Log();
}

// The photon path count comes from the wire. A request of 2^32 - 1 paths under a 64 MB manual
// limit, in a 3 GB address space: the GI fails at the limit before it takes the memory, the
// session hears why, the picture is saved with direct light, and the renderer serves on.
TEST(KorvaneProcess, AHugePhotonRequestFailsItsGIAndTheRendererServesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer cannot run under an address-space limit";
#endif
    TempFolder sockets;
    Korvane korvane({"--noui", "--instance-name", InstanceName, "--interface-path", sockets.Path()},
                    Korvane::Display::None, rlim_t(3) << 30);
    I::TraceOptions trace;
    trace.maxSamples = 2;
    trace.interactiveRendering = false;
    trace.rendererMode = false;
    trace.memoryLimits.memoryLimitMode = 2;
    trace.memoryLimits.manualMemoryLimit = 64;
    std::vector<Object> scene = KorvaneTest::BackgroundScene(Colour(0, 0, 0, 1), 16, 12, trace,
                                                             0x10000);
    constexpr std::uint32_t FloorId = 0x10001, MaterialId = 0x10002, LightId = 0x10003;
    I::Materials::Orn diffuse;
    diffuse.id = MaterialId;
    diffuse.diffuseColour = Colour(0.5f, 0.5f, 0.5f, 1);
    I::Plane floor(Vector(0, 0, 1), -3, Point(-100, -100, -3), Point(100, 100, -3));
    floor.id = FloorId;
    I::PointLight light;
    light.id = LightId;
    I::GIOptions gi;
    gi.useGI = true;
    gi.photonPaths = UINT32_MAX;
    gi.photonsToUse = 50;
    scene.insert(scene.end() - 1,
                 {Make(diffuse), Make(floor), Make(I::SetParent(0, FloorId)),
                  Make(I::SetAttributes(FloorId, false, false, MaterialId)), Make(light),
                  Make(I::SetTransform(LightId, Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1))),
                  Make(I::SetParent(0, LightId)), Make(gi)});
    const std::string image = korvane.Folder().Path() + "/direct.png";
    PluginClient client(sockets.Path());
    client.Send(scene + std::vector<Object>{Make(SaveTo(image, false)), Make(I::EndOfData())});
    EXPECT_EQ(client.Answers(), std::vector<std::int32_t>{1});
    EXPECT_EQ(client.Reasons(),
              std::vector<std::string>{"Generating GI failed: the photons of 4294967295 paths "
                                       "would pass the memory limit of 67108864 bytes; the image "
                                       "has direct light only"});
    EXPECT_TRUE(fs::exists(image));
    EXPECT_EQ(Session(sockets.Path(), BackgroundScene(Colour(1, 1, 1, 1))),
              std::vector<std::int32_t>{0});
    korvane.Signal(SIGTERM);
    const Korvane::Exit exit = korvane.WaitForExit();
    EXPECT_EQ(exit.status, 0) << exit.err;
}

// The session waiting for the render is told why it will not come before the renderer goes.
TEST(KorvaneProcess, SigtermDuringARenderQuitsCleanly) {
    TempFolder sockets;
    Korvane korvane(
        {"--noui", "--instance-name", InstanceName, "--interface-path", sockets.Path()});
    PluginClient client(sockets.Path());
    // Far more samples than any test could wait for: the render is still going at the signal.
    client.Send(BackgroundScene(Colour(1, 1, 1, 1), 64, 64, 1e9f) +
                std::vector<Object>{Make(I::EndOfData())});
    korvane.WaitForLog("Entering state TracingRays");
    korvane.Signal(SIGTERM);
    const Korvane::Exit exit = korvane.WaitForExit();
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(client.Answers(), std::vector<std::int32_t>{1});
    EXPECT_EQ(client.Reasons(), std::vector<std::string>{"Korvane is quitting"});
    const std::string log = korvane.Log();
    EXPECT_EQ(log.find("End rendering mark"), std::string::npos) << "the render had finished";
    EXPECT_NE(Lines(log).back().find("Quitting Korvane"), std::string::npos);
    EXPECT_FALSE(fs::exists(sockets.SocketPath(InstanceName)));
}

// Command lines that end before any thread starts: status, and where the message goes.
// With a window too, SIGTERM is a programmatic quit: the threads stop, the socket goes and the
// status is 0, never the signal's default death.
TEST(KorvaneProcess, SigtermQuitsTheWindowCleanly) {
    TempFolder sockets;
    Korvane korvane({"--instance-name", InstanceName, "--interface-path", sockets.Path()},
                    Korvane::Display::Offscreen);
    EXPECT_EQ(Session(sockets.Path(), {}), EmptySessionAnswer);
    korvane.Signal(SIGTERM);
    const Korvane::Exit exit = korvane.WaitForExit();
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_FALSE(fs::exists(sockets.SocketPath(InstanceName)));
}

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
        {{"--bucket", "0x0", "--noui"}, 1, "", "('0x0') for option 'bucket' is invalid"},
        {{"--bucket", "64x0", "--noui"}, 1, "", "('64x0') for option 'bucket' is invalid"},
        {{"--bogus"}, 1, "", "unrecognised option '--bogus'"},
        {{"--seed", "x"}, 1, "", "--seed"},
        {{"--noui", "--instance-name", "../x"}, 1, "", "Invalid instance name \"../x\""},
        {{"--noui", "--instance-name", "a/b"}, 1, "", "Invalid instance name"},
        {{"--noui", "stray"}, 1, "", "stray"},
        {{"", "--help"}, 0, "Command-line options", ""},
        {{}, 1, "", "--noui"}, // no display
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
