/*
 * Checks the process-wide log stream: text written with << is gathered per thread and passed on as
 * whole pieces, first to the listeners connected to Filter() and to the file named by SetStream.
 * The LogstreamFile tests give the stream a new file each and compare what a Listener heard with
 * what the file holds. They also cover failing paths, odd characters, several threads, and
 * listeners that write or throw. The LogstreamFresh tests run in new processes, since they need a
 * log that nothing has used yet.
 */
#include "core/Logstream.h"
#include "core/LoggingOverflowHandler.h"

#include <boost/numeric/conversion/converter.hpp>
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vorel::Logstream;

// Records each piece the log emits while it lives. Pieces can arrive from several threads, so a
// mutex guards the list, and the destructor disconnects because the slot holds a pointer to this
// object.
class Listener {
public:
    Listener()
        : connection_(Logstream::Out().Filter().Connect([this](const std::string& piece) {
              std::lock_guard<std::mutex> lock(mutex_);
              pieces_.push_back(piece);
          })) {}
    ~Listener() { connection_.disconnect(); }

    // Returns a copy made under the lock, so the caller can compare it while other threads still
    // log.
    std::vector<std::string> Pieces() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pieces_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> pieces_;
    // Declared last so that the mutex and the list are built before the slot is connected and can
    // first be called.
    boost::signals2::connection connection_;
};

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string,
// so a missing log shows up as a failed comparison.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test logs into a file of its own folder; the stream itself is process-wide.
class LogstreamFile : public ::testing::Test {
protected:
    void SetUp() override { Logstream::Out().SetStream(logPath_.wstring()); }

    // The order of these three members matters: each is initialised from the one before it, and
    // all are ready when SetUp opens the log.
    KorvaneTest::TemporaryFolder temporary_{"korvane-log"};
    const fs::path folder_ = temporary_.Path();
    const fs::path logPath_ = folder_ / "log.txt";
};

TEST_F(LogstreamFile, PiecesReachListenersThenTheFile) {
    Logstream::Out() << "before the listener" << std::endl;
    Listener listener;
    // Several << calls make up one piece, which goes out at std::endl.
    Logstream::Out() << "a" << 1 << ' ' << 2.5 << std::endl;
    // Without a line end this text is held back, so the listener still has one piece. It comes out
    // later joined with "line".
    Logstream::Out() << "partial ";
    EXPECT_EQ(listener.Pieces(), std::vector<std::string>({"a1 2.5\n"}));
    Logstream::Out() << "line" << std::endl;
    EXPECT_EQ(listener.Pieces(), std::vector<std::string>({"a1 2.5\n", "partial line\n"}));
    EXPECT_EQ(ReadFile(logPath_), "before the listener\na1 2.5\npartial line\n");
}

TEST_F(LogstreamFile, DisconnectedListenerHearsNothing) {
    std::vector<std::string> heard;
    boost::signals2::connection connection =
        Logstream::Out().Filter().Connect([&heard](const std::string& s) { heard.push_back(s); });
    Logstream::Out() << "one" << std::endl;
    connection.disconnect();
    Logstream::Out() << "two" << std::endl;
    EXPECT_EQ(heard, std::vector<std::string>({"one\n"}));
}

TEST_F(LogstreamFile, OpeningAgainTruncates) {
    Logstream::Out() << "first run" << std::endl;
    // Opens the same path a second time; if the file were appended to, the first line would still
    // be there.
    Logstream::Out().SetStream(logPath_.wstring());
    Logstream::Out() << "second run" << std::endl;
    EXPECT_EQ(ReadFile(logPath_), "second run\n");
}

