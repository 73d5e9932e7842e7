/*
 * Runs a VorelServer session against a real client connection and checks which objects reach its
 * sink, in what order, and when a batch is closed. The fixture joins a server and a client end
 * through one temporary folder; a test starts the session on a worker thread, sends objects from
 * the client end, then collects the session's result through a future. That result is true after
 * EndOfData, false when the client leaves or the cancel signal fires, and an exception when the
 * stream holds an unknown code. RecordingSink is shared by the worker and the test thread, so its
 * state sits behind a mutex, and tests wait on its event count before they send more or cut the
 * connection.
 */
#include "interface/VorelServer.h"

#include "SocketTestSupport.h"
#include "interface/LocalInterface.h"
#include "interface/LocalInterfaceClient.h"
#include "interface/NamedPipeIO.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"
#include "interface/StreamErrors.h"
#include "interface/VorelInterface.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
using namespace Vorel::Testing;
using Interface::Subclassable;
using Object = std::shared_ptr<Subclassable>;
using Bytes = std::vector<std::uint8_t>;

// Writes down what the loop does to it, as "A<code>" for Accept and "P" for PostChanges.
class RecordingSink : public VorelInterface {
public:
    void Accept(Object object) override {
        // Record locks mutex_ itself, so it has to run before the guard below: std::mutex cannot
        // be locked twice by one thread. It also has to read the code before the object is moved
        // away. Between the two locks the event is already visible while accepted_ lacks the
        // object, so read Accepted() only once the session is over.
        Record("A" + std::to_string(object->subclass_code()));
        std::lock_guard<std::mutex> lock(mutex_);
        accepted_.push_back(std::move(object));
    }
    void PostChanges() override { Record("P"); }

    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<Object> Accepted() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return accepted_;
    }
    // Lets a test send its next object only once the loop has dealt with the previous ones.
    bool WaitForEvents(std::size_t count) const {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count is the total since the sink was made, not the number of new events. A count
        // already reached returns true at once, and running out of time returns false.
        return changed_.wait_for(lock, TestTimeLimit, [&] { return events_.size() >= count; });
    }

private:
    void Record(std::string event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(event));
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a
        // mutex that is still held.
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<Object> accepted_;
};

class VorelServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server end has to exist first, because Connect makes it wait for the client.
        server = std::make_unique<NamedPipeIO>(true, cancel, L"", folder.WidePath(), 4096);
        client = Connect();
    }

    std::unique_ptr<NamedPipeIO> Connect() {
        auto connected = std::make_unique<NamedPipeIO>(false, cancel, L"", folder.WidePath(), 4096);
        connected->Flush();
        // The wait runs on its own thread so that WaitBounded can limit it. The check is an EXPECT
        // because ASSERT macros need a function returning void.
        std::future<bool> accepted =
            std::async(std::launch::async, [this] { return server->WaitForConnection(); });
        EXPECT_TRUE(WaitBounded(accepted, cancel));
        return connected;
    }

    // One flush, so the objects reach the socket together.
    static void Send(NamedPipeIO& to, std::vector<Object> objects, const Bytes& trailing = {}) {
        for (Object& object : objects)
            Interface::Subclassable_Detail::serialize(to.Output(), object);
        // Raw bytes go behind the last object within the same flush. Tests use them for a code
        // without a meaning or for an object cut short.
        if (!trailing.empty())
            to.Output().pack(trailing.data(), trailing.size());
        to.Flush();
    }

    // The sink is captured by reference and must outlive the worker. Tests declare it before the
    // future: the future is then destroyed first, and the destructor of a std::async future blocks
    // until the worker has finished.
    std::future<bool> StartSession(VorelInterface& sink) {
        return std::async(std::launch::async, [this, &sink] {
            VorelServer session(*server, server->Input(), sink);
            return session.ReadAndExecuteCommands();
        });
    }

    static Object Parent(std::uint32_t parent, std::uint32_t child) {
        return std::make_shared<Interface::SetParent>(parent, child);
    }
    static Object End() { return std::make_shared<Interface::EndOfData>(); }
    static Object Commit() { return std::make_shared<Interface::Commit>(); }

    // Members are destroyed in reverse order: both pipe ends go before the cancel signal and the
    // folder they were built with.
    TempFolder folder;
    CancelSignal cancel;
    std::unique_ptr<NamedPipeIO> server;
    std::unique_ptr<NamedPipeIO> client;
};

using Events = std::vector<std::string>;

TEST_F(VorelServerTest, EndOfDataAloneIsOneSession) {
    RecordingSink sink;
    std::future<bool> session = StartSession(sink);
    Send(*client, {End()});
    EXPECT_TRUE(WaitBounded(session, cancel));
    EXPECT_EQ(sink.Events(), (Events{"A33", "P"}));

    // The session's answer follows, and reaches the client although the server disconnects.
    const std::uint32_t answer = 0;
    server->Output().pack(&answer, sizeof answer);
    server->Flush();
    server->DisconnectFromClient();
    std::future<std::uint32_t> read = std::async(std::launch::async, [&] {
        // Starts at a value other than the answer, so a read that fills in nothing cannot pass for
        // 0.
        std::uint32_t value = 0xFFFFFFFF;
        client->Input().pack(&value, sizeof value);
        return value;
    });
    EXPECT_EQ(WaitBounded(read, cancel), 0u);
}

