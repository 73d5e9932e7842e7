/*
 * Exercises the socket transport with client and server in one process, over a socket file in a
 * temporary folder. The usual path is to make a server, make a client, flush the client so that
 * its watchword leaves, and let the server accept and check that word before other bytes are read.
 * Accepts and reads that may block run on another thread and are collected through WaitBounded.
 * The fixture's transports share one cancel signal, so firing it reaches both ends.
 */
#include "interface/NamedPipeIO.h"

#include "../core/ScopedEnvironmentVariable.h"
#include "SocketTestSupport.h"
#include "core/AppPaths.h"
#include "interface/StreamErrors.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace Vorel;
using namespace Vorel::Testing;
using Bytes = std::vector<std::uint8_t>;

// Tests hold their transports as locals, which are destroyed before the folder and the signal they
// were built with.
class NamedPipeIOTest : public ::testing::Test {
protected:
    std::unique_ptr<NamedPipeIO> MakeServer(const std::wstring& name = L"") {
        return std::make_unique<NamedPipeIO>(true, cancel, name, folder.WidePath(), 4096);
    }
    std::unique_ptr<NamedPipeIO> MakeClient(const std::wstring& name = L"") {
        return std::make_unique<NamedPipeIO>(false, cancel, name, folder.WidePath(), 4096);
    }
    // The client's constructor connects and queues the watchword; the server checks it.
    std::unique_ptr<NamedPipeIO> ConnectClient(NamedPipeIO& server) {
        // The client can connect before the server accepts, because a listening socket queues
        // incoming connections.
        std::unique_ptr<NamedPipeIO> client = MakeClient();
        // Without this flush the watchword would stay queued in the client, and the accept below
        // would wait for it.
        client->Flush();
        std::future<bool> accepted =
            std::async(std::launch::async, [&server] { return server.WaitForConnection(); });
        EXPECT_TRUE(WaitBounded(accepted, cancel));
        return client;
    }
    Bytes Read(VorelInput& input, std::size_t size) {
        Bytes bytes(size);
        // The task writes into the local bytes. If the wait below throws, the future's destructor
        // still blocks until the task has ended, so the buffer outlives the write.
        std::future<void> done = std::async(std::launch::async, [&] { input.pack(bytes.data(), size); });
        // An exception from the reading thread is rethrown here, which lets tests expect errors
        // from Read itself.
        WaitBounded(done, cancel);
        return bytes;
    }
    static void Write(VorelOutput& output, const Bytes& bytes) {
        output.pack(bytes.data(), bytes.size());
    }

    TempFolder folder;
    CancelSignal cancel;
};

TEST_F(NamedPipeIOTest, ClientOpensWithTheWatchwordThenItsBytes) {
    auto server = MakeServer();
    auto client = MakeClient();
    Write(client->Output(), Word(0x12345678));
    client->Flush();
    // Unlike WaitForConnection, this call leaves the watchword unread, so the test can look at it
    // as raw bytes.
    std::future<bool> accepted = std::async(std::launch::async,
                                            [&] { return server->WaitForConnectionInternal(); });
    ASSERT_TRUE(WaitBounded(accepted, cancel));
    // Both words travel with the low byte first: the watchword 63 is 3F 00 00 00, and 0x12345678
    // is 78 56 34 12.
    EXPECT_EQ(Read(server->Input(), 8), (Bytes{0x3F, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}));
}

TEST_F(NamedPipeIOTest, WrongWatchwordReportsFoundAndExpected) {
    auto server = MakeServer();
    RawClient raw(folder.SocketPath());
    raw.Send({0x01, 0x02, 0x03, 0x04});
    std::future<bool> accepted =
        std::async(std::launch::async, [&] { return server->WaitForConnection(); });
    try {
        WaitBounded(accepted, cancel);
        FAIL() << "a wrong first word was accepted";
    } catch (const Interface::WatchwordMismatch& mismatch) {
        // The bytes 01 02 03 04 form 0x04030201 when the first is taken as the lowest.
        EXPECT_EQ(mismatch.found(), 0x04030201);
        EXPECT_EQ(mismatch.expected(), 63);
    }
}

