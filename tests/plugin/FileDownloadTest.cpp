/*
 * Exercises the three steps of a download: fetching over HTTP from a local server, writing the
 * bytes to disk, and turning an exception into a Ruby error class and message. The loader answers
 * a failure or a cancel with an empty result, whereas the file writer throws and must leave the
 * old target untouched. Get blocks the test's thread while the server's handler works, so the
 * transfer tests order the two sides with Event.
 */
#include "plugin/FileDownload.h"
#include "plugin/WebFileLoader.h"

#include "../core/TemporaryFolder.h"
#include "LocalHttpServer.h"
#include "interface/StreamErrors.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using KorvaneRubyExtension::WriteFileReplacing;
using Vorel::WebFileLoader;
namespace fs = std::filesystem;

// Since 7 and 256 share no factor, all 256 byte values occur before the pattern repeats, zero and
// those above 127 included. Index 37, for example, gives 259 % 256 = 3. A lost or shifted stretch
// therefore shows up in a comparison.
std::string Bytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i * 7 % 256);
    return bytes;
}

std::string AsString(const std::vector<char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Set once, waited for by another thread; the wait has a bound only so a broken test ends.
class Event {
public:
    // The flag stays set, so a Wait that starts after Set returns at once.
    void Set() {
        std::lock_guard<std::mutex> lock(mutex_);
        isSet_ = true;
        changed_.notify_all();
    }
    // False means the time ran out without a Set.
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [this] { return isSet_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool isSet_ = false;
};

TEST(WebFileLoader, DeliversTheBodyWithRisingProgress) {
    const std::string body = Bytes(4000);
    Event sawQuarter;
    LocalHttpServer server([&](LocalHttpServer::Connection& connection, const std::string&) {
        connection.Send(HttpHead("HTTP/1.1 200 OK", 4000) + body.substr(0, 1000));
        // Holds back the other 3000 bytes until the client has reported 1000 / 4000 = 25 percent.
        // Otherwise the whole body could arrive at once and the first report might already be
        // higher.
        sawQuarter.Wait();
        connection.Send(body.substr(1000));
    });
    std::vector<int> progress;
    WebFileLoader loader(server.URL("/file.bin"));
    const std::vector<char> bytes = loader.Get([&](int percent) {
        progress.push_back(percent);
        if (percent >= 25)
            sawQuarter.Set();
    });
    EXPECT_EQ(AsString(bytes), body);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 25);
    EXPECT_EQ(progress.back(), 100);
    // Equal neighbours pass too, so the same percentage may be reported twice.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(WebFileLoader, NoProgressWithoutAnAnnouncedLength) {
    LocalHttpServer server([](LocalHttpServer::Connection& connection, const std::string&) {
        connection.Send(HttpHead("HTTP/1.1 200 OK", -1) + "hello world");
    });
    // Without a total there is nothing to take a percentage of, so the callback must stay unused.
    int calls = 0;
    WebFileLoader loader(server.URL("/"));
    EXPECT_EQ(AsString(loader.Get([&](int) { ++calls; })), "hello world");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(AsString(loader.Get()), "hello world") << "a loader may fetch again";
}

TEST(WebFileLoader, EveryFailureIsAnEmptyResult) {
    // Only the header claims this size; two bytes follow it, so the test never sends a large body.
    const std::string over = std::to_string(WebFileLoader::MaxBodyBytes + 1);
    const struct {
        const char* name;
        std::string response;
        std::string path;
    } cases[] = {
        {"404", HttpHead("HTTP/1.1 404 Not Found", 9) + "not found", "/"},
        {"empty body", HttpHead("HTTP/1.1 200 OK", 0), "/"},
        {"announced body over the limit",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + over + "\r\n\r\nxx", "/"},
        {"redirect to a file",
         HttpHead("HTTP/1.1 302 Found", 0, "Location: file:///etc/hostname\r\n"), "/"},
        {"not printable ASCII", HttpHead("HTTP/1.1 200 OK", 2) + "ok", "/caf\xc3\xa9"},
        {"a blank in the URL", HttpHead("HTTP/1.1 200 OK", 2) + "ok", "/a b"},
    };
    // For the last two cases the server would answer with a good body, so an empty result there
    // has to come from the URL. The 404 case carries a body as well, which must not be passed off
    // as the file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server([&](LocalHttpServer::Connection& connection, const std::string&) {
            connection.Send(c.response);
        });
        EXPECT_TRUE(WebFileLoader(server.URL(c.path)).Get().empty());
    }
    // This file exists on many Linux systems, so a loader that followed file URLs would return its
    // contents. The redirect case above covers the same rule by the indirect way.
    EXPECT_TRUE(WebFileLoader("file:///etc/hostname").Get().empty());
    EXPECT_TRUE(WebFileLoader("").Get().empty());
}

// The server holds the rest of the body until the client goes; only the cancel can end Get.
TEST(WebFileLoader, CancelDuringTheTransferEndsGetEmpty) {
    // Both events are declared before the server whose handler uses them, so they are destroyed
    // after it.
    Event requested;
    Event clientClosed;
    LocalHttpServer server([&](LocalHttpServer::Connection& connection, const std::string&) {
        // Only 100 of the announced 1000 bytes are sent, so Get cannot finish by itself.
        connection.Send(HttpHead("HTTP/1.1 200 OK", 1000) + Bytes(100));
        requested.Set();
        if (connection.WaitForClientClose())
            clientClosed.Set();
    });
    WebFileLoader loader(server.URL("/"));
    // Get occupies the test's own thread, so the cancel has to come from another one.
    std::thread canceller([&] {
        requested.Wait();
        loader.Cancel();
    });
    EXPECT_TRUE(loader.Get().empty());
    canceller.join();
    EXPECT_TRUE(clientClosed.Wait()) << "the connection is closed";
}