// Two renderers with one data folder share the file, and each start truncates it: the one
// already running must go on at the new end, not leave a run of NUL bytes up to its old offset.
TEST_F(LogstreamFile, WritesGoToTheEndAfterAnotherStartTruncatedTheFile) {
    Logstream::Out() << "first renderer starts" << std::endl;
    {
        // The inner scope closes this stream, so its 7 bytes are in the file before the log writes
        // again. The log had written 22 bytes by then; going on at offset 22 would leave 15 NUL
        // bytes after "second\n".
        std::ofstream secondStart(logPath_, std::ios::trunc);
        secondStart << "second\n";
    }
    Logstream::Out() << "first goes on" << std::endl;
    EXPECT_EQ(ReadFile(logPath_), "second\nfirst goes on\n");
}

TEST_F(LogstreamFile, MissingFolderStillFeedsListeners) {
    Listener listener;
    const fs::path missing = folder_ / "no such folder" / "log.txt";
    Logstream::Out().SetStream(missing.wstring());
    Logstream::Out() << "first" << std::endl;
    Logstream::Out() << "second" << std::endl;
    // A stream left in a failed state would ignore every later <<, and the listeners would go
    // silent along with the file.
    EXPECT_TRUE(Logstream::Out().good());
    EXPECT_EQ(listener.Pieces(), std::vector<std::string>({"first\n", "second\n"}));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(LogstreamFile, NonAsciiPathAndWideText) {
    // The same name is given here as UTF-8 bytes and to the log as wide text, so the file can be
    // read back only if the log converted the path to UTF-8.
    const fs::path path = folder_ / "Caf\xC3\xA9-log.txt";
    Logstream::Out().SetStream(folder_.wstring() + L"/Caf\u00e9-log.txt");
    // Write adds the line end itself. The last character lies beyond 16 bits and becomes the four
    // bytes F0 9F 98 80.
    Logstream::Write(L"r\u00e9sum\u00e9 \U0001F600");
    EXPECT_EQ(ReadFile(path), "r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80\n");
}

// The expected stamp comes from the C library's clock and an English month table.
std::string ExpectedStamp(std::time_t t) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // tm_year counts from 1900, so 100 prints as 2000, and tm_mon counts from 0, which fits the
    // table index. The stamp ends in a space, and the message follows directly.
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%s-%02d %02d:%02d:%02d ", local.tm_year + 1900,
                  months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

TEST_F(LogstreamFile, TimeStampedLines) {
    const std::time_t before = std::time(nullptr);
    Logstream::Out().TimeStamp("narrow message");
    Logstream::Out().TimeStamp(L"wide \u00e9");
    // With no message only the stamp is written and the line stays open, so "tail" completes it.
    Logstream::Out().TimeStamp();
    Logstream::Out() << "tail" << std::endl;
    const std::time_t after = std::time(nullptr);

    std::istringstream lines(ReadFile(logPath_));
    const std::string messages[] = {"narrow message", "wide \xC3\xA9", "tail"};
    for (const std::string& message : messages) {
        SCOPED_TRACE(message);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        bool isNow = false;
        // The clock may tick between the calls, so a line passes if its stamp matches any second
        // from before to after.
        for (std::time_t t = before; t <= after; ++t)
            isNow = isNow || line == ExpectedStamp(t) + message;
        EXPECT_TRUE(isNow) << line;
    }
    std::string extra;
    // Three messages must give three lines; a further one would mean that the bare stamp had ended
    // its own line.
    EXPECT_FALSE(std::getline(lines, extra));
}

// Wide text comes from the socket: a unit with no UTF-8 form must never make the log throw.
TEST_F(LogstreamFile, CharactersWithoutUTF8FormAreLoggedAsReplacements) {
    // 0xD800 is half of a surrogate pair standing alone, and 0x110000 is one past the last Unicode
    // code point. Each must become U+FFFD, the bytes EF BF BD, with the letters around it kept.
    const std::wstring surrogate = std::wstring(L"a") + wchar_t(0xD800) + L"b";
    const std::wstring tooLarge = std::wstring(L"c") + wchar_t(0x110000) + L"d";
    EXPECT_NO_THROW(Logstream::Write(tooLarge));
    EXPECT_NO_THROW(Logstream::Out().TimeStamp(surrogate));
    Logstream::Out() << "next" << std::endl;

    std::istringstream lines(ReadFile(logPath_));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // The literal is split because d is a hex digit and would otherwise be read as part of the
    // \xBD escape. The same holds for the b below.
    EXPECT_EQ(line, "c\xEF\xBF\xBD" "d");
    ASSERT_TRUE(std::getline(lines, line));
    const std::string stamped = "a\xEF\xBF\xBD" "b";
    // Keeps the subtraction in the next check from wrapping around when the line is too short.
    ASSERT_GE(line.size(), stamped.size());
    // Only the end of the line is compared, since a time stamp stands before it.
    EXPECT_EQ(line.substr(line.size() - stamped.size()), stamped) << line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "next");
}

