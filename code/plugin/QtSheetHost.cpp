/*
 * Shows progress sheets as Qt dialogs, in an application the process already has or in one started
 * here on a thread of its own. ChooseSheetHost picks the place, and the show, close and refresh
 * calls then carry a shared SheetState to the QApplication's thread, where a map links states to
 * dialogs. A user's cancel travels the other way: the dialog's rejected signal marks the state,
 * wakes its waiters and closes the dialog. Screen changes are also counted, so that
 * WaitUntilSheets can sleep until something has moved instead of polling.
 */
#include "plugin/QtSheetHost.h"

#include "plugin/PluginExit.h"
#include "plugin/SheetState.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace KorvaneRubyExtension {

namespace {

constexpr auto WindowThreadEndLimit = std::chrono::seconds(5);

// The dialog of one sheet. Rejecting it (Cancel, Escape, closing the window) is the user's cancel.
class ProgressSheet : public QDialog {
public:
    explicit ProgressSheet(const SheetState& s) {
        setWindowModality(Qt::ApplicationModal);
        setWindowTitle(QString::fromUtf8(s.title.c_str()));
        auto* icon = new QLabel(this);
        const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icon->setPixmap(
            style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(iconSize));
        auto* title = new QLabel(QString::fromUtf8(s.title.c_str()), this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto* text = new QLabel(QString::fromUtf8(s.text.c_str()), this);
        text->setWordWrap(true);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setDefault(true);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

        auto* column = new QVBoxLayout;
        column->addWidget(title);
        column->addWidget(text);
        if (s.hasProgressBar) {
            bar_ = new QProgressBar(this);
            bar_->setRange(0, 100);
            bar_->setValue(0);
            bar_->setFixedSize(295, 20);
            bar_->setTextVisible(false);
            column->addWidget(bar_);
        }
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(cancel);
        column->addLayout(buttons);
        auto* row = new QHBoxLayout(this);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addLayout(column);
    }

    QProgressBar* bar() const { return bar_; }

private:
    // Stays null for a sheet without a progress bar, so users of bar() test it first.
    QProgressBar* bar_ = nullptr;
};

// Counts what the window thread changed on screen, for the waits of WaitUntilSheets.
struct ScreenChanges {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
};

ScreenChanges& Changes() {
    static ScreenChanges* changes = new ScreenChanges; // outlives the window thread
    return *changes;
}

void NoteScreenChange() {
    ScreenChanges& changes = Changes();
    {
        std::lock_guard<std::mutex> lock(changes.mutex);
        ++changes.count;
    }
    changes.changed.notify_all();
}

// Touched only on the QApplication's thread.
std::map<SheetState*, QPointer<ProgressSheet>>& Sheets() {
    // A QPointer turns null when its dialog is deleted, so an entry can outlast its dialog without
    // dangling.
    static std::map<SheetState*, QPointer<ProgressSheet>> sheets;
    return sheets;
}

// The plug-in's own window thread, for a process without a QApplication. It is the first thread
// to touch Qt, so Qt takes it for its main thread. It blocks every signal: they belong to the
// interpreter's threads.
class WindowThread {
public:
    static WindowThread& Instance() {
        static WindowThread* thread = new WindowThread; // ended by the exit step, never destroyed
        return *thread;
    }

    // Starts the thread once and waits until its QApplication exists or has failed.
    QApplication* Start() {
        // Concurrent first callers wait here for the same start. When the application failed to
        // start, it is not tried again and later calls return null.
        std::call_once(started_, [this] {
            std::promise<QApplication*> ready;
            std::future<QApplication*> app = ready.get_future();
            thread_ = std::thread([this, ready = std::move(ready)]() mutable { Run(ready); });
            app_ = app.get();
            // Ended by the interpreter's end procedure: later, exit would destroy Qt's statics
            // under the running event loop.
            AddExitStep([] { Instance().End(); });
        });
        return app_;
    }

