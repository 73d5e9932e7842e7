/*
 * Downloads from small local servers through AsyncURLFetcher and checks which callbacks arrive, in
 * what order, on which thread and with what data. A test scripts the server's side in a handler,
 * hands the fetcher callbacks that feed a Recorder, waits for the outcome and compares the
 * recorded events. Where timing matters, a Latch makes the handler, the callbacks and the test
 * thread wait for one another. Callbacks and handlers capture local objects by reference, so
 * recorders, latches and servers are declared ahead of the fetcher that uses them and outlive it.
 */
#include "core/AsyncURLFetcher.h"

#include "LocalHttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vorel::AsyncURLFetcher;
using Vorel::URLFetchLimits;
using Vorel::URLResponseHeaders;
using namespace std::chrono_literals;

// Every wait in these tests is bounded; a download that never ends fails the test instead.
constexpr auto OutcomeWait = 5s;

// A one-way switch between threads. Once set it stays set, so a Set that comes before the Wait is
// not lost and later waits return at once.
class Latch {
public:
    void Set() {
        std::lock_guard<std::mutex> lock(mutex_);
        isSet_ = true;
        // Notifies under the lock, so a woken waiter cannot return, and perhaps destroy the latch,
        // while changed_ is still in use.
        changed_.notify_all();
    }
    // Returns false when the time runs out. The predicate is checked before sleeping and after
    // each wake-up, which covers an early Set and spurious wake-ups.
    bool Wait(std::chrono::milliseconds timeout = OutcomeWait) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return isSet_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool isSet_ = false;
};