TEST_F(LogstreamFile, LinesFromManyThreadsStayWhole) {
    Listener listener;
    constexpr int ThreadCount = 8;
    constexpr int LineCount = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([t] {
            // The run of x changes from 0 to 96 characters with i, so lines of different length
            // compete and a torn or mixed line would match no expected one.
            for (int i = 0; i < LineCount; ++i)
                Logstream::Out() << "thread " << t << " line " << i << " "
                                 << std::string(i % 97, 'x') << " end" << std::endl;
        });
    for (std::thread& thread : threads)
        thread.join();

    // Threads may interleave whole lines in any order, so multisets are compared: each of the 8 *
    // 300 = 2400 lines must be there exactly once, both at the listener and in the file.
    std::multiset<std::string> expected;
    for (int t = 0; t < ThreadCount; ++t)
        for (int i = 0; i < LineCount; ++i)
            expected.insert("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                            std::string(i % 97, 'x') + " end\n");
    const std::vector<std::string> pieces = listener.Pieces();
    EXPECT_EQ(std::multiset<std::string>(pieces.begin(), pieces.end()), expected);

    std::multiset<std::string> fileLines;
    std::istringstream lines(ReadFile(logPath_));
    for (std::string line; std::getline(lines, line);)
        fileLines.insert(line + "\n");
    EXPECT_EQ(fileLines, expected);
}

TEST_F(LogstreamFile, TextLeftByAnEndingThreadIsKept) {
    Listener listener;
    // The text has no line end, so it is the end of the thread that passes it on, unchanged and
    // with no newline added. The join makes sure this has happened before the check.
    std::thread([] { Logstream::Out() << "no line end"; }).join();
    EXPECT_EQ(listener.Pieces(), std::vector<std::string>({"no line end"}));
}

TEST_F(LogstreamFile, ListenerMayWriteToTheLog) {
    bool isInside = false;
    // Writes to the log from inside a log callback. A plain lock held by the log during the call
    // would deadlock here. The flag and the "echo" prefix test both stop the echo from answering
    // itself.
    boost::signals2::connection echo =
        Logstream::Out().Filter().Connect([&isInside](const std::string& piece) {
            if (isInside || piece.rfind("echo", 0) == 0)
                return;
            isInside = true;
            Logstream::Out() << "echo " << piece.size() << std::endl;
            isInside = false;
        });
    Logstream::Out() << "hello" << std::endl;
    Logstream::Out() << "world!" << std::endl;
    echo.disconnect();
    // The sizes count the newline: "hello\n" is 6 and "world!\n" is 7. Each echo lands after the
    // line that caused it.
    EXPECT_EQ(ReadFile(logPath_), "hello\necho 6\nworld!\necho 7\n");
}

TEST_F(LogstreamFile, ThrowingListenerDoesNotSilenceTheLog) {
    boost::signals2::connection thrower = Logstream::Out().Filter().Connect(
        [](const std::string&) { throw std::runtime_error("listener failed"); });
    Logstream::Out() << "first" << std::endl;
    thrower.disconnect();
    Logstream::Out() << "second" << std::endl;
    // An exception that escapes into an output stream normally sets its bad bit, after which every
    // << does nothing, so the state is checked as well as the text. What becomes of "first" is
    // left open.
    EXPECT_TRUE(Logstream::Out().good());
    EXPECT_NE(ReadFile(logPath_).find("second\n"), std::string::npos) << ReadFile(logPath_);
}

TEST_F(LogstreamFile, OverflowWarnings) {
    using ToByte = boost::numeric::converter<std::int8_t, int,
                                             boost::numeric::conversion_traits<std::int8_t, int>,
                                             Vorel::LoggingOverflowHandler>;
    Listener listener;
    // 100 fits the range -128 to 127 and must give no warning, which the list of exactly three
    // pieces below confirms.
    EXPECT_EQ(ToByte::convert(100), 100);
    ToByte::convert(1000);
    ToByte::convert(-1000);
    // The converter itself never reports 7, so the handler is called directly to reach its text
    // for an unknown result.
    Vorel::LoggingOverflowHandler()(static_cast<boost::numeric::range_check_result>(7));
    EXPECT_EQ(listener.Pieces(),
              std::vector<std::string>(
                  {"Warning: numeric overflow (\"positive overflow\") caught, the render may not "
                   "look as expected\n",
                   "Warning: numeric overflow (\"negative overflow\") caught, the render may not "
                   "look as expected\n",
                   "Warning: numeric overflow (\"unknown error\") caught, the render may not look "
                   "as expected\n"}));
}

// "00:00:00" or "00:00:00.000123": six fractional digits when not zero. How long the test took
// is the machine's business, so any hours, minutes and seconds will do.
bool IsDuration(const std::string& text) {
    if (text.size() != 8 && text.size() != 15)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In the short form the loop ends at index 7, so the '.' at index 8 is looked for only in
        // the 15-character form.
        const bool isSeparator = i == 2 || i == 5 || i == 8;
        const char expected = i == 8 ? '.' : ':';
        if (isSeparator ? text[i] != expected : !std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

TEST(LogstreamMarks, MarksAndElapsedTime) {
    // Other tests in the same process may have taken marks already, so the numbers are checked
    // relative to this one.
    const std::uint32_t first = Logstream::TimeMark();
    EXPECT_GE(first, 1u);
    EXPECT_EQ(Logstream::TimeMark(), first + 1);
    // Marking an existing number again keeps that number and uses up no new one, while 0 asks for
    // a new mark. If first is 1, the calls give 1, 2, 1 and 3, and 4 is then the lowest number
    // that does not exist.
    EXPECT_EQ(Logstream::TimeReMark(first), first);
    EXPECT_EQ(Logstream::TimeReMark(0), first + 2);
    EXPECT_THROW(Logstream::TimeReMark(first + 3), std::out_of_range);
    EXPECT_THROW(Logstream::TimeSinceMark(first + 3), std::out_of_range);
    const std::string elapsed = Logstream::TimeSinceMark(first);
    EXPECT_TRUE(IsDuration(elapsed)) << elapsed;
}

// These need a process in which the log has never been used, so each runs in a fresh copy of
// the test program.
class LogstreamFresh : public ::testing::Test {
protected:
    // The "threadsafe" style starts the test program anew for the child. A plain fork would copy a
    // log that earlier tests had already opened.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LogstreamFresh, NothingIsEmittedBeforeTheFileIsSet) {
    // The checks run in a child process, so the result travels back as its exit code: 0 when
    // nothing was heard. The fixture never calls SetStream, which is the state under test.
    EXPECT_EXIT(
        {
            std::vector<std::string> heard;
            Logstream::Out().Filter().Connect(
                [&heard](const std::string& s) { heard.push_back(s); });
            Logstream::Out() << "dropped" << std::endl;
            std::exit(heard.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LogstreamFresh, FirstMarksAreOneAndTwo) {
    // Numbering has to start at 1 because TimeReMark takes 0 as a request for a new mark.
    EXPECT_EXIT(
        {
            const std::uint32_t first = Logstream::TimeMark();
            const std::uint32_t second = Logstream::TimeMark();
            std::exit(first == 1 && second == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
