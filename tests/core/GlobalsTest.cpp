/*
 * Checks state that belongs to the whole process: image timers, GI data, the colour manager and
 * its table, sample counts and the canvas. Since it outlives a single test, the tests put back the
 * real clock, gamma 2.2, empty counts and no canvas when they are done. Timer lines are caught by
 * a listener on the log, and a clock moved by hand makes their figures exact. Ownership is checked
 * by counting destructor calls or by handing the same object in twice. Colour manager calls take
 * the lock as an argument, so each of those tests holds it from start to end.
 */
#include "core/Globals.h"

#include "core/BitmapInTable.h"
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
    // The log outlives this object and the slot writes to its text, so the slot must be gone
    // before the members are.
    ~LogCapture() { connection_.disconnect(); }

    std::string text;

private:
    KorvaneTest::TemporaryFolder folder_;
    boost::signals2::connection connection_;
};

// The figure of a "label: seconds" line, or -1 when the line has another shape.
double SecondsIn(const std::string& line, const std::string& label) {
    const std::string prefix = label + ": ";
    // The size test comes first: it leaves at least one character after the prefix, so the length
    // below cannot wrap. "First image: 0.007\n" has 19 characters, 13 of them prefix, which gives
    // a figure of 19 - 13 - 1 = 5.
    if (line.size() <= prefix.size() || line.compare(0, prefix.size(), prefix) != 0 ||
        line.back() != '\n')
        return -1.0;
    const std::string figure = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // Signs, exponents and further lines are refused, so -1 cannot be mistaken for a figure.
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
    // Neither timer has been started yet in this process, which is why this must come before any
    // start.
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
    // 30000 + 1234567 = 1264567 microseconds, cut to 1264 ms; rounding would have given 1.265.
    EXPECT_EQ(log.text, "Final A: 1.264\n") << "a second stop keeps the start; whole milliseconds";

    log.text.clear();
    Globals::StartFirstImageTimer("First image");
    gFakeNow += 2ms;
    Globals::StartFinalImageTimer("Final B");
    gFakeNow += 5ms;
    Globals::StopFirstImageTimer();
    Globals::StopFinalImageTimer();
    // Both stop at the same moment, 2 + 5 = 7 ms after the first timer's start and 5 ms after the
    // second's.
    EXPECT_EQ(log.text, "First image: 0.007\nFinal B: 0.005\n") << "each timer keeps its own start";
    EXPECT_TRUE(Vorel::Timer::s_initialised);

    // The real clock gives some figure; its size is the machine's business.
    Globals::SetImageTimerClock(nullptr);
    log.text.clear();
    // Started anew, because a start taken from the fake clock has no meaning against the real one.
    Globals::StartFirstImageTimer("First image");
    Globals::StopFirstImageTimer();
    EXPECT_GE(SecondsIn(log.text, "First image"), 0.0) << log.text;
}

// Adds to a counter owned by the test, so each object must be destroyed before that counter goes
// out of scope.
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
    // For a moment two unique_ptrs own one object. The setter has to notice that it already holds
    // it and let go of one without deleting.
    Globals::SetGIData(std::unique_ptr<Vorel::GIDataBase>(generated));
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(Globals::giData.get(), generated);

    struct Case {
        bool generated;
        const void* buffer;
    };
    // Either the flag or the buffer is missing, and both are needed to count as generated. The
    // first round destroys the original object and the second destroys the first round's, hence
    // two deaths.
    for (const Case& c : {Case{false, &buffer}, Case{true, nullptr}}) {
        Globals::SetGIData(std::make_unique<CountedGIData>(deaths, c.generated, c.buffer));
        EXPECT_FALSE(Globals::IsGIGenerated()) << c.generated;
    }
    EXPECT_EQ(deaths, 2);
    // Also needed for clean-up: the last object refers to the local counter.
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
    // The same pointer again must not delete the manager in use; the gamma read below would
    // otherwise touch a dead object.
    Globals::SetColourManager(
        lock, std::unique_ptr<Vorel::ColourCorrection::ColourCorrectionManager>(replacement));
    EXPECT_FLOAT_EQ(Globals::GetColourManager(lock).GetDeviceGamma(), 1.8f) << "still alive";

    // Back to the starting gamma, which this test's first checks expect if the tests are repeated
    // or shuffled.
    Globals::SetColourManager(
        lock, std::make_unique<Vorel::ColourCorrection::GammaColourCorrection>(2.2f, 2.2f, 2.2f));
}

// Releasing the replaced tables keeps the current one, which still decodes as its manager does.
TEST(GlobalsColourManager, ReleasingReplacedTablesKeepsTheCurrentOne) {
    Vorel::CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
    for (const float gamma : {1.0f, 1.8f})
        Globals::SetColourManager(
            lock,
            std::make_unique<Vorel::ColourCorrection::GammaColourCorrection>(gamma, gamma, gamma));
    const Vorel::BitmapInTable* current = &Globals::GetBitmapInTable();
    Globals::ReleaseReplacedBitmapInTables(lock);
    // The second call finds nothing new to release and must still spare the current table.
    Globals::ReleaseReplacedBitmapInTables(lock);
    ASSERT_EQ(&Globals::GetBitmapInTable(), current);
    // A table built afresh from the same manager gives the reference, so the channels are compared
    // exactly, without a tolerance.
    const Vorel::BitmapInTable fresh(Globals::GetColourManager(lock));
    const Vorel::Colour8 texel(0x40A0FF80u);
    const Vorel::Colour expected = fresh.Convert(texel);
    const Vorel::Colour read = Globals::GetBitmapInTable().Convert(texel);
    EXPECT_EQ(read.r, expected.r);
    EXPECT_EQ(read.g, expected.g);
    EXPECT_EQ(read.b, expected.b);
    EXPECT_EQ(read.a, expected.a);

    Globals::SetColourManager(
        lock, std::make_unique<Vorel::ColourCorrection::GammaColourCorrection>(2.2f, 2.2f, 2.2f));
}

TEST(GlobalsSampleCounts, OneZeroedRecordPerWorkerKeptAcrossEnables) {
    Globals::EnableCountUpdatedSamples();
    ASSERT_EQ(Globals::updatedSampleCounts.size(), Vorel::GetMaxThreads());
    EXPECT_TRUE(Globals::countUpdatedSamples);
    Globals::updatedSampleCounts[0].lightSamples = 3;
    // Added, not assigned: with a single worker the first and last records are the same one, and
    // the sum is still 3 + 4 = 7.
    Globals::updatedSampleCounts.back().lightSamples += 4;
    Globals::updatedSampleCounts.back().otherSamples = 5;
    // Enabling again must neither zero nor resize the records, or the sums below would be lost.
    Globals::EnableCountUpdatedSamples();
    const Vorel::SampleCounts sum = Globals::GetUpdatedSampleCounts();
    EXPECT_EQ(sum.lightSamples, 7u);
    EXPECT_EQ(sum.otherSamples, 5u);
    EXPECT_EQ(sum.primarySamples, 0u);

    Globals::ResetUpdatedSampleCounts();
    EXPECT_EQ(Globals::GetUpdatedSampleCounts().lightSamples, 0u);
    // Leaves counting off and the records gone, so that a later enable starts from zero.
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
    // Both pointers share one reference count, so the canvas dies only after the second reset. The
    // lock then gives null, which shows that the state itself keeps no owning reference.
    held.reset();
    canvas.reset();
    EXPECT_EQ(Globals::LockCanvas(), nullptr);
    Globals::SetCanvas({});
}

} // namespace
