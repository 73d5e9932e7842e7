/*
 * Checks how log text travels from any thread to the message window, and how the window keeps its
 * text short and its scroll position steady. Writers append to a LogTextBuffer, whose return value
 * says whether a take has to be requested; the window's side takes everything gathered so far in
 * one go. Both the buffer and the window drop their oldest text when they hold too much, and put
 * the same marker line where it was. The window tests need the offscreen application from
 * WindowTest, while the buffer tests run without Qt.
 */
#include "app/MessageWindow.h"

#include "core/Logstream.h"

#include "WindowTestSupport.h"

#include <QPlainTextEdit>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Vorel {
namespace {

using Testing::WindowTest;

const QString Marker = QStringLiteral(".....Messages Skipped.....");

QString Text(const MessageWindow& window) {
    return window.textView()->toPlainText();
}

TEST_F(WindowTest, MessagesDropTheOldestKilobyteOnlyFromFourKilobytesOn) {
    struct Case {
        const char* name;
        int before;
        bool isTrimmed;
    };
    // The length that counts is the one before the append: 4095 + 5 = 4100 characters stay whole,
    // while a window already holding 4096 loses its first 1024.
    const Case cases[] = {{"4095 characters", 4095, false},
                          {"4096 characters", 4096, true},
                          {"well past the limit", 5000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageWindow window(nullptr);
        // Lines of 8 characters (the line end counts as one), each numbered, so what went is
        // visible.
        QString before;
        for (int i = 0; before.size() < c.before; ++i)
            before += QStringLiteral("%1\n").arg(i, 7, 10, QLatin1Char('0'));
        before.truncate(c.before);
        // Even 5000 characters go in untrimmed here, because the window is still empty when they
        // arrive.
        window.appendText(before);
        window.appendText(QStringLiteral("chunk"));
        const QString text = Text(window);
        if (c.isTrimmed) {
            EXPECT_EQ(text, Marker + QLatin1Char('\n') + before.mid(1024) + "chunk");
        } else {
            EXPECT_EQ(text, before + "chunk");
        }
    }
}

TEST_F(WindowTest, MessagesFollowTheEndUnlessTheReaderScrolledUp) {
    MessageWindow window(nullptr);
    window.resize(300, 120);
    window.show();
    QString lines;
    // The 200 lines come to 1690 characters, far below the trimming limit, so no text is removed
    // from the top and the scroll position can be compared directly.
    for (int i = 0; i < 200; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    window.appendText(lines);
    // The scroll range is read only after the pending layout and paint events have run.
    QCoreApplication::processEvents();
    QScrollBar* scroller = window.textView()->verticalScrollBar();
    ASSERT_GT(scroller->maximum(), 0);
    EXPECT_EQ(scroller->value(), scroller->maximum());

    window.appendText(QStringLiteral("more\n"));
    QCoreApplication::processEvents();
    EXPECT_EQ(scroller->value(), scroller->maximum()) << "at the end, the view follows";

    scroller->setValue(scroller->maximum() / 3);
    const int kept = scroller->value();
    window.appendText(QStringLiteral("and more\n"));
    QCoreApplication::processEvents();
    EXPECT_EQ(scroller->value(), kept) << "scrolled up, the view stays";
    EXPECT_LT(scroller->value(), scroller->maximum());
}

TEST(LogTextBuffer, ABurstFromManyThreadsAsksForOneTakeAndKeepsEachThreadsOrder) {
    // The limit of 4194304 is far above the roughly 80000 characters written, so nothing is
    // dropped and every line can be counted.
    LogTextBuffer buffer(1 << 22);
    constexpr int Threads = 8, Chunks = 10000 / Threads;
    std::atomic<int> requests{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&, t] {
            // Append returns true only for the first text after a take, so 10000 appends with no
            // take between them make one request.
            for (int i = 0; i < Chunks; ++i)
                if (buffer.Append("t" + std::to_string(t) + ":" + std::to_string(i) + "\n"))
                    ++requests;
        });
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(requests, 1);

    std::istringstream lines(buffer.Take());
    std::map<int, int> next;
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // stoi stops at the colon, so "t3:17" gives thread 3 and index 17. Lines of different
        // threads may interleave freely; only the order within each thread is checked.
        const int thread = std::stoi(line.substr(1));
        const int index = std::stoi(line.substr(line.find(':') + 1));
        EXPECT_EQ(index, next[thread]++) << line;
        ++count;
    }
    EXPECT_EQ(count, Threads * Chunks);
    EXPECT_TRUE(buffer.Append("after the take\n")) << "a take answers the request";
    EXPECT_FALSE(buffer.Append("still pending\n"));
}

TEST(LogTextBuffer, AWindowFarBehindGetsTheNewestTextAfterTheMarker) {
    LogTextBuffer buffer(16);
    buffer.Append("0123456789");
    buffer.Append("abcdefghij");
    // The two appends make 20 characters against a limit of 16, so the oldest four, "0123", go.
    // The marker is not counted in the 16, and the next take comes without it.
    EXPECT_EQ(buffer.Take(), ".....Messages Skipped.....\n456789abcdefghij");
    buffer.Append("short");
    EXPECT_EQ(buffer.Take(), "short");
}

TEST_F(WindowTest, LogTextFromAWorkerReachesTheWindowInOneQueuedCall) {
    MessageWindow window(nullptr);
    window.connectTextView();
    std::thread worker([] {
        for (int i = 0; i < 50; ++i)
            Logstream::Out() << "worker line " << i << std::endl;
    });
    // The worker has ended before any event runs here, so the text has to wait for the main
    // thread's event loop to deliver it.
    worker.join();
    ASSERT_TRUE(ProcessUntil([&] { return Text(window).contains("worker line 49"); }));
    EXPECT_TRUE(Text(window).startsWith(QStringLiteral("worker line 0\n")));
    window.disconnectTextView();
    Logstream::Out() << "after the disconnect" << std::endl;
    QCoreApplication::processEvents();
    EXPECT_FALSE(Text(window).contains("after the disconnect"));
}

} // namespace
} // namespace Vorel
