// Races of the socket transport against its own life: a cancel fired on another thread while the
// transport is destroyed, and servers started together on one socket path. Each race is opened on
// purpose through a test hook or repeated a fixed number of times with fixed seeds; the outcome
// never depends on how the threads happen to be scheduled.

#include "interface/NamedPipeIO.h"

#include "SocketTestSupport.h"
#include "interface/MemoryOutput.h"
#include "interface/PolygonMesh.h"
#include "interface/ProtocolObjects.h"
#include "interface/StreamErrors.h"
#include "interface/TransportTestHooks.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace Vorel;
using namespace Vorel::Testing;

// A transport thread held at a hook. The first caller reports that it arrived, then waits until the
// test releases it; the wait is bounded because the mended code makes the test wait for the held
// thread, and the pause only stretches the race window (both outcomes of the wait must pass).
class Hold {
public:
    static void Here() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (hasArrived_)
            return;
        hasArrived_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(300), [] { return isReleased_; });
    }
    static bool WaitForArrival() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, TestTimeLimit, [] { return hasArrived_; });
    }
    static void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        isReleased_ = true;
        changed_.notify_all();
    }

    // Installs Here at one hook for the life of the scope.
    class AtHook {
    public:
        explicit AtHook(std::atomic<void (*)()>& hook) : hook_(hook) {
            std::lock_guard<std::mutex> lock(mutex_);
            hasArrived_ = isReleased_ = false;
            hook_.store(&Hold::Here);
        }
        ~AtHook() {
            hook_.store(nullptr);
            Release();
        }
        AtHook(const AtHook&) = delete;
        AtHook& operator=(const AtHook&) = delete;

    private:
        std::atomic<void (*)()>& hook_;
    };

private:
    static inline std::mutex mutex_;
    static inline std::condition_variable changed_;
    static inline bool hasArrived_ = false;
    static inline bool isReleased_ = false;
};

std::unique_ptr<NamedPipeIO> MakeServer(CancelSignal& cancel, const TempFolder& folder) {
    return std::make_unique<NamedPipeIO>(true, cancel, L"", folder.WidePath(), 4096);
}

std::unique_ptr<NamedPipeIO> MakeClient(CancelSignal& cancel, const TempFolder& folder) {
    return std::make_unique<NamedPipeIO>(false, cancel, L"", folder.WidePath(), 4096);
}

// A renderer that died leaves its bound socket file behind.
void LeaveStaleSocket(const std::string& path) {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stale, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
}

