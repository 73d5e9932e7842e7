/*
 * Pins down how a RenderSession turns reports about a render into one yes-or-no answer, and a
 * failure text, for a waiting server. The end-of-data tests open a round with ClearEndOfData,
 * report renders, saves, shortfalls or releases by hand, and then read WaitForEndOfData. No render
 * thread runs here, so the order of the calls is the whole scenario. Where the wait has to block,
 * it runs on a second thread and the test watches its future. The last test covers the save
 * request, which a render takes by itself.
 */
#include "render/RenderSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using Vorel::Element;
using Vorel::RenderSession;

// The server thread's wait, begun before the test goes on.
std::future<bool> StartWaiting(RenderSession& session) {
    // Shared with the lambda, so the promise stays alive even if this function returns while
    // set_value is still finishing on the other thread.
    auto waiting = std::make_shared<std::promise<void>>();
    std::future<void> begun = waiting->get_future();
    // The async policy matters: a deferred task would not start until get(), and begun.wait()
    // below would never return. The session is held by reference, so it must outlive the returned
    // future.
    std::future<bool> server = std::async(std::launch::async, [waiting, &session] {
        // Signalled before the wait, which may block for long. It shows that the thread is
        // running, not that it is already inside WaitForEndOfData.
        waiting->set_value();
        return session.WaitForEndOfData();
    });
    begun.wait();
    return server;
}

TEST(RenderSessionEndOfData, WaitReturnsAtOnceWhenAppliedAfterTheLastClear) {
    RenderSession session;
    session.ClearEndOfData();
    session.NotifyEndOfDataApplied();
    EXPECT_TRUE(session.WaitForEndOfData());
    EXPECT_TRUE(session.WaitForEndOfData()) << "the flag stays set until the next clear";
}

