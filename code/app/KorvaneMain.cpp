#include "app/KorvaneApp.h"

#include "app/AppDelegate.h"
#include "app/AppInternals.h"
#include "app/CommandLineResults.h"
#include "core/Logstream.h"

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QPointer>
#include <QStatusBar>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace Vorel {

namespace {

// The window's side of the server and render threads: each request is queued on the main thread,
// because no other thread touches the window.
class MainWindowDelegate : public AppDelegate {
public:
    MainWindowDelegate(QMainWindow& window, AppInternals& internals)
        : window_(&window), internals_(internals) {}

    void ChangeStatusText(const std::wstring& text) override {
        QPointer<QMainWindow> window = window_;
        const QString message = QString::fromStdWString(text);
        QMetaObject::invokeMethod(
            window_,
            [window, message] {
                if (window)
                    window->statusBar()->showMessage(message);
            },
            Qt::QueuedConnection);
    }

    void SetNeedsUpdate() override {
        AppInternals* internals = &internals_;
        QMetaObject::invokeMethod(
            window_,
            [internals] {
                // The window has no render view yet to redraw: the request is only answered,
                // so that the next one can come.
                std::lock_guard<std::mutex> lock(internals->updateMutex);
                internals->updatePending = false;
            },
            Qt::QueuedConnection);
    }

    void Terminate() override {
        QMetaObject::invokeMethod(
            qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
    }

    // The window has no autosave preference yet, so a completed render saves nothing.
    void AutoSave() override {}

private:
    QPointer<QMainWindow> window_;
    AppInternals& internals_;
};

} // namespace

int KorvaneMain(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Korvane"));
    window.resize(800, 600);
    window.statusBar();
    window.show();

    auto internals = std::make_shared<AppInternals>();
    MainWindowDelegate delegate(window, *internals);
    internals->StartRenderWorker(&delegate, RenderOptions(argc, argv).get());
    internals->CreateServerThread(&delegate);
    const int status = application.exec();

    // Anything left running here would outlive the objects it uses: leave at once instead.
    internals->RequestStop();
    if (!internals->StopRenderWorker()) {
        Logstream::Out().TimeStamp("The render thread did not stop; quitting at once");
        std::_Exit(1);
    }
    if (!internals->WaitForServerThread(std::chrono::seconds(10))) {
        Logstream::Out().TimeStamp("The server thread did not stop; quitting at once");
        std::_Exit(1);
    }
    return status;
}

} // namespace Vorel