    bool IsFallback() const { return isFallback_; }
    QApplication* App() const { return app_; }
    pid_t Owner() const { return owner_; }

private:
    void Run(std::promise<QApplication*>& ready) {
        sigset_t all;
        sigfillset(&all);
        // Threads that Qt starts from here inherit this mask, so it is set before the QApplication
        // exists.
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::promise<void> finished;
        // Stored before ready is fulfilled, so whoever gets the application from Start can already
        // wait on finished_.
        finished_ = finished.get_future();
        bool isReady = false;
        try {
            // QApplication keeps using argc and argv for its whole life, hence the statics. argc
            // is 3 because the closing nullptr is not counted.
            static int argc = 3;
            static std::string platforms = PlatformList();
            static char name[] = "korvane";
            static char option[] = "-platform";
            static char* argv[] = {name, option, platforms.data(), nullptr};
            QApplication app(argc, argv);
            // Hiding the last sheet would otherwise end the event loop, and no later sheet could
            // show.
            app.setQuitOnLastWindowClosed(false);
            // When DISPLAY names a dead server, the list "xcb;offscreen" ends at offscreen, a
            // fallback that shows the user nothing. With QT_QPA_PLATFORM=offscreen it was asked
            // for, so it does not count as one.
            isFallback_ = app.platformName() == QStringLiteral("offscreen") && !isOffscreenAsked_;
            ready.set_value(&app);
            // A promise can be fulfilled only once: an exception after this point must not set
            // ready again.
            isReady = true;
            app.exec();
            // Widgets must go before their application.
            for (auto& entry : Sheets())
                delete entry.second.data();
            Sheets().clear();
        } catch (...) {
            // Qt's event loop lets no exception through; this is the application that failed.
            if (!isReady)
                ready.set_value(nullptr);
        }
        // The application went out of scope with the try block, so End's wait also covers its
        // destruction.
        finished.set_value();
    }

    // The asked-for platform (or the display's), then offscreen: Qt ends the process when no
    // platform starts, as with a DISPLAY whose server is gone.
    std::string PlatformList() {
        // QT_QPA_PLATFORM wins, then a Wayland display: with only WAYLAND_DISPLAY=wayland-0 set,
        // the result is "wayland;xcb;offscreen". A variable set to nothing counts as unset.
        const char* asked = std::getenv("QT_QPA_PLATFORM");
        std::string list;
        if (asked != nullptr && *asked != '\0')
            list = asked;
        else if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
            list = "wayland;xcb";
        else
            list = "xcb";
        isOffscreenAsked_ = list.find("offscreen") != std::string::npos;
        return list + ";offscreen";
    }

    void End() {
        std::lock_guard<std::mutex> lock(endMutex_);
        // True when no application started or End has already run, so a repeated call does
        // nothing.
        if (app_ == nullptr || !thread_.joinable())
            return;
        QMetaObject::invokeMethod(
            app_, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        if (finished_.wait_for(WindowThreadEndLimit) == std::future_status::ready)
            thread_.join();
        else
            thread_.detach();
        // Later sheets use the presenter.
        app_ = nullptr;
    }

    std::once_flag started_;
    std::mutex endMutex_;
    std::thread thread_;
    std::future<void> finished_;
    QApplication* app_ = nullptr;
    bool isFallback_ = false;
    bool isOffscreenAsked_ = false;
    const pid_t owner_ = ::getpid();
};

bool HasDisplaySetting() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// A child of fork has copies of Qt's state but none of its threads.
std::once_flag forkWatch;
// The fork handler sets it in the child's copy of memory only: the parent keeps false, and the
// child's own children inherit true.
bool isForkChild = false;

QApplication* HostApp() {
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Runs f on the QApplication's thread and waits for it.
template <class F> void OnWindowThreadAndWait(QCoreApplication* app, F&& f) {
    // A blocking queued call to the current thread would wait for itself forever.
    if (app->thread() == QThread::currentThread())
        f();
    else
        QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

// Does not wait for f, so f must own what it uses. Calls posted from one thread run in order, so a
// close does not overtake the show before it. Without an application f is dropped.
template <class F> void OnWindowThread(F&& f) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::QueuedConnection);
}

// Works once per sheet: after the user's cancel has closed it, a later CloseSheet finds no entry
// and returns.
void Close(SheetState* key) {
    auto& sheets = Sheets();
    const auto found = sheets.find(key);
    if (found == sheets.end())
        return;
    if (ProgressSheet* sheet = found->second) {
        // Drops the rejected handler first, so that closing from code cannot count as the user's
        // cancel.
        sheet->disconnect();
        sheet->hide();
        // Close may run inside a signal of this very dialog, where deleting it at once would
        // destroy the sender.
        sheet->deleteLater();
    }
    sheets.erase(found);
    NoteScreenChange();
}

void Show(const std::shared_ptr<SheetState>& state) {
    int progress = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A queued show can run late, when the state has already ended or been cancelled; no sheet
        // is made then.
        if (state->isEnded || state->isCancelled || state->isWaitInterrupted)
            return;
        progress = state->progress;
    }
    auto* sheet = new ProgressSheet(*state);
    if (sheet->bar() != nullptr)
        sheet->bar()->setValue(progress);
    SheetState* key = state.get();
    // The lambda's copy of the shared pointer keeps the state, and so the raw map key, alive while
    // the dialog stays connected.
    QObject::connect(sheet, &QDialog::rejected, sheet, [state, key] {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->isCancelled = true;
        }
        state->changed.notify_all();
        Close(key);
    });
    Sheets()[key] = sheet;
    sheet->show();
    NoteScreenChange();
}

} // namespace

