// The server and render threads as the window sees them: a recording delegate in place of the
// window, the real render worker, and sessions through the real client transport.

#include "app/AppInternals.h"

#include "app/AppDelegate.h"
#include "app/CommandLineResults.h"
#include "core/Globals.h"
#include "interface/SocketTestSupport.h"
#include "scene/RenderSettings.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include "PluginSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vorel {
namespace {

using namespace Testing::Sessions;
using Testing::TempFolder;

class RecordingDelegate final : public AppDelegate {
public:
    void ChangeStatusText(const std::wstring& text) override {
        Record([&] { statuses.push_back(text); });
        if (text == failOn)
            throw std::runtime_error("the window failed");
    }
    void SetNeedsUpdate() override {
        Record([&] { ++updateRequests; });
    }
    void Terminate() override {
        Record([&] { ++terminations; });
    }
    void AutoSave() override {
        Record([&] { ++autoSaves; });
    }

    // Waits for the condition, read under the lock; the limit is only a hang guard.
    template <class Condition> void WaitFor(const char* what, Condition condition) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed_.wait_for(lock, Testing::TestTimeLimit * 3, condition))
            FAIL() << "never happened: " << what;
    }
    bool HasStatus(const std::wstring& text) const {
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }

    // A status text whose display throws, on whichever thread sends it; set before the start.
    std::wstring failOn;
    std::mutex mutex;
    std::vector<std::wstring> statuses;
    int updateRequests = 0;
    int terminations = 0;
    int autoSaves = 0;

private:
    template <class Change> void Record(Change change) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed_.notify_all();
    }

    std::condition_variable changed_;
};

class AppInternalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Globals::instanceName = L"t";
        Globals::interfacePath = sockets.WidePath();
    }
    // Also after a failed assertion: the server thread would otherwise wait for a client forever.
    void TearDown() override {
        internals.RequestStop();
        EXPECT_TRUE(internals.StopRenderWorker());
        EXPECT_TRUE(internals.WaitForServerThread(std::chrono::seconds(10)));
        Globals::instanceName.clear();
        Globals::interfacePath.reset();
        Globals::progressPercent = 0;
        Globals::GetScene()->Reset();
        Globals::ClearActiveCamera();
        Globals::GetRenderSettings() = RenderSettings();
    }

    // A session that is never answered fails the test and is then released by the quit order,
    // rather than hang it.
    std::vector<std::int32_t> BoundedSession(std::vector<Object> objects,
                                             std::vector<std::string>* reasons = nullptr) {
        auto answered = std::async(std::launch::async, [&] {
            PluginClient client(sockets.Path());
            objects.push_back(std::make_shared<I::EndOfData>());
            client.Send(std::move(objects));
            std::vector<std::int32_t> words = client.Answers();
            if (reasons)
                *reasons = client.Reasons();
            return words;
        });
        if (answered.wait_for(Testing::TestTimeLimit * 3) != std::future_status::ready) {
            ADD_FAILURE() << "the session was never answered";
            internals.RequestStop();
        }
        return answered.get();
    }

    TempFolder sockets;
    RecordingDelegate window;
    AppInternals internals;
};

