/*
 * Checks when progress texts are sent and what they say, without real waiting. A test starts a job
 * with a title and a total, moves a clock by hand and reports counts; the texts sent land in a
 * recorder that takes the application delegate's place. The render's own percentage comes from a
 * global, which the fixture puts back to zero after each test.
 */
#include "app/MacKVAppFrameBufferUpdateProgress.h"

#include "app/AppDelegate.h"
#include "core/Globals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vorel {
namespace {

class StatusRecorder final : public AppDelegate {
public:
    void ChangeStatusText(const std::wstring& text) override {
        // Needed when eight workers report at once; the tests read texts without it, after joining
        // the workers.
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
    }
    void SetNeedsUpdate() override {}
    void Terminate() override {}
    void AutoSave() override {}

    std::mutex mutex;
    std::vector<std::wstring> texts;
};

// A clock the test sets by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    MacKVAppFrameBufferUpdateProgress::Clock Function() {
        return [this] { return now; };
    }
    void Advance(std::chrono::milliseconds step) { now += step; }
};

class ProgressTest : public ::testing::Test {
protected:
    void TearDown() override { Globals::progressPercent = 0; }

    // The order matters: progress is built from the other two, so it must be constructed after
    // them and destroyed before them.
    StatusRecorder recorder;
    ManualClock clock;
    MacKVAppFrameBufferUpdateProgress progress{recorder, clock.Function()};
};

TEST_F(ProgressTest, UpdatesEveryMillisecondForTwoSecondsSendSevenPercentages) {
    progress.OnStartUpdate("Updating images", 2000);
    for (int i = 1; i <= 2000; ++i) {
        clock.Advance(std::chrono::milliseconds(1));
        progress.OnUpdate(std::uint64_t(i));
    }
    // One text for the start, then one each time 250 ms have passed since the last.
    const std::vector<std::wstring> expected = {L"Updating images",     L"Updating images 12%",
                                                L"Updating images 25%", L"Updating images 37%",
                                                L"Updating images 50%", L"Updating images 62%",
                                                L"Updating images 75%", L"Updating images 87%"};
    // Percentages are cut, not rounded: 750 of 2000 is 37.5 and reads 37%.
    EXPECT_EQ(recorder.texts, expected);
}

TEST_F(ProgressTest, NothingIsSentForACountOrATotalOfZero) {
    struct Case {
        const char* name;
        std::uint64_t total, count;
    };
    const Case cases[] = {{"count 0", 100, 0}, {"total 0", 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.texts.clear();
        progress.OnStartUpdate("Filtering", c.total);
        // A full second passes, so the interval cannot be what holds a percentage back.
        clock.Advance(std::chrono::seconds(1));
        progress.OnUpdate(c.count);
        EXPECT_EQ(recorder.texts, std::vector<std::wstring>{L"Filtering"});
    }
}

TEST_F(ProgressTest, TheEndGivesWholeSecondsAndTheRendersPercentageLeadsEveryText) {
    Globals::progressPercent = 40;
    progress.OnStartUpdate("Building GI tree", 10);
    // The part second is dropped: 3999 ms reads as 3 seconds.
    clock.Advance(std::chrono::milliseconds(3999));
    progress.OnUpdate(5);
    progress.OnFinishUpdate();
    const std::vector<std::wstring> expected = {
        L"40% complete - Building GI tree", L"40% complete - Building GI tree 50%",
        L"40% complete - Building GI tree completed in 3 seconds"};
    EXPECT_EQ(recorder.texts, expected);

    // At 100 the leading percentage is left out. The clock has not moved, so the time stays 3
    // seconds.
    Globals::progressPercent = 100;
    progress.OnFinishUpdate();
    EXPECT_EQ(recorder.texts.back(), L"Building GI tree completed in 3 seconds");
}

TEST_F(ProgressTest, WorkersReportingAtOnceSendOneTextPerInterval) {
    progress.OnStartUpdate("Updating images", 8000);
    // The first report finds the interval passed and is sent; the other 7999 find no time gone
    // since. Which worker comes first is open, so just the number of texts is checked.
    clock.Advance(std::chrono::seconds(1));
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([this, t] {
            for (int i = 1; i <= 1000; ++i)
                progress.OnUpdate(std::uint64_t(t * 1000 + i));
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(recorder.texts.size(), 2u) << "the clock stood still after the first report";
}

} // namespace
} // namespace Vorel