TEST_F(NamedPipeIOTest, FailedClientsLeaveNothingForTheNext) {
    auto server = MakeServer();
    {
        // Closes inside the watchword.
        RawClient raw(folder.SocketPath());
        // Half of the four-byte word 63, so the connection ends while the server still waits for
        // the rest.
        raw.Send({0x3F, 0x00});
        raw.Close();
        std::future<bool> accepted =
            std::async(std::launch::async, [&] { return server->WaitForConnection(); });
        EXPECT_THROW(WaitBounded(accepted, cancel), VorelIOException);
        // The server object lives on after the failure; this call ends the dead session so that
        // the next accept starts afresh.
        server->DisconnectFromClient();
    }
    {
        // Closes inside its first object, leaving three bytes buffered.
        RawClient raw(folder.SocketPath());
        raw.Send(Join({Word(63), {0xAA, 0xBB, 0xCC}}));
        raw.Close();
        std::future<bool> accepted =
            std::async(std::launch::async, [&] { return server->WaitForConnection(); });
        ASSERT_TRUE(WaitBounded(accepted, cancel));
        // Three bytes are there and four are wanted, so the read fails at the end of the stream.
        EXPECT_THROW(Read(server->Input(), 4), VorelIOException);
        // The three leftover bytes must go with the session. Kept, they would stand before the
        // next client's watchword, which would then begin with AA BB CC and be refused.
        server->DisconnectFromClient();
    }
    auto client = MakeClient();
    Write(client->Output(), Word(7));
    client->Flush();
    std::future<bool> accepted =
        std::async(std::launch::async, [&] { return server->WaitForConnection(); });
    ASSERT_TRUE(WaitBounded(accepted, cancel));
    EXPECT_EQ(Read(server->Input(), 4), Word(7));
}

TEST_F(NamedPipeIOTest, ReadLongerThanTheBufferWaitsForEveryByte) {
    auto server = MakeServer();
    auto client = ConnectClient(*server);
    Bytes sent(10000);
    // The division term breaks the 256-byte period of i * 7, so a chunk repeated or shifted by 256
    // shows. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in eight bits.
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = std::uint8_t(i * 7 + i / 251);
    std::future<Bytes> received =
        std::async(std::launch::async, [&] { return Read(server->Input(), sent.size()); });
    // Sends 3000, 3000, 3000 and 1000 bytes. After each of the first three the reader must still
    // be waiting; the last completes its 10000, more than twice the 4096 given to the
    // constructors.
    for (std::size_t offset = 0; offset < sent.size(); offset += 3000) {
        const std::size_t size = std::min<std::size_t>(3000, sent.size() - offset);
        client->Output().pack(sent.data() + offset, size);
        client->Flush();
        if (offset + size < sent.size()) {
            // A slow machine cannot make this check fail wrongly: delay only makes the timeout
            // more likely, so at worst an early return goes unnoticed.
            EXPECT_EQ(received.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
                << "the read returned with " << offset + size << " bytes";
        }
    }
    EXPECT_EQ(WaitBounded(received, cancel), sent);
}

TEST_F(NamedPipeIOTest, CommandAvailableCountsBufferedBytes) {
    auto server = MakeServer();
    auto client = ConnectClient(*server);
    // The watchword was consumed by the accept, so it must not count as a waiting command.
    EXPECT_FALSE(server->CommandAvailable());
    Write(client->Output(), Join({Word(1), Word(2)}));
    client->Flush();
    EXPECT_EQ(Read(server->Input(), 4), Word(1));
    EXPECT_TRUE(server->CommandAvailable()) << "four bytes are buffered though the socket is empty";
    EXPECT_EQ(Read(server->Input(), 4), Word(2));
    EXPECT_FALSE(server->CommandAvailable());
}

// The answer must arrive whole although the disconnect follows at once: a megabyte does not
// fit the socket's buffer, so a disconnect that did not drain the output would cut it short.
TEST_F(NamedPipeIOTest, DisconnectDeliversTheQueuedAnswerFirst) {
    auto server = MakeServer();
    auto client = ConnectClient(*server);
    Bytes answer(1 << 20);
    // 253 shares no factor with a power of two, so blocks of such a size that were lost or swapped
    // would not match.
    for (std::size_t i = 0; i < answer.size(); ++i)
        answer[i] = std::uint8_t(i % 253);
    // The reader starts before the server writes, because the answer can only drain while someone
    // takes it. The four extra bytes are for the closing word.
    std::future<Bytes> received =
        std::async(std::launch::async, [&] { return Read(client->Input(), answer.size() + 4); });
    Write(server->Output(), answer);
    Write(server->Output(), Word(0));
    server->Flush();
    server->DisconnectFromClient();
    const Bytes got = WaitBounded(received, cancel);
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), got.begin()));
    EXPECT_EQ(Bytes(got.end() - 4, got.end()), Word(0));
    EXPECT_THROW(Read(client->Input(), 1), VorelIOException) << "the server closed the connection";
}

