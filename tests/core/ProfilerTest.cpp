/*
 * Checks the profiler from its smallest parts up: the text for memory sizes, the Period record,
 * ScopedPeriod, which reports a Begin and an End to a recorder, and the recorders that turn those
 * periods into text. Most recorder tests feed periods with fixed times made by At, so whole lines
 * can be compared. Tests that use the real clock can only bracket the times or check the ends of a
 * line. The log tests gather what passes through the shared Logstream in a fixture.
 */
#include "core/Profiler.h"
#include "core/Logstream.h"
#include "core/ProfilerRecorders.h"
#include "core/Timer.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace pt = boost::posix_time;
using Vorel::Profiler::Period;

TEST(FormatMemory, SignAndUnit) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // Units change at exact powers of 1024, so 1023 stays in bytes, and -1536 is -1.5Kb. Gb is the
    // largest unit, and 2^40 is expected in plain bytes again. The minimum needs care because its
    // magnitude, 2^63, does not fit a signed 64-bit integer.
    const Case cases[] = {
        {500, "+500b"},
        {1023, "+1023b"},
        {1024, "+1Kb"},
        {-1536, "-1.5Kb"},
        {1048576, "+1Mb"},
        {3 * 1048576 + 524288, "+3.5Mb"},
        {1073741824, "+1Gb"},
        {5LL * 1073741824, "+5Gb"},
        {1LL << 40, "+1099511627776b"},
        {0, "+0b"},
        {-1, "-1b"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808b"},
        {std::numeric_limits<std::int64_t>::max(), "+9223372036854775807b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vorel::Profiler::FormatMemory(c.bytes), c.text) << c.bytes;
}

TEST(Period, DefaultsAndCutTexts) {
    const Period empty;
    EXPECT_EQ(empty.GetLineNumber(), 4294967295u);
    EXPECT_STREQ(empty.GetFileName(), "");
    EXPECT_STREQ(empty.GetFunctionName(), "");
    EXPECT_STREQ(empty.GetAdditionalInfo(), "");
    EXPECT_EQ(empty.GetThreadID(), std::thread::id());
    // 1400-01-01 is the earliest date Boost's calendar can hold; it marks a time that was never
    // set.
    EXPECT_EQ(empty.GetStartTime(), pt::ptime(boost::gregorian::date(1400, 1, 1)));
    EXPECT_EQ(empty.GetEndTime(), pt::ptime(boost::gregorian::date(1400, 1, 1)));

    const std::string longName(200, 'f');
    // The 200 characters are cut to the first 127, and a null text reads back as an empty one.
    const Period cut(longName.c_str(), nullptr, 12, "info", std::this_thread::get_id());
    EXPECT_EQ(std::string(cut.GetFileName()), longName.substr(0, 127));
    EXPECT_STREQ(cut.GetFunctionName(), "");
    EXPECT_STREQ(cut.GetAdditionalInfo(), "info");
    EXPECT_EQ(cut.GetLineNumber(), 12u);
    EXPECT_EQ(cut.GetThreadID(), std::this_thread::get_id());

    const Period copy = cut;
    EXPECT_EQ(std::string(copy.GetFileName()), longName.substr(0, 127));
}

// Keeps copies of the periods it is given, so a test can look at them after the ScopedPeriod has
// gone. The optional flag is not owned: it must outlive the recorder, whose destructor sets it.
class RecordingRecorder : public Vorel::Profiler::RecorderInterface {
public:
    explicit RecordingRecorder(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~RecordingRecorder() override {
        if (destroyed_ != nullptr)
            *destroyed_ = true;
    }
    void Begin(const Period& period) override { begun.push_back(period); }
    void End(const Period& period) override { ended.push_back(period); }

    std::vector<Period> begun, ended;

private:
    bool* destroyed_;
};

TEST(ScopedPeriod, ReportsItsLifetime) {
    RecordingRecorder recorder;
    pt::ptime beforeEnd;
    {
        Vorel::Profiler::ScopedPeriod period("a.cpp", "Run", 7, "pass", &recorder);
        // Begin is reported by the constructor and End not before the destructor, so inside the
        // block there is one of the first and none of the second.
        EXPECT_EQ(recorder.begun.size(), 1u);
        EXPECT_TRUE(recorder.ended.empty());
        beforeEnd = pt::microsec_clock::local_time();
    }
    const pt::ptime afterEnd = pt::microsec_clock::local_time();
    // The times taken just before and just after the closing brace must enclose the reported end.
    // An assertion is used because the next line reads element 0.
    ASSERT_EQ(recorder.ended.size(), 1u);
    const Period& ended = recorder.ended[0];
    EXPECT_STREQ(ended.GetFunctionName(), "Run");
    EXPECT_EQ(ended.GetThreadID(), std::this_thread::get_id());
    EXPECT_EQ(ended.GetStartTime(), recorder.begun[0].GetStartTime());
    // The end is taken when the scope closes, whatever the time it took.
    EXPECT_LE(ended.GetStartTime(), beforeEnd);
    EXPECT_LE(beforeEnd, ended.GetEndTime());
    EXPECT_LE(ended.GetEndTime(), afterEnd);
    // A start left at its default would be in the year 1400.
    EXPECT_GT(ended.GetStartTime().date().year(), 2000);

    // Nothing to report to, and nothing breaks.
    Vorel::Profiler::ScopedPeriod silent("a.cpp", "Run", 8, nullptr, nullptr);
}

// Makes a period with fixed times. The start is in milliseconds after the timer's global start,
// which is the value the tree prints, while the length is in microseconds, so that rounding to
// milliseconds can be tested.
Period At(const char* function, const char* info, std::thread::id thread, int startMs,
          int lengthUs) {
    // s_globalStart is read below, so the timer has to be initialised first.
    Vorel::Timer::Initialise();
    Period period("Scene.cpp", function, 40, info, thread);
    period.SetStartTime(Vorel::Timer::s_globalStart + pt::milliseconds(startMs));
    period.SetEndTime(period.GetStartTime() + pt::microseconds(lengthUs));
    return period;
}

TEST(HierarchicalRecorder, WritesTheTreeWhenTheOutermostPeriodEnds) {
    Vorel::Timer::Initialise();
    std::ostringstream out;
    // An unusual precision is set so that the check at the end can tell whether the recorder puts
    // back the one it found.
    out.precision(9);
    Vorel::Profiler::HierarchicalRecorder recorder(out);

    const Period outer = At("Render", "frame", std::this_thread::get_id(), 5, 12346678);
    const Period first = At("Trace", "", std::thread::id(), 10, 2999);
    const Period second = At("Shade", "x", std::thread::id(), 20, 500);
    const Period deepest = At("Sample", "y", std::thread::id(), 21, 1000);
    // The calls nest as scopes would: Trace opens and closes inside Render, then Shade opens with
    // Sample inside it. Each End belongs to the latest period still open.
    recorder.Begin(outer);
    recorder.Begin(first);
    recorder.End(first);
    recorder.Begin(second);
    recorder.Begin(deepest);
    recorder.End(deepest);
    recorder.End(second);
    // The three inner periods have ended, yet nothing may be written while Render is open: its
    // line comes first and needs its length.
    EXPECT_EQ(out.str(), "");
    recorder.End(outer);

    std::ostringstream thread;
    thread << std::hex << std::this_thread::get_id();
    // Each level is indented by one space. The first time is the length and the second the start.
    // Lengths lose their fraction, so 2999 microseconds print as 2 ms and 500 as 0 ms; 12346 ms,
    // at four significant digits, becomes 1.235e+04.
    EXPECT_EQ(out.str(), "Render [frame] 1.235e+04 ms 5 ms " + thread.str() +
                             " Scene.cpp(40) \n"
                             " Trace [] 2 ms 10 ms {Not-any-thread} Scene.cpp(40) \n"
                             " Shade [x] 0 ms 20 ms {Not-any-thread} Scene.cpp(40) \n"
                             "  Sample [y] 1 ms 21 ms {Not-any-thread} Scene.cpp(40) \n");
    EXPECT_EQ(out.precision(), 9);

    // The next period starts a new tree.
    out.str("");
    recorder.Begin(first);
    recorder.End(first);
    // Trace was indented by one space as a child above; as the outermost period it has no indent,
    // so the depth went back to zero.
    EXPECT_EQ(out.str(), "Trace [] 2 ms 10 ms {Not-any-thread} Scene.cpp(40) \n");
}

TEST(RecorderInstance, OwnsTheThreadsRecorder) {
    bool replaced = false, ended = false;
    // A thread of its own starts with an empty instance and, by ending, shows that the recorder is
    // destroyed with the thread.
    std::thread([&] {
        auto& instance = Vorel::Profiler::RecorderInstance::m_thread_instance;
        EXPECT_EQ(instance, nullptr);
        instance = std::make_unique<RecordingRecorder>(&replaced);
        // Assigning a new recorder destroys the one before it, while the new one stays alive.
        instance = std::make_unique<RecordingRecorder>(&ended);
        EXPECT_TRUE(replaced);
        EXPECT_FALSE(ended);
    }).join();
    // Nothing reset the instance by hand, so the thread's exit destroyed the second recorder.
    // join() makes that complete before the flag is read.
    EXPECT_TRUE(ended);
    EXPECT_EQ(Vorel::Profiler::RecorderInstance::m_thread_instance, nullptr);
}

TEST(TTYRecorder, WritesEachEndedPeriod) {
    Vorel::Profiler::TTYRecorder recorder;
    testing::internal::CaptureStdout();
    // Output is captured from before Begin, so the exact match also shows that Begin prints
    // nothing. The 2500 microseconds are cut to 2 milliseconds.
    recorder.Begin(At("Run", "i", std::thread::id(), 0, 2500));
    recorder.End(At("Run", "i", std::thread::id(), 0, 2500));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Scene.cpp(40) : 2millisecs\n");
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The length is compared first because the subtraction would wrap round for a text shorter
    // than the ending.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The log drops text until a file is attached, so these tests give it one of their own.
class ProfilerLog : public ::testing::Test {
protected:
    void SetUp() override {
        Vorel::Logstream::Out().SetStream((folder_ / "log.txt").wstring());
        // The log hands over its text in pieces, possibly on the thread that writes, so they are
        // joined under the lock that Text also takes.
        connection_ = Vorel::Logstream::Out().Filter().Connect([this](const std::string& piece) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += piece;
        });
    }
    // The callback holds this, and the log outlives the fixture, so it must be disconnected before
    // the fixture is destroyed.
    void TearDown() override { connection_.disconnect(); }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

    KorvaneTest::TemporaryFolder folder_{"korvane-profiler"};
    boost::signals2::connection connection_;
    std::mutex mutex_;
    std::string text_;
};

TEST_F(ProfilerLog, LogRecorderWritesEachEndedPeriod) {
    Vorel::Profiler::LogRecorder recorder;
    recorder.Begin(At("Build", "kd-tree", std::thread::id(), 0, 42900));
    EXPECT_EQ(Text(), "");
    // 42900 microseconds are cut to 42 milliseconds, not rounded to 43.
    recorder.End(At("Build", "kd-tree", std::thread::id(), 0, 42900));
    EXPECT_EQ(Text(), "+Scene.cpp(40) Build kd-tree 42 millisecs\n");
}

TEST_F(ProfilerLog, RenderThreadTreeReachesTheLog) {
    Vorel::Timer::Initialise();
    std::thread([] {
        using Vorel::Profiler::RecorderInstance;
        // The instance belongs to the current thread, so it has to be set inside the thread that
        // does the profiling.
        RecorderInstance::m_thread_instance =
            std::make_unique<Vorel::Profiler::HierarchicalRecorder>(Vorel::Logstream::Out());
        {
            // The inner period is declared second and so destroyed first. Its End comes before the
            // outer one's, and the outer End then writes the whole tree.
            Vorel::Profiler::ScopedPeriod outer("Render.cpp", "RenderPass", 10, "pass 1",
                                                RecorderInstance::m_thread_instance.get());
            Vorel::Profiler::ScopedPeriod inner("Render.cpp", "TraceRays", 20, "",
                                                RecorderInstance::m_thread_instance.get());
        }
        // The periods hold a bare pointer to the recorder, so it may be released only after their
        // block has closed.
        RecorderInstance::m_thread_instance.reset();
    }).join();
    std::istringstream text(Text());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << Text();
    // The times and thread id differ from run to run, so only the start and the end of each line
    // are compared. A result of 0 from rfind with position 0 means the line starts with the text.
    EXPECT_EQ(lines[0].rfind("RenderPass [pass 1] ", 0), 0u) << lines[0];
    EXPECT_TRUE(EndsWith(lines[0], " Render.cpp(10) ")) << lines[0];
    EXPECT_EQ(lines[1].rfind(" TraceRays [] ", 0), 0u) << lines[1];
    EXPECT_TRUE(EndsWith(lines[1], " Render.cpp(20) ")) << lines[1];
    // ScopedPeriod notes the thread it runs on, so the text used for an empty thread id must not
    // appear.
    EXPECT_EQ(lines[1].find("{Not-any-thread}"), std::string::npos);
}

} // namespace
