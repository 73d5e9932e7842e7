/*
 * Checks that a server and a client on a Unix domain socket deal only with a peer or socket file
 * of the expected user. The first two tests call the credential checks directly, on a socket pair
 * and on paths in a temporary folder. The last two run NamedPipeIO against another user, so they
 * need root and are skipped otherwise. Calls that may block run in a second thread or a child
 * process, so that the test can stop waiting, cancel or kill, and still finish.
 */
#include "interface/PeerCredentials.h"

#include "SocketTestSupport.h"
#include "interface/NamedPipeIO.h"
#include "interface/StreamErrors.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace {

using namespace Vorel;
using namespace Vorel::Testing;

constexpr uid_t OtherUid = 65534; // nobody

// If socketpair fails, both ends keep the value -1, which the ASSERT_GE in the test catches before
// the descriptors are used.
struct SocketPair {
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends); }
    ~SocketPair() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int ends[2] = {-1, -1};
};

TEST(PeerCredentials, PeerUserComesFromTheKernel) {
    SocketPair pair;
    ASSERT_GE(pair.ends[0], 0);
    // This process made both ends, so the user recorded for the peer is its own effective user,
    // and the next uid up must be refused.
    EXPECT_TRUE(IsPeerOfUser(pair.ends[0], ::geteuid()));
    EXPECT_FALSE(IsPeerOfUser(pair.ends[0], ::geteuid() + 1));
    EXPECT_FALSE(IsPeerOfUser(-1, ::geteuid())) << "unreadable credentials refuse the peer";
}

TEST(PeerCredentials, SocketFileMustBeTheUsersOwnSocket) {
    TempFolder folder;
    CancelSignal cancel;
    // Constructing the server is enough to create the socket file; no connection is needed. The
    // object must stay alive while the cases below look at the path.
    NamedPipeIO server(true, cancel, L"", folder.WidePath(), 4096);
    const std::string socketPath = folder.SocketPath();
    const std::string regularPath = folder.Path() + "/regular";
    const std::string linkPath = folder.Path() + "/link";
    std::ofstream(regularPath) << "x";
    // The link leads to a socket that would itself pass, so a check that followed links would
    // wrongly accept this case.
    ASSERT_EQ(::symlink(socketPath.c_str(), linkPath.c_str()), 0);

    struct Case { const char* name; std::string path; uid_t uid; bool isAccepted; };
    const Case cases[] = {{"own socket", socketPath, ::geteuid(), true},
                          {"someone else's socket", socketPath, ::geteuid() + 1, false},
                          {"regular file", regularPath, ::geteuid(), false},
                          {"link to the socket", linkPath, ::geteuid(), false},
                          {"missing", folder.Path() + "/missing", ::geteuid(), false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsSocketFileOfUser(c.path, c.uid), c.isAccepted) << c.name;
}

// Waits for one byte on a descriptor, at most the tests' time limit.
bool ReadyWithin(int descriptor) {
    pollfd poller{descriptor, POLLIN, 0};
    // poll returns 1 when the descriptor has an event, 0 on timeout and -1 on error, so both of
    // the latter count as not ready.
    return ::poll(&poller, 1, int(std::chrono::milliseconds(TestTimeLimit).count())) == 1;
}

// A child process of another user connects to the server and sends a good watchword; it reports
// on the pipe once it is connected and exits with 0 when the server closed it without a word.
pid_t StartForeignClient(const std::string& socketPath, int reportDescriptor) {
    // The parent returns at once with the child's id. The child never returns from this function:
    // its paths end in _exit, so destructors of the copied test objects and exit handlers do not
    // run a second time. Exit codes 2 to 6 tell which step went wrong.
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // The group has to change first, because after setuid the process no longer has the right to
    // change it.
    if (::setgid(OtherUid) != 0 || ::setuid(OtherUid) != 0)
        ::_exit(2);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminator. The address starts zeroed and one byte is held back, so the path
    // still ends in a zero.
    socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        ::_exit(3);
    const std::int32_t words[2] = {63, 99};
    // MSG_NOSIGNAL turns a closed connection into an error return and exit code 4, instead of a
    // signal that would end the child without a code.
    if (::send(descriptor, words, sizeof words, MSG_NOSIGNAL) != sizeof words)
        ::_exit(4);
    const char connected = 1;
    if (::write(reportDescriptor, &connected, 1) != 1)
        ::_exit(5);
    char byte = 0;
    // Closed with our bytes unread, the connection ends in a reset rather than a plain end.
    ::_exit(::recv(descriptor, &byte, 1, 0) <= 0 ? 0 : 6);
}

int WaitForExit(pid_t child) {
    // A process descriptor becomes readable when the process ends.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    const bool isEnded = exited >= 0 && ReadyWithin(exited);
    if (exited >= 0)
        ::close(exited);
    // A child that outlives the time limit, or that could not be watched, is killed here;
    // otherwise the waitpid below could block for good. The waitpid is needed in either case to
    // reap the child.
    if (!isEnded)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // -1 stands for a child that had to be killed or was ended by a signal, so it cannot be
    // mistaken for one of the child's own exit codes.
    return isEnded && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PeerCredentials, ServerRefusesAPeerOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    TempFolder folder;
    CancelSignal cancel;
    NamedPipeIO server(true, cancel, L"", folder.WidePath(), 4096);
    // Open the way so that only the uid check stands between the other user and the server.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.SocketPath().c_str(), 0666), 0);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = StartForeignClient(folder.SocketPath(), report[1]);
    ::close(report[1]);
    // The foreign client goes first so that its connection is queued ahead of our own, and
    // WaitForConnection has to get past it to reach a good one.
    const bool isConnected = ReadyWithin(report[0]);
    ::close(report[0]);
    if (!isConnected) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "the other user's client did not connect";
    }

    // This client connects, writes and flushes before the server starts to accept, so none of
    // these steps may wait for an answer from the server.
    NamedPipeIO client(false, cancel, L"", folder.WidePath(), 4096);
    const std::int32_t word = 7;
    client.Output().pack(&word, sizeof word);
    client.Flush();
    std::future<bool> accepted =
        std::async(std::launch::async, [&] { return server.WaitForConnection(); });
    EXPECT_TRUE(WaitBounded(accepted, cancel));
    std::future<std::int32_t> received = std::async(std::launch::async, [&] {
        std::int32_t value = 0;
        server.Input().pack(&value, sizeof value);
        return value;
    });
    EXPECT_EQ(WaitBounded(received, cancel), 7) << "the first session is our own client's";
    EXPECT_EQ(WaitForExit(child), 0) << "the other user's connection was closed unread";
}

TEST(PeerCredentials, ClientWaitsForASocketOfItsOwnUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the socket file to another user";
    TempFolder folder;
    CancelSignal serverCancel;
    NamedPipeIO server(true, serverCancel, L"", folder.WidePath(), 4096);
    ASSERT_EQ(::chown(folder.SocketPath().c_str(), OtherUid, OtherUid), 0);

    // The client has its own signal, so cancelling it leaves the server alone.
    CancelSignal clientCancel;
    std::future<void> connecting = std::async(std::launch::async, [&] {
        NamedPipeIO client(false, clientCancel, L"", folder.WidePath(), 4096);
    });
    // An EXPECT lets the test run on to the cancel below. A return here would block in the
    // future's destructor, which waits for the thread still inside the constructor.
    EXPECT_EQ(connecting.wait_for(std::chrono::milliseconds(450)), std::future_status::timeout)
        << "connected to a socket of another user";
    clientCancel();
    EXPECT_THROW(WaitBounded(connecting, clientCancel), UserCancelledException);
}

} // namespace