TEST(WebFileLoader, CancelBeforeGetIsKeptForIt) {
    LocalHttpServer server([](LocalHttpServer::Connection& connection, const std::string&) {
        connection.Send(HttpHead("HTTP/1.1 200 OK", 2) + "ok");
    });
    WebFileLoader loader(server.URL("/"));
    loader.Cancel();
    EXPECT_TRUE(loader.Get().empty());
    EXPECT_EQ(AsString(loader.Get()), "ok") << "the cancel held for one Get only";
}

class WriteFileReplacingTest : public ::testing::Test {
protected:
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Nothing but the named files: no temporary file is left behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to compare with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay ahead of folder_, which is initialised from it.
    KorvaneTest::TemporaryFolder temporary_{"korvane-download"};
    const fs::path folder_ = temporary_.Path();
};

TEST_F(WriteFileReplacingTest, WritesExactlyTheBytesAndReplacesAnOldFile) {
    const fs::path target = folder_ / "model.skp";
    // The unnamed stream is destroyed at the end of the statement, so the old file is flushed and
    // closed before it is replaced.
    std::ofstream(target) << "an older and longer file than the new one";
    const std::string bytes = Bytes(300);
    WriteFileReplacing(target.string(), std::vector<char>(bytes.begin(), bytes.end()));
    EXPECT_EQ(Read(target), bytes);
    EXPECT_EQ(Names(), std::vector<std::string>{"model.skp"});

    // The mask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // A mask of 022 gives 0644, as for an ordinarily created file. A temporary file made by
    // mkstemp would start at 0600, and that narrower mode must not end up on the target.
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

TEST_F(WriteFileReplacingTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
    const fs::path target = folder_ / "kept.txt";
    std::ofstream(target) << "kept";
    fs::create_directory(folder_ / "a folder");
    const std::vector<char> bytes(100, 'x');

    // The first path has no parent folder to write into; the second would need a file to take the
    // place of a folder.
    EXPECT_THROW(WriteFileReplacing((folder_ / "missing" / "file").string(), bytes),
                 std::system_error);
    EXPECT_THROW(WriteFileReplacing((folder_ / "a folder").string(), bytes), std::system_error);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a folder", "kept.txt"}));

    // A file size limit makes the write fail part-way, as a full disk would.
    struct sigaction ignore {};
    struct sigaction previous {};
    // By default SIGXFSZ ends the process; when it is ignored, the write fails with an error the
    // code can report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without privileges. Of the 100
    // bytes at most 10 fit.
    small.rlim_cur = 10;
    ::setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(WriteFileReplacing(target.string(), bytes),
                 KorvaneRubyExtension::FileWritingException);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    // Checked after the limit and the signal action are restored, since both apply to the whole
    // process.
    EXPECT_EQ(Read(target), "kept");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a folder", "kept.txt"}));
}

TEST_F(WriteFileReplacingTest, AReadOnlyFolderIsReported) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere";
    const fs::path target = folder_ / "kept.txt";
    std::ofstream(target) << "kept";
    // Without write permission no entry can be added to or renamed in the folder, though kept.txt
    // itself stays writable. The expected exception thus shows that the target is not simply
    // overwritten in place.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(WriteFileReplacing(target.string(), std::vector<char>(10, 'x')),
                 std::system_error);
    // Restored so that the folder's contents can be removed again.
    fs::permissions(folder_, fs::perms::owner_all);
    EXPECT_EQ(Read(target), "kept");
}

TEST(DownloadFailure, EachFailureHasItsClassAndMessage) {
    using namespace KorvaneRubyExtension;
    // Shared start of the disk messages. Most cases add a type name, a closing bracket with a
    // colon, and the exception's own text.
    const std::string disk = "Could not save file to disk (";
    const struct {
        // An exception_ptr can hold anything thrown, even the int 42 below, which has no what()
        // and so yields no text of its own.
        std::exception_ptr error;
        const char* className;
        std::string message;
    } cases[] = {
        {std::make_exception_ptr(Vorel::UserCancelledException()), "KVUserCancelledException",
         "User cancelled download of proxy"},
        {std::make_exception_ptr(ProgressDialogException()), "KVIOError",
         "Could not display progress dialog (KorvaneRubyExtension::ProgressDialogException): "
         "Failed to create progress dialog"},
        {std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "open x")),
         "KVFileAccessError",
         disk + "boost::system::system_error):open x: No such file or directory"},
        {std::make_exception_ptr(DownloadException()), "KVFileAccessError",
         disk + "DownloadException)"},
        {std::make_exception_ptr(FileWritingException()), "KVFileAccessError",
         disk + "FileWritingException):FileWritingException"},
        {std::make_exception_ptr(std::runtime_error("odd")), "KVFileAccessError",
         disk + "std::exception):odd"},
        {std::make_exception_ptr(42), "KVUnknownException", disk + "unknown exception)"},
    };
    for (const auto& c : cases) {
        const RubyError error = DownloadFailure(c.error);
        EXPECT_EQ(error.className(), c.className) << c.message;
        // The message is a std::string, so this compares the characters and not two pointers.
        EXPECT_EQ(error.what(), c.message);
    }
}

} // namespace