TEST_F(NamedPipeIOTest, CancelWakesABlockedRead) {
    auto server = MakeServer();
    auto client = ConnectClient(*server);
    // The promise brings the cancel close to the read but cannot show that the read already
    // blocks. Both orders have to end in the same exception.
    std::promise<void> aboutToRead;
    std::future<void> reading = std::async(std::launch::async, [&] {
        std::uint32_t word = 0;
        aboutToRead.set_value();
        server->Input().pack(&word, 4);
    });
    aboutToRead.get_future().wait();
    cancel();
    EXPECT_THROW(WaitBounded(reading, cancel), UserCancelledException);
    // The signal fired once, yet the transport stays cancelled: later reads and flushes throw as
    // well.
    EXPECT_THROW(Read(server->Input(), 4), UserCancelledException);
    EXPECT_THROW(server->Flush(), UserCancelledException);
    EXPECT_THROW(client->Flush(), UserCancelledException) << "the client shares the signal";
    // Waiting for a client reports a cancel by returning false, where reads and flushes throw.
    EXPECT_FALSE(server->WaitForConnection());
}

TEST_F(NamedPipeIOTest, CancelWakesABlockedAccept) {
    auto server = MakeServer();
    std::promise<void> aboutToAccept;
    std::future<bool> accepted = std::async(std::launch::async, [&] {
        aboutToAccept.set_value();
        return server->WaitForConnection();
    });
    aboutToAccept.get_future().wait();
    // Cancels this transport directly instead of firing the shared signal.
    server->Cancel();
    EXPECT_FALSE(WaitBounded(accepted, cancel));
}

TEST_F(NamedPipeIOTest, CancelBetweenSessionsIsNotLost) {
    auto server = MakeServer();
    {
        auto client = ConnectClient(*server);
        server->DisconnectFromClient();
    }
    // Fired while no call is in progress, so the server has to remember it until its next wait.
    cancel();
    // Made after the cancel, this client connects normally. The accept below must still return
    // false, although a connection is there to be taken.
    auto waiting = MakeClient();
    std::future<bool> accepted =
        std::async(std::launch::async, [&] { return server->WaitForConnection(); });
    EXPECT_FALSE(WaitBounded(accepted, cancel));
}

TEST_F(NamedPipeIOTest, SocketPathsUpTo103Bytes) {
    // The path length with an empty instance name. The name is appended to it, so a name of length
    // - fixed characters gives exactly the wanted length: with a fixed part of 40, a name of 63
    // gives 103.
    const std::size_t fixed = folder.SocketPath().size();
    ASSERT_LT(fixed, 100u);
    for (std::size_t length : {std::size_t(103), std::size_t(104)}) {
        SCOPED_TRACE(length);
        const std::wstring name(length - fixed, L'n');
        const bool isAllowed = length <= 103;
        // One check for all three roles: at 103 bytes the action must return, at 104 it must throw
        // ENAMETOOLONG.
        auto expectLength = [isAllowed](auto&& action) {
            try {
                action();
                EXPECT_TRUE(isAllowed);
            } catch (const boost::system::system_error& error) {
                EXPECT_FALSE(isAllowed) << error.what();
                EXPECT_EQ(error.code().value(), ENAMETOOLONG);
            }
        };
        // Declared outside the lambda so that the server still listens during the two checks after
        // it. At 104 bytes it stays null.
        std::unique_ptr<NamedPipeIO> server;
        expectLength([&] { server = MakeServer(name); });
        expectLength([&] { EXPECT_EQ(NamedPipeIO::IsServerRunning(name, folder.WidePath()), true); });
        expectLength([&] { MakeClient(name); });
    }
}