ino_t InodeAt(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A pause measured in work, not time: a yield on a loaded machine can last a whole time slice.
void Spin(int count) {
    std::atomic<int> sink{0};
    for (int i = 0; i < count; ++i)
        sink.fetch_add(1, std::memory_order_relaxed);
}

// The thread that fires the cancel is held in the slot, holding the read state, after it has woken
// the reader; the reader's owner then destroys both ends. The slot must not outlive the transport.
TEST(NamedPipeIORace, CancelHeldInItsSlotWhileTheTransportIsDestroyed) {
    TempFolder folder;
    CancelSignal cancel;
    auto server = MakeServer(cancel, folder);
    auto client = MakeClient(cancel, folder);
    client->Flush();
    std::future<bool> accepted =
        std::async(std::launch::async, [&] { return server->WaitForConnection(); });
    ASSERT_TRUE(WaitBounded(accepted, cancel));

    const Hold::AtHook hold(TransportTestHooks::afterCancelWakesReader);
    std::future<void> reading = std::async(std::launch::async, [&] {
        std::uint32_t word = 0;
        server->Input().pack(&word, sizeof word);
    });
    std::thread canceller([&] { cancel(); });
    ASSERT_TRUE(Hold::WaitForArrival());
    EXPECT_THROW(WaitBounded(reading, cancel), UserCancelledException)
        << "the cancel wakes the reader before the hold";
    server.reset();
    client.reset();
    Hold::Release();
    canceller.join();
}

// A client still looking for its server is cancelled and gives up: its constructor throws, so no
// destructor closes the gate, yet the canceller is still in its slot and about to use the I/O
// service. The slot must not outlive the half-made transport.
TEST(NamedPipeIORace, CancelHeldInItsSlotWhileAConnectingClientGivesUp) {
    TempFolder folder;
    CancelSignal cancel;
    const Hold::AtHook hold(TransportTestHooks::afterCancelWakesWriter);
    std::future<void> connecting =
        std::async(std::launch::async, [&] { MakeClient(cancel, folder); });
    // Until the client has connected its slot, a cancel reaches nobody: fire until one lands.
    std::atomic<bool> landed{false};
    std::thread canceller([&] {
        while (!landed) {
            cancel();
            Spin(1000);
        }
    });
    EXPECT_TRUE(Hold::WaitForArrival());
    landed = true;
    EXPECT_THROW(WaitBounded(connecting, cancel), UserCancelledException);
    Hold::Release();
    canceller.join();
}

// Start, cancel from another thread, destroy: the cancel lands at scattered points of the
// transport's life, with the application's server thread waiting for a client, a client reading
// its answer, or nothing in progress.
TEST(NamedPipeIORace, StartCancelDestroyCycles) {
    TempFolder folder;
    std::mt19937 random(37);
    std::uniform_int_distribution<int> spins(0, 20000);
    for (int cycle = 0; cycle < 2000; ++cycle) {
        SCOPED_TRACE(cycle);
        CancelSignal cancel;
        const int spinsBeforeCancel = spins(random);
        const int spinsBeforeDestroy = spins(random);
        auto server = MakeServer(cancel, folder);
        // A client made after the cancel would never learn of it: the signal keeps no state.
        std::unique_ptr<NamedPipeIO> client;
        if (cycle % 3 == 1)
            client = MakeClient(cancel, folder);
        std::thread canceller([&] {
            Spin(spinsBeforeCancel);
            cancel();
        });
        switch (cycle % 3) {
        case 0: {
            std::future<bool> waiting =
                std::async(std::launch::async, [&] { return server->WaitForConnection(); });
            EXPECT_FALSE(WaitBounded(waiting, cancel));
            break;
        }
        case 1: {
            std::future<void> reading = std::async(std::launch::async, [&] {
                std::uint32_t answer = 0;
                client->Input().pack(&answer, sizeof answer);
            });
            EXPECT_THROW(WaitBounded(reading, cancel), UserCancelledException)
                << "no answer was ever sent";
            Spin(spinsBeforeDestroy);
            client.reset();
            break;
        }
        default:
            Spin(spinsBeforeDestroy);
            break;
        }
        server.reset();
        canceller.join();
    }
}

// The stream of one large mesh, as a client writes it: a points array of 12 MB.
std::vector<std::uint8_t> LargeMeshStream() {
    std::shared_ptr<Interface::Subclassable> mesh = std::make_shared<Interface::PolygonMesh>();
    auto& points = static_cast<Interface::PolygonMesh&>(*mesh).points;
    points.assign(std::size_t(1) << 20, Point(1, 2, 3));
    MemoryOutput stream;
    Interface::Subclassable_Detail::serialize(stream, mesh);
    return stream.TakeBytes();
}

// A renderer told to quit while a client streams a mesh: its own cancel must reach the server
// as a cancel, never as a broken connection, or the session would end as if the client had
// vanished in the middle of an object. The server's reader is held right before it waits for
// more bytes; the cancel fires there, and the reader goes on into its wait. Client and server
// have signals of their own, as two processes do.
TEST(NamedPipeIORace, ACancelReachesTheReaderAsACancelWhereverItLands) {
    struct Case {
        const char* name;
        std::size_t bytesSent;  // of the mesh's stream, before the reader starts
        bool doesClientLeaveToo;
    };
    const std::vector<std::uint8_t> mesh = LargeMeshStream();
    const std::size_t intoThePoints = 4 + 4 + 8 + (std::size_t(3) << 20);
    const Case cases[] = {{"before the object's first byte", 0, false},
                          {"inside its type code", 2, false},
                          {"inside its points array", intoThePoints, false},
                          {"as the client leaves", intoThePoints, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        CancelSignal serverCancel;
        CancelSignal clientCancel;
        auto server = MakeServer(serverCancel, folder);
        auto client = MakeClient(clientCancel, folder);
        client->Flush();
        std::future<bool> accepted =
            std::async(std::launch::async, [&] { return server->WaitForConnection(); });
        ASSERT_TRUE(WaitBounded(accepted, serverCancel));
        if (c.bytesSent != 0) {
            client->Output().pack(mesh.data(), c.bytesSent);
            client->Flush();
        }

        const Hold::AtHook hold(TransportTestHooks::beforeReaderWaits);
        std::future<void> reading = std::async(std::launch::async, [&] {
            std::shared_ptr<Interface::Subclassable> object;
            Interface::Subclassable_Detail::serialize(server->Input(), object);
        });
        ASSERT_TRUE(Hold::WaitForArrival());
        serverCancel();
        if (c.doesClientLeaveToo)
            client.reset();
        Hold::Release();
        EXPECT_THROW(WaitBounded(reading, serverCancel), UserCancelledException);
        EXPECT_THROW(server->Flush(), UserCancelledException);
    }
}

// The same renderer told to quit while a client has connected but not yet sent its first word.
TEST(NamedPipeIORace, ACancelDuringTheHandshakeIsACancel) {
    TempFolder folder;
    CancelSignal serverCancel;
    CancelSignal clientCancel;
    auto server = MakeServer(serverCancel, folder);
    auto client = MakeClient(clientCancel, folder);
    const Hold::AtHook hold(TransportTestHooks::beforeReaderWaits);
    std::future<bool> accepted =
        std::async(std::launch::async, [&] { return server->WaitForConnection(); });
    ASSERT_TRUE(Hold::WaitForArrival());
    serverCancel();
    Hold::Release();
    EXPECT_THROW(WaitBounded(accepted, serverCancel), UserCancelledException);
}

struct StartResult {
    std::unique_ptr<NamedPipeIO> server;
    int error = 0;
    ino_t inode = 0;
};

StartResult StartServer(CancelSignal& cancel, const TempFolder& folder) {
    StartResult result;
    try {
        result.server = MakeServer(cancel, folder);
        result.inode = InodeAt(folder.SocketPath());
    } catch (const boost::system::system_error& error) {
        result.error = error.code().value();
    }
    return result;
}

// Of servers started together on one path, exactly one serves, the socket it bound stays in
// place, and every other one fails with EADDRINUSE.
void ExpectOneServes(std::vector<StartResult>& results, const TempFolder& folder) {
    int serving = 0;
    for (StartResult& result : results) {
        if (result.server) {
            ++serving;
            EXPECT_EQ(result.inode, InodeAt(folder.SocketPath()))
                << "the serving socket was replaced";
        } else {
            EXPECT_EQ(result.error, EADDRINUSE) << std::strerror(result.error);
        }
    }
    EXPECT_EQ(serving, 1);
    EXPECT_TRUE(NamedPipeIO::IsServerRunning(L"", folder.WidePath()));
}

// Lets a group of threads go at once, so that their starts overlap as much as they can.
class StartLine {
public:
    explicit StartLine(int count) : waiting_(count) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0)
            changed_.notify_all();
        changed_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_;
};

TEST(NamedPipeIORace, ServersStartedTogetherLeaveExactlyOneServing) {
    struct Case {
        const char* name;
        int servers;
        bool isStaleSocketThere;
        int rounds;
    };
    const Case cases[] = {{"pairs on no file", 2, false, 150},
                          {"pairs on a stale socket", 2, true, 150},
                          {"groups of eight on no file", 8, false, 40},
                          {"groups of eight on a stale socket", 8, true, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(round);
            TempFolder folder;
            if (c.isStaleSocketThere)
                LeaveStaleSocket(folder.SocketPath());
            CancelSignal cancel;
            std::vector<StartResult> results(std::size_t(c.servers));
            StartLine line(c.servers);
            std::vector<std::thread> starters;
            for (StartResult& result : results)
                starters.emplace_back([&] {
                    line.ArriveAndWait();
                    result = StartServer(cancel, folder);
                });
            for (std::thread& starter : starters)
                starter.join();
            ExpectOneServes(results, folder);
            if (HasFailure())
                return;
        }
    }
}

// The first server is held after it found the old socket dead and before it removes it; a second
// one starts meanwhile. The second must not take the path in that window, or the first would then
// remove the second's live socket and both would listen, one of them unreachable.
TEST(NamedPipeIORace, ServerHeldAfterItsProbeKeepsTheOtherFromTheStaleSocket) {
    TempFolder folder;
    LeaveStaleSocket(folder.SocketPath());
    CancelSignal cancel;
    std::vector<StartResult> results(2);
    {
        const Hold::AtHook hold(TransportTestHooks::afterStaleSocketProbe);
        std::thread first([&] { results[0] = StartServer(cancel, folder); });
        if (!Hold::WaitForArrival()) {
            Hold::Release();
            first.join();
            FAIL() << "the first server never found the stale socket";
        }
        std::thread second([&] { results[1] = StartServer(cancel, folder); });
        second.join();
        Hold::Release();
        first.join();
    }
    ExpectOneServes(results, folder);
}

} // namespace