// With a window: status texts carry the progress, the times of the last render come before
// "Importing scene", a render asks for one redraw however many updates it makes, each completed
// render is autosaved, and an exit after saving asks the window to quit.
TEST_F(AppInternalsTest, TheWindowHearsOfStatusRedrawsAutosavesAndTheQuit) {
    const CommandLineResults options;
    internals.StartRenderWorker(&window, &options);
    internals.CreateServerThread(&window);

    EXPECT_EQ(BoundedSession(BackgroundScene(Colour(1, 1, 1, 1))), std::vector<std::int32_t>{0});
    window.WaitFor("the first render's end",
                   [&] { return window.HasStatus(L"Finished rendering."); });
    {
        std::lock_guard<std::mutex> lock(window.mutex);
        EXPECT_EQ(window.updateRequests, 1) << "no redraw was ever answered, so one is pending";
        EXPECT_EQ(window.autoSaves, 1);
        EXPECT_TRUE(window.HasStatus(L"Waiting for connection"));
        EXPECT_EQ(window.terminations, 0);
        window.statuses.clear();
    }
    // What the window does once it has redrawn.
    {
        std::lock_guard<std::mutex> lock(internals.updateMutex);
        internals.updatePending = false;
    }

    Globals::progressPercent = 42;
    const std::string image = sockets.Path() + "/final.png";
    EXPECT_EQ(BoundedSession(BackgroundScene(Colour(0, 0, 1, 1)) +
                             std::vector<Object>{Make(SaveTo(image, true))}),
              std::vector<std::int32_t>{0});
    window.WaitFor("the quit request", [&] { return window.terminations == 1; });
    {
        std::lock_guard<std::mutex> lock(window.mutex);
        const auto importing = std::find(window.statuses.begin(), window.statuses.end(),
                                         L"42% complete - Importing scene");
        ASSERT_NE(importing, window.statuses.end());
        ASSERT_NE(importing, window.statuses.begin());
        const std::wstring& before = *(importing - 1);
        EXPECT_EQ(before.rfind(L"42% complete - Finished in ", 0), 0u) << before;
        EXPECT_EQ(before.back(), L' ') << before;
        EXPECT_EQ(window.updateRequests, 2);
        EXPECT_EQ(window.autoSaves, 2);
    }
    EXPECT_FALSE(internals.HasRenderThreadFailed());
}

// With a window a failed render thread leaves the program running: the failure shows in the status
// bar, the session waiting for its render is answered, and so is every later one, at once. No
// render came, so none is answered as a success: each gets the failure's reason.
TEST_F(AppInternalsTest, AfterTheRenderThreadFailsSessionsAreStillAnswered) {
    window.failOn = L"Committing scene changes...";
    const CommandLineResults options;
    internals.StartRenderWorker(&window, &options);
    internals.CreateServerThread(&window);

    for (const char* session : {"the failing one", "a later one"}) {
        SCOPED_TRACE(session);
        std::vector<std::string> reasons;
        EXPECT_EQ(BoundedSession(BackgroundScene(Colour(1, 1, 1, 1)), &reasons),
                  std::vector<std::int32_t>{1});
        ASSERT_EQ(reasons.size(), 1u);
        EXPECT_NE(reasons[0].find("the window failed"), std::string::npos) << reasons[0];
    }
    EXPECT_TRUE(internals.HasRenderThreadFailed());
    EXPECT_FALSE(internals.stopServer) << "with a window the server goes on";
    std::lock_guard<std::mutex> lock(window.mutex);
    EXPECT_TRUE(window.HasStatus(L"Rendering failed: the window failed"));
    EXPECT_EQ(window.autoSaves, 0);
}

// The socket can listen before the render worker exists. A client that connects then (in one
// attempt, so it cannot wait for a later listen) may send its whole session, which waits in the
// socket; once the worker and the server thread run, it is rendered and answered as usual.
TEST_F(AppInternalsTest, ASessionSentBeforeTheWorkerExistsIsServedOnceItRuns) {
    internals.Listen();
    ASSERT_FALSE(internals.renderThread);
    ASSERT_NO_THROW(Testing::RawClient(sockets.SocketPath("t")))
        << "the socket does not listen yet";

    std::promise<void> sent;
    auto answered = std::async(std::launch::async, [&] {
        PluginClient client(sockets.Path());
        std::vector<Object> objects = BackgroundScene(Colour(1, 1, 1, 1));
        objects.push_back(std::make_shared<I::EndOfData>());
        client.Send(std::move(objects));
        sent.set_value();
        return client.Answers();
    });
    // On failure the test goes on: the server started below drains the socket.
    if (sent.get_future().wait_for(Testing::TestTimeLimit) != std::future_status::ready)
        ADD_FAILURE() << "the session could not be sent to a socket that nobody serves yet";
    EXPECT_FALSE(internals.renderThread);

    const CommandLineResults options;
    internals.StartRenderWorker(nullptr, &options);
    internals.CreateServerThread(nullptr);
    if (answered.wait_for(Testing::TestTimeLimit * 3) != std::future_status::ready) {
        ADD_FAILURE() << "the session was never answered";
        internals.RequestStop();
    }
    EXPECT_EQ(answered.get(), std::vector<std::int32_t>{0});
    EXPECT_FALSE(internals.HasRenderThreadFailed());
}

} // namespace
} // namespace Vorel