// The longest name AppPaths takes does not fit beside the private folder under a deep TMPDIR: every
// role refuses it with the limit and the longest name that fits, and that name works.
TEST_F(NamedPipeIOTest, LongestInstanceNameGetsAClearErrorWhereItCannotFit) {
    // With XDG_RUNTIME_DIR unset, the private folder is made below TMPDIR, which points into the
    // test's own folder.
    const KorvaneTest::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    const KorvaneTest::ScopedEnvironmentVariable temporary("TMPDIR", folder.Path());
    const std::string privateFolder =
        folder.Path() + "/Tembrook-" + std::to_string(::geteuid()) + "/Korvane";
    // What remains of 103 bytes after the folder, one slash and the 25 characters of
    // KorvaneClientToServerPipe. A private folder of 50 characters would leave 103 - 76 = 27 for
    // the name.
    const std::size_t fitting = 103 - (privateFolder.size() + 1 + 25);
    // Makes sure that 64 characters really are too many here. It also catches a folder longer than
    // 77 characters, where the unsigned subtraction would wrap to a huge number.
    ASSERT_LT(fitting, 64u);

    const std::wstring longest(64, L'k');
    // The name itself is acceptable, so the refusals below are about the length of the path and
    // not the form of the name.
    EXPECT_NO_THROW(AppPaths{longest});
    auto expectRefused = [&](auto&& action) {
        try {
            action();
            ADD_FAILURE() << "a socket path longer than 103 bytes was taken";
        } catch (const boost::system::system_error& error) {
            EXPECT_EQ(error.code().value(), ENAMETOOLONG);
            const std::string message = error.what();
            EXPECT_NE(message.find("more than the 103"), std::string::npos) << message;
            EXPECT_NE(message.find("at most " + std::to_string(fitting) + " characters"),
                      std::string::npos)
                << message;
        }
    };
    expectRefused([&] { NamedPipeIO(true, cancel, longest, std::nullopt, 4096); });
    expectRefused([&] { NamedPipeIO(false, cancel, longest, std::nullopt, 4096); });
    expectRefused([&] { NamedPipeIO::IsServerRunning(longest, std::nullopt); });
    // is_empty throws for a missing folder, so the folder itself must exist by now, with nothing
    // in it.
    EXPECT_TRUE(std::filesystem::is_empty(privateFolder)) << "nothing is made for a refused name";

    const std::wstring fits(fitting, L'k');
    // One name of exactly the reported length has to work, which shows that the number in the
    // message is neither too large nor merely a guess.
    NamedPipeIO server(true, cancel, fits, std::nullopt, 4096);
    EXPECT_TRUE(NamedPipeIO::IsServerRunning(fits, std::nullopt));
}

TEST_F(NamedPipeIOTest, StaleSocketFileIsReplaced) {
    {
        // A renderer that died leaves its bound socket file behind.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy writes no terminator. The zeroed structure and the limit of one byte less than the
        // array provide it.
        folder.SocketPath().copy(address.sun_path, sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
    }
    // The file exists but nobody listens behind it, so its presence alone must not count as a
    // running server.
    EXPECT_FALSE(NamedPipeIO::IsServerRunning(L"", folder.WidePath()));
    auto server = MakeServer();
    auto client = ConnectClient(*server);
}

TEST_F(NamedPipeIOTest, LiveServerSocketIsKept) {
    auto first = MakeServer();
    try {
        // The constructor probes the path, finds a listener and throws, so no second transport
        // comes into being.
        MakeServer();
        FAIL() << "a second server took over a live server's socket";
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code().value(), EADDRINUSE);
    }
    // The refused probe reaches the first server as a client that left before its watchword.
    std::future<bool> probe =
        std::async(std::launch::async, [&] { return first->WaitForConnection(); });
    EXPECT_THROW(WaitBounded(probe, cancel), VorelIOException);
    // The probe's connection stood in the queue ahead of any real client, so it has to be accepted
    // and dropped before the next one can be served.
    first->DisconnectFromClient();
    auto client = ConnectClient(*first);
}