// A burst is accepted object by object, in order, and posted once, when nothing more waits.
TEST_F(VorelServerTest, BurstIsOneBatchAndPausesCloseBatches) {
    RecordingSink sink;
    std::future<bool> session = StartSession(sink);
    std::vector<Object> burst;
    for (std::uint32_t i = 0; i < 10; ++i)
        burst.push_back(Parent(i, 100 + i));
    Send(*client, burst);
    // Ten accepts and one post make 11 events. Without this wait the Commit could arrive while the
    // burst is still being read and join its batch; the next wait, for 13, adds A31 and its P.
    ASSERT_TRUE(sink.WaitForEvents(11));
    Send(*client, {Commit()});
    ASSERT_TRUE(sink.WaitForEvents(13));
    Send(*client, {End()});
    EXPECT_TRUE(WaitBounded(session, cancel));

    Events expected(10, "A21");
    expected.insert(expected.end(), {"P", "A31", "P", "A33", "P"});
    EXPECT_EQ(sink.Events(), expected);
    const std::vector<Object> accepted = sink.Accepted();
    for (std::uint32_t i = 0; i < 10; ++i) {
        // The cast is to a reference, so an object of another type throws and fails the test
        // instead of yielding null.
        const auto& parent = dynamic_cast<const Interface::SetParent&>(*accepted[i]);
        EXPECT_EQ(parent.parentId, i);
        EXPECT_EQ(parent.childId, 100 + i);
    }
}

// Nothing behind EndOfData is read, and its batch is posted even though those bytes wait: the
// caller waits for that batch to be applied before it answers.
TEST_F(VorelServerTest, ReadingStopsAfterEndOfData) {
    RecordingSink sink;
    std::future<bool> session = StartSession(sink);
    Send(*client, {Commit(), End()}, Word(70));
    EXPECT_TRUE(WaitBounded(session, cancel));
    EXPECT_EQ(sink.Events(), (Events{"A31", "A33", "P"}));
    std::uint32_t left = 0;
    // The session is over, so this thread may read the server's input itself. Getting 70 shows
    // that the session left the word in the stream.
    server->Input().pack(&left, sizeof left);
    EXPECT_EQ(left, 70u);
}

TEST_F(VorelServerTest, UnknownCodeEndsTheSessionWithStreamDesync) {
    RecordingSink sink;
    std::future<bool> session = StartSession(sink);
    Send(*client, {Commit()}, Word(70));
    try {
        // The exception thrown on the worker is rethrown here through the future, so the next line
        // runs only if the session ended without one.
        WaitBounded(session, cancel);
        ADD_FAILURE() << "code 70 was read";
    } catch (const Interface::StreamDesync& error) {
        EXPECT_STREQ(error.what(), "StreamDesync");
    }
    // There is no P: the bad code was already waiting behind the Commit, so the batch was still
    // open when the exception ended the loop.
    EXPECT_EQ(sink.Events(), (Events{"A31"})) << "the object before it stays accepted";
}

TEST_F(VorelServerTest, ClientLeavingInsideAnObjectEndsOnlyItsSession) {
    RecordingSink sink;
    std::future<bool> session = StartSession(sink);
    // A SetParent's code and half of its first field.
    Send(*client, {Parent(1, 2)}, Join({Word(21), {0x05, 0x00}}));
    // Makes sure the complete SetParent was accepted before the connection goes, leaving just the
    // six stray bytes unread.
    ASSERT_TRUE(sink.WaitForEvents(1));
    client.reset();
    EXPECT_FALSE(WaitBounded(session, cancel));
    EXPECT_EQ(sink.Events(), (Events{"A21"}));

    // The same server object takes the next client. The half object must not leak into the new
    // session, which is why its events are exactly A33 and P.
    server->DisconnectFromClient();
    client = Connect();
    RecordingSink next;
    std::future<bool> nextSession = StartSession(next);
    Send(*client, {End()});
    EXPECT_TRUE(WaitBounded(nextSession, cancel));
    EXPECT_EQ(next.Events(), (Events{"A33", "P"}));
}

TEST_F(VorelServerTest, CancelWhileWaitingForBytesEndsTheSession) {
    RecordingSink sink;
    std::future<bool> session = StartSession(sink);
    Send(*client, {Commit()});
    // Waits for the P as well as the A31: after the post nothing is left to read, so the cancel
    // meets a session that is waiting for bytes.
    ASSERT_TRUE(sink.WaitForEvents(2));
    cancel();
    EXPECT_FALSE(WaitBounded(session, cancel));
    EXPECT_EQ(sink.Events(), (Events{"A31", "P"}));
}

// Takes ownership of each queue so it can be examined after the session. It has no lock, so
// batches may be read only once the session's future has delivered.
struct BatchRecorder : LocalInterfaceClient {
    void NewSceneChanges(std::unique_ptr<SceneChangeQueue> changes) override {
        batches.push_back(std::move(changes));
    }
    std::vector<std::unique_ptr<SceneChangeQueue>> batches;
};

TEST_F(VorelServerTest, SessionReachesTheRenderSideAsBatches) {
    BatchRecorder recorder;
    LocalInterface sink(&recorder);
    std::future<bool> session = StartSession(sink);
    Send(*client, {Commit(), std::make_shared<Interface::CancelRender>(), End()});
    EXPECT_TRUE(WaitBounded(session, cancel));
    ASSERT_EQ(recorder.batches.size(), 1u);
    SceneChangeQueue& batch = *recorder.batches[0];
    ASSERT_EQ(batch.UrgentCount(), 1u);
    ASSERT_EQ(batch.NormalCount(), 2u);
    std::vector<SceneChangeQueue::Object> dropped;
    // The cancel is urgent and overtakes the two normal objects. Popping it moves the normal
    // object sent before it, code 31, into dropped, while code 33, sent after it, stays queued for
    // the next Pop.
    EXPECT_EQ(batch.Pop(&dropped)->subclass_code(), 44);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0]->subclass_code(), 31) << "the commit came before the cancel";
    EXPECT_EQ(batch.Pop()->subclass_code(), 33);
}

} // namespace