SheetHost ChooseSheetHost() {
    std::call_once(forkWatch, [] { pthread_atfork(nullptr, nullptr, [] { isForkChild = true; }); });
    // Comes first because the child's copied application looks alive, yet calls queued to its
    // window thread would never run.
    if (isForkChild)
        return SheetHost::Presenter;
    WindowThread& own = WindowThread::Instance();
    if (own.App() != nullptr && own.App() == QCoreApplication::instance())
        return own.IsFallback() || own.Owner() != ::getpid() ? SheetHost::Presenter
                                                             : SheetHost::OtherThread;
    if (QCoreApplication::instance() != nullptr) {
        QApplication* host = HostApp();
        if (host == nullptr)
            return SheetHost::Presenter;
        return host->thread() == QThread::currentThread() ? SheetHost::CallingThread
                                                          : SheetHost::OtherThread;
    }
    if (!HasDisplaySetting())
        return SheetHost::Presenter;
    if (own.Start() == nullptr || own.IsFallback())
        return SheetHost::Presenter;
    return SheetHost::OtherThread;
}

void ShowSheet(const std::shared_ptr<SheetState>& state, SheetHost host) {
    if (host == SheetHost::CallingThread)
        Show(state);
    else
        OnWindowThread([state] { Show(state); });
}

// The queued lambda holds the state, so the caller may let go of it before the close runs.
void CloseSheet(const std::shared_ptr<SheetState>& state, SheetHost host) {
    if (host == SheetHost::CallingThread)
        Close(state.get());
    else
        OnWindowThread([state] { Close(state.get()); });
}

void RefreshSheetProgress(const std::shared_ptr<SheetState>& state) {
    OnWindowThread([state] {
        int progress = 0;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Cleared under the same lock that reads progress: an update made under that lock is
            // either in the value read or finds the flag clear.
            state->isRefreshPosted = false;
            progress = state->progress;
        }
        const auto found = Sheets().find(state.get());
        if (found != Sheets().end() && found->second && found->second->bar() != nullptr) {
            found->second->bar()->setValue(progress);
            NoteScreenChange();
        }
    });
}

void ProcessSheetEvents(std::chrono::milliseconds slice) {
    // Returns sooner than the slice when no events are left.
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(slice.count()));
}

std::optional<ShownSheet> FindShownSheet(int* count) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return std::nullopt;
    std::optional<ShownSheet> shown;
    int visible = 0;
    OnWindowThreadAndWait(app, [&] {
        for (const auto& [key, sheet] : Sheets()) {
            if (!sheet || !sheet->isVisible())
                continue;
            ++visible;
            ShownSheet s;
            s.title = key->title;
            s.text = key->text;
            s.hasProgressBar = sheet->bar() != nullptr;
            if (sheet->bar() != nullptr) {
                s.barValue = sheet->bar()->value();
                s.barWidth = sheet->bar()->width();
                s.barHeight = sheet->bar()->height();
            }
            s.isApplicationModal = sheet->windowModality() == Qt::ApplicationModal;
            // With several sheets visible the last in map order is returned; only count tells the
            // caller that there were more.
            shown = s;
        }
    });
    if (count != nullptr)
        *count = visible;
    return shown;
}

bool ClickCancelOnShownSheet() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return false;
    bool isClicked = false;
    OnWindowThreadAndWait(app, [&] {
        for (const auto& [key, sheet] : Sheets())
            if (sheet && sheet->isVisible()) {
                if (auto* cancel = sheet->findChild<QPushButton*>())
                    cancel->click();
                isClicked = true;
                // The click runs reject, the rejected handler and Close before it returns, which
                // erases the entry this loop stands on. Going on to the next entry would use a
                // dead iterator.
                return;
            }
    });
    return isClicked;
}

void WaitUntilSheets(const std::function<bool()>& condition) {
    ScreenChanges& changes = Changes();
    for (;;) {
        std::uint64_t seen = 0;
        {
            // Released again before condition runs: a condition that asks the window thread, as
            // FindShownSheet does, would deadlock if that thread were waiting for this mutex in
            // NoteScreenChange.
            std::lock_guard<std::mutex> lock(changes.mutex);
            seen = changes.count;
        }
        // A change after `seen` was read either shows in the condition or moves the count.
        if (condition())
            return;
        std::unique_lock<std::mutex> lock(changes.mutex);
        // If 4 was seen and a sheet closes while condition runs, the count is 5 by now and the
        // wait returns at once for another check.
        changes.changed.wait(lock, [&] { return changes.count != seen; });
    }
}

} // namespace KorvaneRubyExtension