TEST_F(NamedPipeIOTest, ServerRemovesOnlyItsOwnSocketFile) {
    auto first = MakeServer();
    struct stat status {};
    ASSERT_EQ(::lstat(folder.SocketPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // Only the owner may read or write the socket; group and others get no access.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Removing the file by hand frees the path while the first server is still alive, so a second
    // one can bind there.
    ASSERT_EQ(::unlink(folder.SocketPath().c_str()), 0);
    auto second = MakeServer();
    // The path now names the second server's socket. Deleting by name alone would remove it and
    // make that server unreachable.
    first.reset();
    EXPECT_TRUE(NamedPipeIO::IsServerRunning(L"", folder.WidePath()));
    second.reset();
    // The second server does remove its file, since that is the one it bound.
    EXPECT_NE(::lstat(folder.SocketPath().c_str(), &status), 0);
}

TEST_F(NamedPipeIOTest, ClientRetriesUntilAServerListens) {
    std::future<std::unique_ptr<NamedPipeIO>> connecting =
        std::async(std::launch::async, [&] { return MakeClient(); });
    // No server exists during these 450 ms, so the client's constructor must outlast failed
    // attempts to connect without throwing.
    ASSERT_EQ(connecting.wait_for(std::chrono::milliseconds(450)), std::future_status::timeout)
        << "the client gave up before a server listened";
    auto server = MakeServer();
    // The connected client is moved out of the future, so it is used and destroyed on the test's
    // thread.
    auto client = WaitBounded(connecting, cancel);
    client->Flush();
    std::future<bool> accepted =
        std::async(std::launch::async, [&] { return server->WaitForConnection(); });
    EXPECT_TRUE(WaitBounded(accepted, cancel));
}

TEST_F(NamedPipeIOTest, CancelEndsTheClientsRetries) {
    std::future<std::unique_ptr<NamedPipeIO>> connecting =
        std::async(std::launch::async, [&] { return MakeClient(); });
    // The signal is an event, not a level: fired before the client listens to it, it would be
    // lost whatever the transport does, so wait until the client's output has connected a slot.
    const auto deadline = std::chrono::steady_clock::now() + TestTimeLimit;
    while (cancel.num_slots() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // The loop above also ends at its deadline, so this tells a listening client from one that
    // never got that far.
    ASSERT_GT(cancel.num_slots(), 0u) << "the client never listened to the cancel";
    // A wait of zero only polls: the client must still be trying, or the exception below could
    // have come from something other than the cancel.
    ASSERT_EQ(connecting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the client gave up before the cancel";
    cancel();
    EXPECT_THROW(WaitBounded(connecting, cancel), UserCancelledException);
}

// The socket lives in the user's private temporary folder unless a folder is given.
TEST_F(NamedPipeIOTest, DefaultFolderIsTheUsersPrivateTemporaryFolder) {
    const KorvaneTest::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    const KorvaneTest::ScopedEnvironmentVariable temporary("TMPDIR", folder.Path());

    NamedPipeIO server(true, cancel, L"preview", std::nullopt, 4096);
    const std::string privateFolder =
        folder.Path() + "/Tembrook-" + std::to_string(::geteuid()) + "/Korvane";
    struct stat status {};
    ASSERT_EQ(::stat(privateFolder.c_str(), &status), 0);
    // Only the user may enter or list the folder.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // The instance name follows the fixed file name directly, without a separator.
    ASSERT_EQ(::lstat((privateFolder + "/KorvaneClientToServerPipepreview").c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_TRUE(NamedPipeIO::IsServerRunning(L"preview", std::nullopt));
}

TEST_F(NamedPipeIOTest, InstanceNamesThatLeaveTheFolderAreRefused) {
    // Covers a climb out of the folder, a subfolder, the bare parent and a space, the last of
    // which would not leave the folder but is refused too.
    for (const std::wstring name : {L"../elsewhere", L"a/b", L"..", L"x y"}) {
        // Narrowing character by character is enough because these names are plain ASCII.
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        // An unacceptable name gives invalid_argument, unlike a path that is too long, which gives
        // a system_error. Server, client and query must agree on it.
        EXPECT_THROW(MakeServer(name), std::invalid_argument);
        EXPECT_THROW(MakeClient(name), std::invalid_argument);
        EXPECT_THROW(NamedPipeIO::IsServerRunning(name, folder.WidePath()), std::invalid_argument);
    }
    // The refusal has to come before any file or subfolder is made.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST_F(NamedPipeIOTest, IsServerRunningNeedsAListener) {
    EXPECT_FALSE(NamedPipeIO::IsServerRunning(L"", folder.WidePath()));
    // The temporary stream closes at the end of the statement, leaving an ordinary file where the
    // socket belongs.
    std::ofstream(folder.SocketPath()) << "not a socket";
    EXPECT_FALSE(NamedPipeIO::IsServerRunning(L"", folder.WidePath()));
    // The plain file must not keep the server from taking the path.
    auto server = MakeServer();
    EXPECT_TRUE(NamedPipeIO::IsServerRunning(L"", folder.WidePath()));
    server.reset();
    // Once its server is destroyed, the path must read as not running again.
    EXPECT_FALSE(NamedPipeIO::IsServerRunning(L"", folder.WidePath()));
}

} // namespace
