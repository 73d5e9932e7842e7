#include "core/Globals.h"

#include "core/ColourCorrectionManager.h"
#include "core/GIDataBase.h"
#include "core/GammaColourCorrection.h"
#include "core/Logstream.h"
#include "core/Parallel.h"
#include "core/Timer.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace Globals = Vorel::Globals;

// Captures what the log emits while it lives; the log file goes to the test's own folder.
class LogCapture {
public:
    LogCapture() : folder_("korvane-globals") {
        const std::string path = (folder_ / "log.txt").string();
        Vorel::Logstream::Out().SetStream(std::wstring(path.begin(), path.end()));
        connection_ = Vorel::Logstream::Out().Filter().Connect(
            [this](const std::string& piece) { text += piece; });
    }
    ~LogCapture() { connection_.disconnect(); }

    std::string text;

private:
    KorvaneTest::TemporaryFolder folder_;
    boost::signals2::connection connection_;
};

// The figure of a "label: seconds" line, or -1 when the line has another shape.
double SecondsIn(const std::string& line, const std::string& label) {
    const std::string prefix = label + ": ";
    if (line.size() <= prefix.size() || line.compare(0, prefix.size(), prefix) != 0 ||
        line.back() != '\n')
        return -1.0;
    const std::string figure = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (figure.empty() || figure.find_first_not_of("0123456789.") != std::string::npos)
        return -1.0;
    return std::stod(figure);
}

// The timers' clock in these tests: it moves only when a test moves it.
std::chrono::steady_clock::time_point gFakeNow;
std::chrono::steady_clock::time_point FakeNow() {
    return gFakeNow;
}

// Timers are process-wide and never reset, so the whole life of both is one test.
TEST(GlobalsTimers, StopWithoutStartIsSilentThenLinesMeasureFromTheStart) {
    LogCapture log;
    Globals::SetImageTimerClock(FakeNow);
    Globals::StopFinalImageTimer();
    Globals::StopFirstImageTimer();
    EXPECT_EQ(log.text, "");

    Globals::StartFinalImageTimer("Final A");
    gFakeNow += 30ms;
    Globals::StopFinalImageTimer();
    EXPECT_EQ(log.text, "Final A: 0.03\n");

    log.text.clear();
    gFakeNow += 1234567us;
    Globals::StopFinalImageTimer();
    EXPECT_EQ(log.text, "Final A: 1.264\n") << "a second stop keeps the start; whole milliseconds";

    log.text.clear();
    Globals::StartFirstImageTimer("First image");
    gFakeNow += 2ms;
    Globals::StartFinalImageTimer("Final B");
    gFakeNow += 5ms;
    Globals::StopFirstImageTimer();
    Globals::StopFinalImageTimer();
    EXPECT_EQ(log.text, "First image: 0.007\nFinal B: 0.005\n") << "each timer keeps its own start";
    EXPECT_TRUE(Vorel::Timer::s_initialised);

    // The real clock gives some figure; its size is the machine's business.
    Globals::SetImageTimerClock(nullptr);
    log.text.clear();
    Globals::StartFirstImageTimer("First image");
    Globals::StopFirstImageTimer();
    EXPECT_GE(SecondsIn(log.text, "First image"), 0.0) << log.text;
}

TEST(GlobalsEndOfData, WaitReturnsAtOnceWhenAppliedAfterTheLastClear) {
    Globals::ClearEndOfData();
    Globals::NotifyEndOfDataApplied();
    EXPECT_TRUE(Globals::WaitForEndOfData());
    EXPECT_TRUE(Globals::WaitForEndOfData()) << "the flag stays set until the next clear";
    Globals::ClearEndOfData();
}

