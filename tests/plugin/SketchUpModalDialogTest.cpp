// The progress sheet on Qt's offscreen platform (and on a real X server under xvfb-run). Each case
// runs in a fresh copy of this program, so each gets the Qt set-up it describes: no application,
// the plug-in's own window thread, or a host's QApplication on another or on the calling thread.

#include "plugin/SketchUpModalDialog.h"
#include "plugin/QtSheetHost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KorvaneRubyExtension;

// Waits in place, as a caller without an interpreter does.
class PlainWaiter : public SheetWaiter {
public:
    // Blocks the calling thread until the wait is over. The second function stays unused, as there
    // is nothing else to wake here.
    void WaitReleased(const std::function<void()>& wait, const std::function<void()>&) override {
        wait();
    }
};

// A snapshot: the sheet may open or close right after the answer, so the tests poll this through
// WaitUntilSheets.
bool IsSheetShown() {
    return FindShownSheet().has_value();
}

// Runs body in a new copy of this program; body returns what went wrong, empty for nothing.
void InFreshProcess(const std::function<std::string()>& body) {
    // The threadsafe style starts the program anew and runs the test again up to the statement
    // below, so the body meets no threads and no Qt state left by earlier cases.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both conditions must hold: exit code 0 and the words on stderr. A failure text goes to
    // stderr too, so the test report shows it. _Exit skips static destructors and exit handlers,
    // which could otherwise hang or crash on a Qt window thread that is still running.
    EXPECT_EXIT(
        {
            const std::string failure = body();
            std::fprintf(stderr, "%s\n", failure.empty() ? "case passed" : failure.c_str());
            std::fflush(stderr);
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "case passed");
}

// Has to run before Qt is started, since the platform is chosen when the application object is
// made.
void UseOffscreen() {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Takes just the count; the sheet that is returned with it is dropped.
int ShownCount() {
    int count = 0;
    FindShownSheet(&count);
    return count;
}

// A task can finish before its caller reaches the loop. The early end must be remembered, so that
// the later RunModalEventLoop returns false at once instead of waiting for an end that has already
// come.
TEST(SketchUpModalDialog, AnEndBeforeTheLoopShowsNothingAndTouchesNoQt) {
    InFreshProcess([]() -> std::string {
        UseOffscreen();
        PlainWaiter waiter;
        SketchUpModalDialog sheet("Download file", "Downloading...", true);
        sheet.UpdateProgress(40);
        sheet.EndModalEventLoop();
        if (sheet.RunModalEventLoop(waiter))
            return "an ended sheet reported a cancel";
        if (QCoreApplication::instance() != nullptr)
            return "Qt was started for a sheet that never showed";
        return "";
    });
}

// Four task threads report 10,000 values; the bar ends on the last one reported.
TEST(SketchUpModalDialog, ShowsOnItsOwnWindowThreadAndFollowsProgress) {
    InFreshProcess([]() -> std::string {
        UseOffscreen();
        PlainWaiter waiter;
        SketchUpModalDialog sheet("Download file", "Downloading...", true);
        // Reported before there is a window; the value must be kept, as the bar is expected to
        // open at 12.
        sheet.UpdateProgress(12);
        std::string failure;
        // Plays the working task, while the thread that made the sheet is held in
        // RunModalEventLoop.
        std::thread task([&] {
            WaitUntilSheets(IsSheetShown);
            {
                // The optional has a value here: nobody clicks Cancel, and this same thread ends
                // the sheet further down.
                const ShownSheet shown = *FindShownSheet();
                if (shown.title != "Download file" || shown.text != "Downloading..." ||
                    !shown.hasProgressBar || shown.barWidth != 295 || shown.barHeight != 20 ||
                    !shown.isApplicationModal || shown.barValue != 12)
                    failure = "the sheet is not as asked for";
                std::vector<std::thread> reporters;
                // The four threads share out the numbers 0 to 9999 by i * 4 + t, and the remainder
                // keeps each report within 0 to 99. Thread 3 ends with i = 2499: 9999 % 100 = 99.
                for (int t = 0; t < 4; ++t)
                    reporters.emplace_back([&sheet, t] {
                        for (int i = 0; i < 2500; ++i)
                            sheet.UpdateProgress((i * 4 + t) % 100);
                    });
                for (std::thread& reporter : reporters)
                    reporter.join();
                // Sent after the joins, so no other report can come later and 77 is certain to be
                // the last.
                sheet.UpdateProgress(77);
                // A bar left on another value waits here until ctest ends the case.
                WaitUntilSheets([] {
                    // Looks the sheet up again on each poll, because the window may take over a
                    // reported value some time after UpdateProgress has returned.
                    const std::optional<ShownSheet> shown = FindShownSheet();
                    return shown && shown->barValue == 77;
                });
            }
            sheet.EndModalEventLoop();
        });
        const bool isCancelled = sheet.RunModalEventLoop(waiter);
        // The join comes before the first return, since destroying a joinable thread ends the
        // program. It also makes the task's write to failure visible here.
        task.join();
        if (isCancelled)
            return "the end was taken for a cancel";
        // The loop may return before the window is gone, so its disappearance is awaited, not
        // asserted.
        WaitUntilSheets([] { return ShownCount() == 0; });
        return failure;
    });
}

TEST(SketchUpModalDialog, CancelReturnsTrueAndALaterEndReopensNothing) {
    InFreshProcess([]() -> std::string {
        UseOffscreen();
        PlainWaiter waiter;
        SketchUpModalDialog sheet("Korvane Export", "Connecting to Korvane...", false);
        // Stands in for the user: the click must come from another thread, as this one is about to
        // block in the loop.
        std::thread user([] {
            WaitUntilSheets(IsSheetShown);
            ClickCancelOnShownSheet();
        });
        const bool isCancelled = sheet.RunModalEventLoop(waiter);
        user.join();
        // A task that has not heard of the cancel still reports and ends as usual. Both calls must
        // leave the closed sheet closed.
        sheet.EndModalEventLoop();
        sheet.UpdateProgress(50);
        if (!isCancelled)
            return "Cancel was not reported";
        // A sheet serves one loop. The second call has to return false at once; if it waited,
        // nobody would be left to click and the case would hang.
        if (sheet.RunModalEventLoop(waiter))
            return "a second loop ran";
        WaitUntilSheets([] { return ShownCount() == 0; });
        return "";
    });
}

// The host's application serves the sheet: no second one is made.
TEST(SketchUpModalDialog, UsesAHostApplicationOnAnotherThread) {
    InFreshProcess([]() -> std::string {
        UseOffscreen();
        // Hands over the application's address once it is constructed, so the sheet cannot be made
        // before the host's application exists.
        std::promise<QApplication*> made;
        std::future<QApplication*> host = made.get_future();
        std::thread hostThread([&] {
            // QApplication keeps references to argc and argv for its whole life, so they are
            // static.
            static int argc = 1;
            static char name[] = "host";
            static char* argv[] = {name, nullptr};
            QApplication app(argc, argv);
            // Otherwise closing the sheet, the last window, would end the host's event loop.
            app.setQuitOnLastWindowClosed(false);
            made.set_value(&app);
            app.exec();
        });
        QApplication* const hostApp = host.get();
        PlainWaiter waiter;
        SketchUpModalDialog sheet("Download file", "Downloading...", true);
        std::thread user([] {
            WaitUntilSheets(IsSheetShown);
            ClickCancelOnShownSheet();
        });
        const bool isCancelled = sheet.RunModalEventLoop(waiter);
        user.join();
        // Compared while the host still runs; once its thread ends, the application is destroyed
        // and instance() is null.
        const bool isSameApp = QCoreApplication::instance() == hostApp;
        // Queued with the application as context, so quit runs inside the host's own event loop.
        // The join below then waits for exec to return and for the application to be destroyed on
        // the thread that made it.
        QMetaObject::invokeMethod(
            hostApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        hostThread.join();
        if (!isCancelled)
            return "Cancel was not reported";
        if (!isSameApp)
            return "another application was made";
        return "";
    });
}

// A host whose own thread calls in: the loop must keep the host's events, its timer among them,
// running.
TEST(SketchUpModalDialog, RunsTheEventsOfAHostOnTheCallingThread) {
    InFreshProcess([]() -> std::string {
        UseOffscreen();
        static int argc = 1;
        static char name[] = "host";
        static char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        // Guards ticks, which the timer's handler raises on the host's thread and the user thread
        // reads.
        std::mutex tickMutex;
        std::condition_variable ticked;
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            {
                std::lock_guard<std::mutex> lock(tickMutex);
                ++ticks;
            }
            ticked.notify_all();
        });
        // The timer can fire only while this thread processes events, and nothing does so before
        // RunModalEventLoop. Ticks after the sheet is shown therefore come from inside the modal
        // loop.
        timer.start(1);
        PlainWaiter waiter;
        SketchUpModalDialog sheet("Download file", "Downloading...", true);
        std::thread user([&] {
            WaitUntilSheets(IsSheetShown);
            // The modal loop runs now: three more ticks show the host's events still run.
            std::unique_lock<std::mutex> lock(tickMutex);
            // Counts from the moment the sheet was seen: with 5 ticks by then, the wait ends at 8.
            // Earlier ticks alone prove nothing about the loop's progress.
            const int ticksWhenShown = ticks;
            ticked.wait(lock, [&] { return ticks >= ticksWhenShown + 3; });
            // Released before the click, because the host's thread takes this lock at every tick
            // and must be free to serve the click.
            lock.unlock();
            ClickCancelOnShownSheet();
        });
        const bool isCancelled = sheet.RunModalEventLoop(waiter);
        user.join();
        if (!isCancelled)
            return "Cancel was not reported";
        if (QCoreApplication::instance() != &app)
            return "another application was made";
        return "";
    });
}

// The set-up functions run in the fresh process, so their changes to the environment do not reach
// the next case. Qt ends the whole process when its platform cannot start, so an unusable display
// has to be noticed before a QApplication is made.
TEST(SheetHost, FallsBackToThePresenter) {
    const struct {
        const char* name;
        std::function<void()> setUp;
    } cases[] = {
        {"no display setting",
         [] {
             ::unsetenv("DISPLAY");
             ::unsetenv("WAYLAND_DISPLAY");
             ::unsetenv("QT_QPA_PLATFORM");
         }},
        {"a display whose server is gone",
         [] {
             ::unsetenv("WAYLAND_DISPLAY");
             ::unsetenv("QT_QPA_PLATFORM");
             ::setenv("DISPLAY", ":97", 1);
         }},
        {"a bare core application",
         [] {
             // With a usable platform set, the application's type is the one obstacle left: a
             // QCoreApplication cannot show widgets, and Qt allows no second application beside
             // it.
             UseOffscreen();
             static int argc = 1;
             static char name[] = "host";
             static char* argv[] = {name, nullptr};
             // Never deleted: it must still be the current application when ChooseSheetHost looks,
             // after this function has returned.
             new QCoreApplication(argc, argv);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InFreshProcess([&]() -> std::string {
            c.setUp();
            if (ChooseSheetHost() != SheetHost::Presenter)
                return "a window host was chosen";
            // Asked again because the first call may leave state behind; the answer must not
            // change with it.
            if (ChooseSheetHost() != SheetHost::Presenter)
                return "a window host was chosen the second time";
            return "";
        });
    }
}

// Qt's threads do not survive fork: a child uses the presenter even where its parent showed.
TEST(SheetHost, AChildOfForkUsesThePresenter) {
    InFreshProcess([]() -> std::string {
        UseOffscreen();
        // Makes sure the parent has chosen its window thread before the fork, so that the child
        // inherits that choice in memory but not the thread itself.
        if (ChooseSheetHost() != SheetHost::OtherThread)
            return "the parent has no window thread";
        const pid_t child = ::fork();
        // The child reports through its exit status and leaves at once; otherwise it would return
        // into the test as a second copy of the parent.
        if (child == 0)
            std::_Exit(ChooseSheetHost() == SheetHost::Presenter ? 0 : 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child killed by a signal fails the case just as one that chose another host.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "the child chose a window host";
        return "";
    });
}

// Under xvfb-run: the sheet shows on the X server, and Qt does not warn that its application was
// made off the main thread, since the window thread is the first to touch Qt.
TEST(SheetOnScreen, ShowsOnTheDisplayWithoutAThreadWarning) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    InFreshProcess([]() -> std::string {
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("WAYLAND_DISPLAY");
        // A Qt message handler is a plain function pointer, so the lambda cannot capture; static
        // variables are within its reach without that. The mutex is needed because Qt may log from
        // any thread.
        static std::mutex messagesMutex;
        static std::string messages;
        // Installed before the sheet exists, so messages from the making of the application are
        // caught too.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            std::lock_guard<std::mutex> lock(messagesMutex);
            messages += text.toStdString() + "\n";
        });
        PlainWaiter waiter;
        SketchUpModalDialog sheet("Download file", "Downloading...", true);
        std::string failure;
        std::thread task([&] {
            WaitUntilSheets(IsSheetShown);
            sheet.EndModalEventLoop();
        });
        sheet.RunModalEventLoop(waiter);
        task.join();
        // The name of the platform in use tells a real X window from an offscreen one, and from no
        // GUI application at all.
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            return "not shown on the X server";
        // Still locked after the loop, since the window thread may outlive the sheet and log at
        // this moment.
        std::lock_guard<std::mutex> lock(messagesMutex);
        if (messages.find("main() thread") != std::string::npos)
            return "Qt warned: " + messages;
        return failure;
    });
}

} // namespace