// Each session's outcome, as the server answers it: the render and the saves it asked for, or
// what stopped them.
TEST(RenderSessionEndOfData, TheAnswerFollowsTheSavesAndTheReleaseReasons) {
    // One session serves every case in turn, so state that a clear fails to forget shows up in a
    // later case. The order of the table therefore matters.
    RenderSession session;
    struct Case {
        const char* name;
        void (*steps)(RenderSession&);
        bool isAnswered;
        std::string failure;
    };
    const Case cases[] = {
        {"a render without a save", [](RenderSession& s) { s.NotifyEndOfDataApplied(); }, true, ""},
        {"a render and its save",
         [](RenderSession& s) {
             s.HoldEndOfDataForSave();
             s.NotifyEndOfDataApplied();
             s.SettleImageSave("");
         },
         true, ""},
        {"a failed save",
         [](RenderSession& s) {
             s.HoldEndOfDataForSave();
             s.NotifyEndOfDataApplied();
             s.SettleImageSave("Failed to save image to file: a.webp");
         },
         false, "Failed to save image to file: a.webp"},
        {"the first failure stays",
         [](RenderSession& s) {
             s.HoldEndOfDataForSave();
             s.SettleImageSave("first");
             s.HoldEndOfDataForSave();
             s.SettleImageSave("");
             s.NotifyEndOfDataApplied();
         },
         false, "first"},
        {"a settle without a save is no failure",
         [](RenderSession& s) {
             s.SettleImageSave("from an earlier session");
             s.NotifyEndOfDataApplied();
         },
         true, ""},
        {"a release names what stopped the render, not the dropped save",
         [](RenderSession& s) {
             s.HoldEndOfDataForSave();
             s.SettleImageSave("dropped");
             // The save's text was recorded first, yet the release's reason is the one reported.
             s.ReleaseEndOfDataWait("Nothing can be rendered");
         },
         false, "Nothing can be rendered"},
        {"a release while the save is held",
         [](RenderSession& s) {
             s.HoldEndOfDataForSave();
             s.NotifyEndOfDataApplied();
             // The render is in but its save is not, so without this release the wait in the loop
             // below would block the test's own thread for good.
             s.ReleaseEndOfDataWait("Korvane is quitting");
         },
         false, "Korvane is quitting"},
        {"a release without a reason", [](RenderSession& s) { s.ReleaseEndOfDataWait(); }, false,
         "The render did not complete"},
        {"a render short of what it was asked for, with its image saved",
         [](RenderSession& s) {
             s.HoldEndOfDataForSave();
             s.SetRenderShortfall("no GI");
             s.NotifyEndOfDataApplied();
             s.SettleImageSave("");
         },
         false, "no GI"},
        {"a failed save says more than a shortfall",
         [](RenderSession& s) {
             s.HoldEndOfDataForSave();
             // Both reasons exist by the end. The shortfall, though recorded first, gives way to
             // the text of the failed save.
             s.SetRenderShortfall("no GI");
             s.NotifyEndOfDataApplied();
             s.SettleImageSave("Failed to save image to file: a.webp");
         },
         false, "Failed to save image to file: a.webp"},
        {"the clear forgot the shortfall before",
         [](RenderSession& s) { s.NotifyEndOfDataApplied(); }, true, ""},
        {"the last render's word counts",
         [](RenderSession& s) {
             s.SetRenderShortfall("no GI");
             s.SetRenderShortfall("");
             s.NotifyEndOfDataApplied();
         },
         true, ""},
        {"a shortfall of a render the session did not wait for",
         [](RenderSession& s) {
             // No render is applied in this case, so the shortfall is not reported and the
             // release's default text stands.
             s.SetRenderShortfall("no GI");
             s.ReleaseEndOfDataWait();
         },
         false, "The render did not complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.ClearEndOfData();
        c.steps(session);
        // The steps have already run on this same thread, so each case must leave the wait free to
        // return.
        EXPECT_EQ(session.WaitForEndOfData(), c.isAnswered);
        EXPECT_EQ(session.GetEndOfDataFailure(), c.failure);
    }
}

// The server waits for the render, and then, when the session asked for a save, for the save.
TEST(RenderSessionEndOfData, TheServerWaitsForTheRenderAndThenForItsSave) {
    RenderSession session;
    session.ClearEndOfData();
    // Held before the render is reported: in the other order, a waiting server could be answered
    // between the two calls.
    session.HoldEndOfDataForSave();
    std::future<bool> server = StartWaiting(session);
    // A short timeout suits a wait that should block: a slow machine cannot make it fail wrongly.
    // The ten seconds further down only bound a hang, as wait_for returns once the answer is in.
    EXPECT_EQ(server.wait_for(20ms), std::future_status::timeout) << "released without a render";
    session.NotifyEndOfDataApplied();
    EXPECT_EQ(server.wait_for(20ms), std::future_status::timeout) << "answered before the save";
    session.SettleImageSave("");
    ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(server.get());
}

TEST(RenderSessionEndOfData, RenderFailureOrCancelReleasesTheWaitWithoutARender) {
    RenderSession session;
    session.ClearEndOfData();
    std::future<bool> server = StartWaiting(session);
    session.ReleaseEndOfDataWait();
    ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(server.get());

    // A clear forgets the release: the next session waits again.
    session.ClearEndOfData();
    std::future<bool> next = StartWaiting(session);
    EXPECT_EQ(next.wait_for(20ms), std::future_status::timeout);
    session.NotifyEndOfDataApplied();
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    // True here shows that the clear dropped the failed outcome as well as the release itself.
    EXPECT_TRUE(next.get());
}

// A render thread that failed renders nothing again: the session then waiting and every later one,
// whatever the clear of each forgets, is answered at once with the failure.
TEST(RenderSessionEndOfData, AFailedRenderThreadAnswersEveryLaterSessionAtOnce) {
    RenderSession session;
    session.ClearEndOfData();
    // This save is never settled and no render is reported before the first wait, so the thread's
    // failure alone has to end it.
    session.HoldEndOfDataForSave();
    session.FailRenderThread("Rendering failed: out of memory");
    for (const char* which : {"the session waiting", "a later session"}) {
        SCOPED_TRACE(which);
        std::future<bool> server = StartWaiting(session);
        ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(server.get());
        EXPECT_EQ(session.GetEndOfDataFailure(), "Rendering failed: out of memory");
        // Prepares the second pass: a clear and an applied render would give an ordinary session a
        // true answer, but the loop expects false and the same text again.
        session.ClearEndOfData();
        session.NotifyEndOfDataApplied();
    }
}

// The completed render takes the save; its exit stays until the application ends.
TEST(RenderSessionSave, TheRequestIsRecordedAndTakenOnce) {
    RenderSession session;
    session.SaveNextUpdateToFile(L"/tmp/out.tif", Element(3), true);
    EXPECT_TRUE(session.IsSavePending());
    EXPECT_TRUE(session.IsExitAfterSave());
    // Taking hands back the path and ends the pending state in one call, so a later render finds
    // no save to repeat.
    EXPECT_EQ(session.TakePendingSave(), L"/tmp/out.tif");
    EXPECT_FALSE(session.IsSavePending());
    EXPECT_TRUE(session.IsExitAfterSave());
}

} // namespace