// Each session's outcome, as the server answers it: the render and the saves it asked for, or
// what stopped them.
TEST(GlobalsEndOfData, TheAnswerFollowsTheSavesAndTheReleaseReasons) {
    struct Case {
        const char* name;
        void (*steps)();
        bool isAnswered;
        std::string failure;
    };
    const Case cases[] = {
        {"a render without a save", [] { Globals::NotifyEndOfDataApplied(); }, true, ""},
        {"a render and its save",
         [] {
             Globals::HoldEndOfDataForSave();
             Globals::NotifyEndOfDataApplied();
             Globals::SettleImageSave("");
         },
         true, ""},
        {"a failed save",
         [] {
             Globals::HoldEndOfDataForSave();
             Globals::NotifyEndOfDataApplied();
             Globals::SettleImageSave("Failed to save image to file: a.webp");
         },
         false, "Failed to save image to file: a.webp"},
        {"the first failure stays",
         [] {
             Globals::HoldEndOfDataForSave();
             Globals::SettleImageSave("first");
             Globals::HoldEndOfDataForSave();
             Globals::SettleImageSave("");
             Globals::NotifyEndOfDataApplied();
         },
         false, "first"},
        {"a settle without a save is no failure",
         [] {
             Globals::SettleImageSave("from an earlier session");
             Globals::NotifyEndOfDataApplied();
         },
         true, ""},
        {"a release names what stopped the render, not the dropped save",
         [] {
             Globals::HoldEndOfDataForSave();
             Globals::SettleImageSave("dropped");
             Globals::ReleaseEndOfDataWait("Nothing can be rendered");
         },
         false, "Nothing can be rendered"},
        {"a release while the save is held",
         [] {
             Globals::HoldEndOfDataForSave();
             Globals::NotifyEndOfDataApplied();
             Globals::ReleaseEndOfDataWait("Korvane is quitting");
         },
         false, "Korvane is quitting"},
        {"a release without a reason", [] { Globals::ReleaseEndOfDataWait(); }, false,
         "The render did not complete"},
        {"a render short of what it was asked for, with its image saved",
         [] {
             Globals::HoldEndOfDataForSave();
             Globals::SetRenderShortfall("no GI");
             Globals::NotifyEndOfDataApplied();
             Globals::SettleImageSave("");
         },
         false, "no GI"},
        {"a failed save says more than a shortfall",
         [] {
             Globals::HoldEndOfDataForSave();
             Globals::SetRenderShortfall("no GI");
             Globals::NotifyEndOfDataApplied();
             Globals::SettleImageSave("Failed to save image to file: a.webp");
         },
         false, "Failed to save image to file: a.webp"},
        {"the clear forgot the shortfall before", [] { Globals::NotifyEndOfDataApplied(); }, true,
         ""},
        {"the last render's word counts",
         [] {
             Globals::SetRenderShortfall("no GI");
             Globals::SetRenderShortfall("");
             Globals::NotifyEndOfDataApplied();
         },
         true, ""},
        {"a shortfall of a render the session did not wait for",
         [] {
             Globals::SetRenderShortfall("no GI");
             Globals::ReleaseEndOfDataWait();
         },
         false, "The render did not complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::ClearEndOfData();
        c.steps();
        EXPECT_EQ(Globals::WaitForEndOfData(), c.isAnswered);
        EXPECT_EQ(Globals::GetEndOfDataFailure(), c.failure);
    }
    Globals::ClearEndOfData();
}

TEST(GlobalsEndOfData, AHeldSaveKeepsTheServerWaitingAfterTheRender) {
    Globals::ClearEndOfData();
    Globals::HoldEndOfDataForSave();
    std::promise<void> waiting;
    auto server = std::async(std::launch::async, [&waiting] {
        waiting.set_value();
        return Globals::WaitForEndOfData();
    });
    waiting.get_future().wait();
    Globals::NotifyEndOfDataApplied();
    EXPECT_EQ(server.wait_for(20ms), std::future_status::timeout) << "answered before the save";
    Globals::SettleImageSave("");
    ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(server.get());
    Globals::ClearEndOfData();
}

TEST(GlobalsEndOfData, ServerThreadWaitsUntilTheRenderCompletes) {
    Globals::ClearEndOfData();
    std::promise<void> waiting;
    auto server = std::async(std::launch::async, [&waiting] {
        waiting.set_value();
        return Globals::WaitForEndOfData();
    });
    waiting.get_future().wait();
    EXPECT_EQ(server.wait_for(20ms), std::future_status::timeout) << "released without a render";
    Globals::NotifyEndOfDataApplied();
    ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(server.get());
    Globals::ClearEndOfData();
}

TEST(GlobalsEndOfData, RenderFailureOrCancelReleasesTheWaitWithoutARender) {
    Globals::ClearEndOfData();
    std::promise<void> waiting;
    auto server = std::async(std::launch::async, [&waiting] {
        waiting.set_value();
        return Globals::WaitForEndOfData();
    });
    waiting.get_future().wait();
    Globals::ReleaseEndOfDataWait();
    ASSERT_EQ(server.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(server.get());

    // A clear forgets the release: the next session waits again.
    Globals::ClearEndOfData();
    auto next = std::async(std::launch::async, [] { return Globals::WaitForEndOfData(); });
    EXPECT_EQ(next.wait_for(20ms), std::future_status::timeout);
    Globals::NotifyEndOfDataApplied();
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(next.get());
    Globals::ClearEndOfData();
}

class CountedGIData : public Vorel::GIDataBase {
public:
    explicit CountedGIData(int& deaths, bool generated = false, const void* buffer = nullptr)
        : deaths_(deaths) {
        generated_ = generated;
        giBuffer_ = buffer;
    }
    ~CountedGIData() override { ++deaths_; }

private:
    int& deaths_;
};

TEST(GlobalsGIData, ReplacingDestroysTheOldDataAndTheSameDataNothing) {
    int deaths = 0;
    const int buffer = 0;
    auto* generated = new CountedGIData(deaths, true, &buffer);
    Globals::SetGIData(std::unique_ptr<Vorel::GIDataBase>(generated));
    EXPECT_TRUE(Globals::IsGIGenerated());
    Globals::SetGIData(std::unique_ptr<Vorel::GIDataBase>(generated));
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(Globals::giData.get(), generated);

    struct Case {
        bool generated;
        const void* buffer;
    };
    for (const Case& c : {Case{false, &buffer}, Case{true, nullptr}}) {
        Globals::SetGIData(std::make_unique<CountedGIData>(deaths, c.generated, c.buffer));
        EXPECT_FALSE(Globals::IsGIGenerated()) << c.generated;
    }
    EXPECT_EQ(deaths, 2);
    Globals::SetGIData(nullptr);
    EXPECT_EQ(deaths, 3);
    EXPECT_FALSE(Globals::IsGIGenerated());
}

TEST(GlobalsColourManager, StartsAtGamma22AndIsReplacedWhole) {
    Vorel::CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
    const Vorel::ColourCorrection::ColourCorrectionManager& initial =
        Globals::GetColourManager(lock);
    EXPECT_FLOAT_EQ(initial.GetDeviceGamma(), 2.2f);
    EXPECT_FLOAT_EQ(initial.GetBitmapInputGamma(), 2.2f);

    auto* replacement = new Vorel::ColourCorrection::GammaColourCorrection(1.8f, 1.0f, 1.0f);
    Globals::SetColourManager(
        lock, std::unique_ptr<Vorel::ColourCorrection::ColourCorrectionManager>(replacement));
    EXPECT_EQ(&Globals::GetColourManager(lock), replacement);
    Globals::SetColourManager(
        lock, std::unique_ptr<Vorel::ColourCorrection::ColourCorrectionManager>(replacement));
    EXPECT_FLOAT_EQ(Globals::GetColourManager(lock).GetDeviceGamma(), 1.8f) << "still alive";

    Globals::SetColourManager(
        lock, std::make_unique<Vorel::ColourCorrection::GammaColourCorrection>(2.2f, 2.2f, 2.2f));
}

TEST(GlobalsSampleCounts, OneZeroedRecordPerWorkerKeptAcrossEnables) {
    Globals::EnableCountUpdatedSamples();
    ASSERT_EQ(Globals::updatedSampleCounts.size(), Vorel::GetMaxThreads());
    EXPECT_TRUE(Globals::countUpdatedSamples);
    Globals::updatedSampleCounts[0].lightSamples = 3;
    Globals::updatedSampleCounts.back().lightSamples += 4;
    Globals::updatedSampleCounts.back().otherSamples = 5;
    Globals::EnableCountUpdatedSamples();
    const Vorel::SampleCounts sum = Globals::GetUpdatedSampleCounts();
    EXPECT_EQ(sum.lightSamples, 7u);
    EXPECT_EQ(sum.otherSamples, 5u);
    EXPECT_EQ(sum.primarySamples, 0u);

    Globals::ResetUpdatedSampleCounts();
    EXPECT_EQ(Globals::GetUpdatedSampleCounts().lightSamples, 0u);
    Globals::updatedSampleCounts.clear();
    Globals::countUpdatedSamples = false;
}

TEST(GlobalsCanvas, LockGivesTheCanvasWhileTheViewKeepsIt) {
    auto canvas = std::make_shared<int>(7);
    // Any object stands for the canvas: the render state never looks inside.
    std::shared_ptr<Vorel::Canvas::CanvasBase> held(
        canvas, reinterpret_cast<Vorel::Canvas::CanvasBase*>(canvas.get()));
    Globals::SetCanvas(held);
    EXPECT_EQ(Globals::LockCanvas(), held);
    held.reset();
    canvas.reset();
    EXPECT_EQ(Globals::LockCanvas(), nullptr);
    Globals::SetCanvas({});
}

TEST(GlobalsFlags, SaveRequestIsRecorded) {
    Globals::SaveNextUpdateToFile(L"/tmp/out.tif", Vorel::Element(3), true);
    EXPECT_TRUE(Globals::saveNextUpdate);
    EXPECT_EQ(Globals::nextUpdateFilename, L"/tmp/out.tif");
    EXPECT_TRUE(Globals::exitAfterNextUpdate);
    Globals::saveNextUpdate = false;
    Globals::nextUpdateFilename.clear();
    Globals::exitAfterNextUpdate = false;
}

} // namespace