// Collects every callback of one download, with the thread it ran on.
class Recorder {
public:
    // The callbacks made here and below hold a plain pointer to this recorder, which must outlive
    // the download. The body is kept as a string so that tests can compare it with literals.
    AsyncURLFetcher::DidFinish Finish() {
        return [this](std::vector<std::uint8_t> data) {
            std::lock_guard<std::mutex> lock(mutex_);
            data_.assign(data.begin(), data.end());
            AddLocked("finish");
        };
    }
    // Keeps the latest headers; a second delivery would overwrite them but still show up as
    // another event.
    AsyncURLFetcher::OnHeaders Headers() {
        return [this](const URLResponseHeaders& headers) {
            std::lock_guard<std::mutex> lock(mutex_);
            headers_ = headers;
            AddLocked("headers");
        };
    }
    AsyncURLFetcher::OnError Error() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            AddLocked("error");
        };
    }
    // Keeps the percentages apart from the event names, so the order and the values can be checked
    // separately.
    AsyncURLFetcher::OnDataReceived Progress() {
        return [this](float percent) {
            std::lock_guard<std::mutex> lock(mutex_);
            progress_.push_back(percent);
            AddLocked("progress");
        };
    }

    // Ends on finish or error; headers and progress wake the wait but do not end it. Returns false
    // after OutcomeWait.
    bool WaitForOutcome() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, OutcomeWait, [this] { return hasOutcome_; });
    }
    // This and the other readers return copies made under the lock, so a test can look while
    // callbacks are still arriving.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    int Count(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::count(events_.begin(), events_.end(), event));
    }
    std::vector<float> ProgressValues() {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }
    std::string Data() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    URLResponseHeaders ReceivedHeaders() {
        std::lock_guard<std::mutex> lock(mutex_);
        return headers_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    // The caller must hold mutex_. Events and threads grow together, so entry i of one belongs to
    // entry i of the other.
    void AddLocked(const std::string& event) {
        events_.push_back(event);
        threads_.push_back(std::this_thread::get_id());
        if (event == "finish" || event == "error")
            hasOutcome_ = true;
        // Comes after the caller has stored its data, so a waiter that sees the outcome also sees
        // the body.
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<std::thread::id> threads_;
    std::vector<float> progress_;
    std::string data_;
    URLResponseHeaders headers_;
    bool hasOutcome_ = false;
};

// Short enough for both timeouts to strike within the 5 seconds of OutcomeWait. The 1000-byte cap
// is the one that the cases with 1000 and 1001 bytes are built around.
URLFetchLimits TestLimits() {
    URLFetchLimits limits;
    limits.connectTimeout = 2s;
    limits.stallTimeout = 1s;
    limits.maxBodyBytes = 1000;
    return limits;
}

// Starts a download with all four callbacks recorded. The result is null when the URL is refused;
// otherwise the caller owns the download.
std::unique_ptr<AsyncURLFetcher> Fetch(const std::string& url, Recorder& recorder,
                                       const URLFetchLimits& limits = TestLimits()) {
    return AsyncURLFetcher::initWithURL(url, recorder.Finish(), recorder.Headers(),
                                        recorder.Error(), recorder.Progress(), limits);
}

// Repeats a to z, so lost or swapped parts show up. In a body of 1024 bytes the second half starts
// at index 512, and 512 % 26 = 18 gives 's' where the first half has 'a'.
std::string Bytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

TEST(AsyncURLFetcher, DeliversHeadersProgressAndBody) {
    const std::string body = Bytes(1024);
    // Set by the progress callback and awaited by the server, so the two halves cannot merge into
    // a single report of 100 %.
    Latch sawHalf;
    LocalHttpServer server([&](LocalHttpServer::Connection& connection, const std::string&) {
        connection.Send(
            HttpHead("HTTP/1.1 200 OK", 1024, "X-Korvane: a\r\nx-korvane: b\r\n folded: line\r\n") +
            body.substr(0, 512));
        // The second half waits until the first was reported, so 50 % is seen on its own.
        sawHalf.Wait();
        connection.Send(body.substr(512));
    });
    Recorder recorder;
    URLFetchLimits limits = TestLimits();
    // The body has 1024 bytes and would exceed the usual cap of 1000.
    limits.maxBodyBytes = 4096;
    auto fetcher = AsyncURLFetcher::initWithURL(
        server.URL("/image.png"), recorder.Finish(), recorder.Headers(), recorder.Error(),
        [&](float percent) {
            // Records first and signals second, so the 50 % is stored before the other half is
            // sent.
            recorder.Progress()(percent);
            sawHalf.Set();
        },
        limits);
    ASSERT_NE(fetcher, nullptr);
    ASSERT_TRUE(recorder.WaitForOutcome());

    EXPECT_EQ(recorder.Events(),
              (std::vector<std::string>{"headers", "progress", "progress", "finish"}));
    // 512 of 1024 bytes is 50 %, and the rest makes it 100 %.
    EXPECT_EQ(recorder.ProgressValues(), (std::vector<float>{50.0f, 100.0f}));
    EXPECT_EQ(recorder.Data(), body);
    const URLResponseHeaders headers = recorder.ReceivedHeaders();
    ASSERT_EQ(headers.count("content-length"), 1u);
    EXPECT_EQ(headers.at("content-length"), "1024");
    // Sent as X-Korvane and x-korvane but found as X-KORVANE: names match without regard to case.
    ASSERT_EQ(headers.count("X-KORVANE"), 1u);
    // The two lines with the same name are joined with a comma. The indented line after them
    // neither extends the value nor becomes a header named "folded".
    EXPECT_EQ(headers.at("X-KORVANE"), "a, b");
    EXPECT_EQ(headers.count("folded"), 0u);
    // Once a download has started, its callbacks run away from the thread that started it.
    for (std::thread::id thread : recorder.Threads())
        EXPECT_NE(thread, std::this_thread::get_id());
}

// Without an announced length there is no total to take a percentage of, so no progress may be
// reported.
TEST(AsyncURLFetcher, BodyOfUnknownLengthHasNoProgress) {
    struct Case {
        const char* name;
        std::string response;
    };
    // These responses carry the same 11 bytes in different framing. The chunked one sends 5 and 6
    // bytes, then a closing chunk of size 0 followed by a trailer.
    const Case cases[] = {
        {"ended by close", HttpHead("HTTP/1.1 200 OK", -1) + "hello world"},
        {"chunked", HttpHead("HTTP/1.1 200 OK", -1, "Transfer-Encoding: chunked\r\n") +
                        "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\nhello world"},
        {"lower-case status line", "http/1.1 200 OK\r\nConnection: close\r\n\r\nhello world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server([&](LocalHttpServer::Connection& connection, const std::string&) {
            connection.Send(c.response);
        });
        Recorder recorder;
        auto fetcher = Fetch(server.URL("/"), recorder);
        ASSERT_NE(fetcher, nullptr);
        ASSERT_TRUE(recorder.WaitForOutcome());
        EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"headers", "finish"}));
        EXPECT_EQ(recorder.Data(), "hello world");
        // A trailer arrives after the headers were delivered and must not be added to them.
        EXPECT_EQ(recorder.ReceivedHeaders().count("X-Trailer"), 0u);
    }
}

