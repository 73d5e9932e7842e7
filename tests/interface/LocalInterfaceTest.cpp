/*
 * Drives the in-process sink that gathers protocol objects into a change queue and hands that
 * queue to its client on each post. A recording client keeps the queues it receives, so the tests
 * can check order, the separate urgent count, where one batch ends and the next starts, and what
 * becomes of objects that are refused or never posted.
 */
#include "interface/LocalInterface.h"

#include "interface/LocalInterfaceClient.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"
#include "interface/StreamErrors.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace Vorel;
using Interface::Subclassable;
using Object = std::shared_ptr<Subclassable>;

struct BatchRecorder : LocalInterfaceClient {
    // Takes ownership of the queue, so a test can still pop from it after the post.
    void NewSceneChanges(std::unique_ptr<SceneChangeQueue> changes) override {
        batches.push_back(std::move(changes));
    }
    std::vector<std::unique_ptr<SceneChangeQueue>> batches;
};

// Only a hand-built object can carry a code outside the list.
struct HandBuilt : Subclassable {
    explicit HandBuilt(std::int32_t code) : Subclassable(code) {}
};

TEST(LocalInterface, BatchKeepsArrivalOrderWithCancelApart) {
    BatchRecorder recorder;
    LocalInterface sink(&recorder);
    const Object parent = std::make_shared<Interface::SetParent>(1, 2);
    const Object cancel = std::make_shared<Interface::CancelRender>();
    const Object commit = std::make_shared<Interface::Commit>();
    const Object end = std::make_shared<Interface::EndOfData>();
    // The cancel comes second, with one object before it and two after, so the test can tell which
    // side it drops.
    for (const Object& object : {parent, cancel, commit, end})
        sink.Accept(object);
    sink.PostChanges();
    ASSERT_EQ(recorder.batches.size(), 1u);
    SceneChangeQueue& batch = *recorder.batches[0];
    EXPECT_EQ(batch.UrgentCount(), 1u);
    EXPECT_EQ(batch.NormalCount(), 3u);
    std::vector<Object> dropped;
    // The urgent object comes out first although it arrived second; parent is handed back through
    // dropped, while commit and end stay queued.
    EXPECT_EQ(batch.Pop(&dropped), cancel);
    EXPECT_EQ(dropped, std::vector<Object>{parent}) << "the cancel drops what came before it";
    EXPECT_EQ(batch.Pop(), commit);
    EXPECT_EQ(batch.Pop(), end);

    sink.PostChanges();
    EXPECT_EQ(recorder.batches.size(), 1u) << "an empty batch is not posted";
    sink.Accept(std::make_shared<Interface::Commit>());
    sink.PostChanges();
    ASSERT_EQ(recorder.batches.size(), 2u) << "each post starts a new batch";
    EXPECT_EQ(recorder.batches[1]->NormalCount(), 1u);
}

TEST(LocalInterface, CodesOutsideTheListAreRefused) {
    BatchRecorder recorder;
    LocalInterface sink(&recorder);
    struct Case { std::int32_t code; const char* message; };
    // Zero has a message of its own, with parentheses after apply; the other two codes share the
    // second wording.
    const Case cases[] = {{0, "Subclassable::apply() called on invalid Subclassable"},
                          {63, "Subclassable::apply called on invalid Subclassable"},
                          {-1, "Subclassable::apply called on invalid Subclassable"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        try {
            sink.Accept(std::make_shared<HandBuilt>(c.code));
            ADD_FAILURE() << "accepted";
        } catch (const Interface::StreamDesync& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // A refused object must not stay in the batch, so this post has nothing to deliver.
    sink.PostChanges();
    EXPECT_TRUE(recorder.batches.empty());
}

TEST(LocalInterface, UnpostedBatchIsFreedUnapplied) {
    BatchRecorder recorder;
    std::weak_ptr<Subclassable> watched;
    {
        LocalInterface sink(&recorder);
        const Object commit = std::make_shared<Interface::Commit>();
        // The local commit dies before the sink, so the sink's unposted batch holds the last
        // reference and expiry shows that it was released.
        watched = commit;
        sink.Accept(commit);
    }
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(recorder.batches.empty());

    // With a null client, accepting and posting must simply do no harm.
    LocalInterface withoutClient(nullptr);
    withoutClient.Accept(std::make_shared<Interface::Commit>());
    withoutClient.PostChanges();
}

} // namespace