// The 302 has headers and a body of its own, and neither may reach the callbacks. One headers
// event and one progress event, for the 4 bytes of "done", belong to the final response.
TEST(AsyncURLFetcher, RedirectDeliversOnlyTheFinalResponse) {
    LocalHttpServer server([](LocalHttpServer::Connection& connection, const std::string& path) {
        if (path == "/old")
            connection.Send(HttpHead("HTTP/1.1 302 Found", 5, "Location: /new\r\n") + "moved");
        else
            connection.Send(HttpHead("HTTP/1.1 200 OK", 4, "X-Final: yes\r\n") + "done");
    });
    Recorder recorder;
    auto fetcher = Fetch(server.URL("/old"), recorder);
    ASSERT_NE(fetcher, nullptr);
    ASSERT_TRUE(recorder.WaitForOutcome());
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"headers", "progress", "finish"}));
    EXPECT_EQ(recorder.Data(), "done");
    EXPECT_EQ(recorder.ReceivedHeaders().count("X-Final"), 1u);
    EXPECT_EQ(recorder.ReceivedHeaders().count("Location"), 0u);
}

// Runs one table of responses through the same checks: exactly one finish or one error, and
// nothing after it. Neighbouring rows mark the limits, such as status 399 against 400 and 1000
// bytes against 1001.
TEST(AsyncURLFetcher, OutcomeOfEachResponse) {
    // The process id in the name keeps test runs going on at the same time apart.
    const std::string secretPath =
        ::testing::TempDir() + "korvane_fetch_secret_" + std::to_string(::getpid());
    // The file really exists, so a fetcher that followed the redirect to it would finish with data
    // and fail the row.
    std::ofstream(secretPath) << "secret";
    struct Case {
        const char* name;
        std::string response; // empty: send nothing and hold the connection
        bool isFinished;
        // Keeps the connection open until the client lets go, so that the stall timeout ends the
        // download and not a close by the server.
        bool isHeld = false;
    };
    const Case cases[] = {
        {"404", HttpHead("HTTP/1.1 404 Not Found", 9) + "not found", false},
        {"500", HttpHead("HTTP/1.1 500 Internal Server Error", 0), false},
        {"400 is the first refused status", HttpHead("HTTP/1.1 400 Bad Request", 0), false},
        {"399 is still accepted", HttpHead("HTTP/1.1 399 Odd", 2) + "ok", true},
        {"300 without a Location is a response", HttpHead("HTTP/1.1 300 Choices", 2) + "ok", true},
        {"redirect to a local file",
         HttpHead("HTTP/1.1 302 Found", 0, "Location: file://" + secretPath + "\r\n"), false},
        {"redirect to ftp", HttpHead("HTTP/1.1 301 Moved", 0, "Location: ftp://127.0.0.1/\r\n"),
         false},
        {"redirect loop", HttpHead("HTTP/1.1 302 Found", 0, "Location: /loop\r\n"), false},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\nhello", false},
        {"announced body over the cap", HttpHead("HTTP/1.1 200 OK", 1001) + Bytes(1001), false},
        {"unannounced body over the cap", HttpHead("HTTP/1.1 200 OK", -1) + Bytes(1001), false},
        {"announced body at the cap", HttpHead("HTTP/1.1 200 OK", 1000) + Bytes(1000), true},
        {"unannounced body at the cap", HttpHead("HTTP/1.1 200 OK", -1) + Bytes(1000), true},
        {"empty body", HttpHead("HTTP/1.1 200 OK", 0), true},
        {"server sends nothing", "", false, true},
        {"server stalls in the body", HttpHead("HTTP/1.1 200 OK", 100) + Bytes(10), false, true},
        {"server closes early", HttpHead("HTTP/1.1 200 OK", 100) + Bytes(10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is the same for every path. With /loop requested below, the redirect to /loop
        // therefore leads back to itself without end.
        LocalHttpServer server([&](LocalHttpServer::Connection& connection, const std::string&) {
            connection.Send(c.response);
            if (c.isHeld)
                connection.WaitForClientClose();
        });
        Recorder recorder;
        auto fetcher = Fetch(server.URL("/loop"), recorder);
        ASSERT_NE(fetcher, nullptr);
        ASSERT_TRUE(recorder.WaitForOutcome());
        // Nothing may follow the outcome, not even after a late cancel.
        fetcher->cancelConnection();
        // Destroyed before the events are read, so that a callback made during destruction would
        // be seen too.
        fetcher.reset();
        const std::vector<std::string> events = recorder.Events();
        EXPECT_EQ(recorder.Count("finish"), c.isFinished ? 1 : 0);
        EXPECT_EQ(recorder.Count("error"), c.isFinished ? 0 : 1);
        EXPECT_TRUE(events.back() == "finish" || events.back() == "error");
        // Bytes that arrived before a failure, such as 10 of the announced 100, must not be handed
        // over.
        if (!c.isFinished) {
            EXPECT_EQ(recorder.Data(), "");
        }
    }
    std::remove(secretPath.c_str());
}

// A refused URL is reported before initWithURL returns: the result is null and the error callback
// has already run on the calling thread. That is why nothing waits here.
TEST(AsyncURLFetcher, RefusesURLsThatAreNotHttp) {
    const char* const urls[] = {
        "file:///etc/hostname", "ftp://127.0.0.1/file", "gopher://x/", "not a url", "",
        "http//missing-colon"};
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        Recorder recorder;
        EXPECT_EQ(Fetch(url, recorder), nullptr);
        EXPECT_EQ(recorder.Events(), std::vector<std::string>{"error"});
        EXPECT_EQ(recorder.Threads().at(0), std::this_thread::get_id());
    }
}

// Covers the two overloads that leave callbacks out: one takes finish and error, the other finish
// and headers.
TEST(AsyncURLFetcher, ShortFormsReportOnlyTheirCallbacks) {
    LocalHttpServer server([](LocalHttpServer::Connection& connection, const std::string& path) {
        if (path == "/missing")
            connection.Send(HttpHead("HTTP/1.1 404 Not Found", 0));
        else
            connection.Send(HttpHead("HTTP/1.1 200 OK", 2) + "ok");
    });
    Recorder finishAndError;
    auto first = AsyncURLFetcher::initWithURL(server.URL("/ok"), finishAndError.Finish(),
                                              finishAndError.Error(), TestLimits());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(finishAndError.WaitForOutcome());
    // Headers and body did arrive, but this form has nobody to report them to.
    EXPECT_EQ(finishAndError.Events(), std::vector<std::string>{"finish"});

    // Without an error callback a failure reaches nobody; the headers must still stop coming.
    Recorder finishAndHeaders;
    // Replaces the missing error callback: the server sees the client close the connection after
    // the stall timeout, and that is the only sign of the failure.
    Latch closed;
    LocalHttpServer stalling([&](LocalHttpServer::Connection& connection, const std::string&) {
        // Announces 100 bytes and sends 4, so the download can neither finish nor go on.
        connection.Send(HttpHead("HTTP/1.1 200 OK", 100) + "part");
        if (connection.WaitForClientClose())
            closed.Set();
    });
    auto second = AsyncURLFetcher::initWithURL(stalling.URL("/"), finishAndHeaders.Finish(),
                                               finishAndHeaders.Headers(), TestLimits());
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(closed.Wait());
    // Destroying the fetcher first makes the event list below final.
    second.reset();
    EXPECT_EQ(finishAndHeaders.Events(), std::vector<std::string>{"headers"});
}

// Needs an address where connecting neither succeeds nor is refused, because both would end the
// attempt before the timeout does.
TEST(AsyncURLFetcher, ConnectTimeout) {
    // A listener whose one-slot queue is full drops further handshakes, so connect hangs.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    // The port was left at 0 for bind, so the system chose one; this reads it back.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, so connect returns at once even for the fillers whose handshake never
        // completes.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    // The queue is full once one filler's handshake has completed.
    std::vector<pollfd> watched;
    for (int filler : fillers)
        watched.push_back({filler, POLLOUT, 0});
    // A socket becomes writable when its handshake is done. One is enough, and the wait is limited
    // to 10 seconds.
    ASSERT_GT(::poll(watched.data(), watched.size(), 10000), 0) << "no filler got connected";

    Recorder recorder;
    URLFetchLimits limits = TestLimits();
    // The stall limit of 60 seconds is far beyond OutcomeWait, so an error in time can come only
    // from the 200 ms connect limit.
    limits.connectTimeout = 200ms;
    limits.stallTimeout = 60s;
    // The port is stored in network byte order and has to be converted before it is printed.
    auto fetcher = Fetch("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/",
                         recorder, limits);
    ASSERT_NE(fetcher, nullptr);
    EXPECT_TRUE(recorder.WaitForOutcome());
    EXPECT_EQ(recorder.Events(), std::vector<std::string>{"error"});
    fetcher.reset();
    for (int filler : fillers)
        ::close(filler);
    ::close(listener);
}

// Cancels while a progress callback is held open. The callback signals sawProgress, the test sets
// cancelling and calls cancelConnection, and that call must not return until the callback has.
// From then on no event may be added, not even an error for the unfinished body.
TEST(AsyncURLFetcher, CancelFromAnotherThreadEndsCallbacks) {
    Latch clientClosed;
    LocalHttpServer server([&](LocalHttpServer::Connection& connection, const std::string&) {
        // At about one byte per millisecond, a million bytes would take over a quarter of an hour,
        // so the body cannot end during the test.
        connection.Send(HttpHead("HTTP/1.1 200 OK", 1000000));
        // Keep data flowing so callbacks are running while the test cancels.
        while (connection.Send("x"))
            std::this_thread::sleep_for(1ms);
        // Reached when Send fails because the client has closed, which shows that the cancel
        // really dropped the connection.
        clientClosed.Set();
    });
    Recorder recorder;
    Latch sawProgress;
    Latch cancelling;
    Latch cancelReturned;
    // Written on the callback's thread and read on the test's thread.
    std::atomic<bool> cancelReturnedEarly{false};
    URLFetchLimits limits = TestLimits();
    // Above the announced million bytes, which would otherwise be refused at once.
    limits.maxBodyBytes = 2000000;
    auto fetcher = AsyncURLFetcher::initWithURL(
        server.URL("/"), recorder.Finish(), recorder.Headers(), recorder.Error(),
        [&](float percent) {
            // The test cancels while this callback is still running; the cancel must wait for
            // it, so its event counts as delivered before the cancel. Waiting here for the cancel
            // to return shows a cancel that does not wait, on every run.
            sawProgress.Set();
            // The latch stays set, so this holds up only callbacks that start before the cancel.
            cancelling.Wait();
            if (cancelReturned.Wait(50ms))
                cancelReturnedEarly = true;
            // Recorded after the waiting, so a cancel that returned too soon would also show up as
            // an event added after eventsAtCancel was taken.
            recorder.Progress()(percent);
        },
        limits);
    ASSERT_NE(fetcher, nullptr);
    ASSERT_TRUE(sawProgress.Wait());

    cancelling.Set();
    fetcher->cancelConnection();
    cancelReturned.Set();
    // Taken right after the cancel returned; the two comparisons below must find the same number.
    const std::size_t eventsAtCancel = recorder.Events().size();
    EXPECT_TRUE(clientClosed.Wait());
    EXPECT_EQ(recorder.Events().size(), eventsAtCancel);
    EXPECT_EQ(recorder.Count("finish") + recorder.Count("error"), 0);
    fetcher.reset();
    EXPECT_EQ(recorder.Events().size(), eventsAtCancel);
    EXPECT_FALSE(cancelReturnedEarly) << "the cancel returned while a callback was running";
}

// Destroys the fetcher from inside each kind of callback in turn. That runs on the thread the
// callback occupies, so a destructor that waited for the running callback would wait for itself
// forever.
TEST(AsyncURLFetcher, ReleasedInsideItsOwnCallback) {
    enum class Release { InFinish, InHeaders, InProgress, InError };
    struct Case {
        const char* name;
        Release where;
        std::string path;
        // The list stops at the callback that released the fetcher; whatever would have followed
        // must not arrive.
        std::vector<std::string> expectedEvents;
    };
    const Case cases[] = {
        {"finish", Release::InFinish, "/ok", {"headers", "progress", "finish"}},
        {"headers", Release::InHeaders, "/slow", {"headers"}},
        {"progress", Release::InProgress, "/slow", {"headers", "progress"}},
        {"error", Release::InError, "/missing", {"error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shows that the handler ended. On the slow path that takes the client closing its
        // connection.
        Latch clientDone;
        LocalHttpServer server(
            [&](LocalHttpServer::Connection& connection, const std::string& path) {
                if (path == "/missing") {
                    connection.Send(HttpHead("HTTP/1.1 404 Not Found", 0));
                } else if (path == "/ok") {
                    connection.Send(HttpHead("HTTP/1.1 200 OK", 2) + "ok");
                } else {
                    // Sends 4 of 100 bytes, enough for headers and one progress event, then leaves
                    // the download open so that only the release can end it.
                    connection.Send(HttpHead("HTTP/1.1 200 OK", 100) + "part");
                    connection.WaitForClientClose();
                }
                clientDone.Set();
            });
        Recorder recorder;
        Latch released;
        // Guards the pointer, which the test thread stores and a callback resets.
        std::mutex fetcherMutex;
        std::unique_ptr<AsyncURLFetcher> fetcher;
        // Called at the end of each callback; acts only in the one that this case names.
        const auto releaseIf = [&](Release where) {
            if (where != c.where)
                return;
            {
                std::lock_guard<std::mutex> lock(fetcherMutex);
                fetcher.reset();
            }
            // Comes after the reset has returned, so a destructor that hangs fails the wait below.
            released.Set();
        };
        {
            // Held until the fetcher is stored, so a fast callback cannot miss it.
            std::lock_guard<std::mutex> lock(fetcherMutex);
            fetcher = AsyncURLFetcher::initWithURL(
                server.URL(c.path),
                [&](std::vector<std::uint8_t> data) {
                    // Records before releasing, so the releasing callback itself is in the
                    // expected list.
                    recorder.Finish()(std::move(data));
                    releaseIf(Release::InFinish);
                },
                [&](const URLResponseHeaders& headers) {
                    recorder.Headers()(headers);
                    releaseIf(Release::InHeaders);
                },
                [&] {
                    recorder.Error()();
                    releaseIf(Release::InError);
                },
                [&](float percent) {
                    recorder.Progress()(percent);
                    releaseIf(Release::InProgress);
                },
                TestLimits());
            ASSERT_NE(fetcher, nullptr);
        }
        ASSERT_TRUE(released.Wait());
        // The server's handler ends only once the client let go of the connection.
        ASSERT_TRUE(clientDone.Wait());
        EXPECT_EQ(recorder.Events(), c.expectedEvents);
    }
}

// An exception from the caller's headers callback must not leave the download's thread. It turns
// into a single error, with no progress or finish even though the server sent a complete response.
TEST(AsyncURLFetcher, ThrowingHeadersCallbackFailsTheDownload) {
    LocalHttpServer server([](LocalHttpServer::Connection& connection, const std::string&) {
        connection.Send(HttpHead("HTTP/1.1 200 OK", 2) + "ok");
    });
    Recorder recorder;
    auto fetcher = AsyncURLFetcher::initWithURL(
        server.URL("/"), recorder.Finish(),
        [](const URLResponseHeaders&) { throw std::runtime_error("caller bug"); }, recorder.Error(),
        recorder.Progress(), TestLimits());
    ASSERT_NE(fetcher, nullptr);
    ASSERT_TRUE(recorder.WaitForOutcome());
    // No headers event is expected, because the throwing lambda stands where the recorder's
    // callback would be.
    EXPECT_EQ(recorder.Events(), std::vector<std::string>{"error"});
}

} // namespace
