#include "app/KorvaneApp.h"

#include "app/AppDelegate.h"
#include "app/AppInternals.h"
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

namespace Vorel {

namespace {

// The window's side of the server thread: status texts go to the status bar, queued on the main
// thread because no other thread touches the window.
class MainWindowDelegate : public AppDelegate {
public:
    explicit MainWindowDelegate(QMainWindow& window) : window_(&window) {}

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

private:
    QPointer<QMainWindow> window_;
};

} // namespace

int KorvaneMain(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Korvane"));
    window.resize(800, 600);
    window.statusBar();
    window.show();

    MainWindowDelegate delegate(window);
    auto internals = std::make_shared<AppInternals>();
    internals->CreateServerThread(&delegate);
    const int status = application.exec();

    internals->RequestStop();
    if (!internals->WaitForServerThread(std::chrono::seconds(10))) {
        // The server thread still runs on objects that would die here: leave without
        // destroying them.
        Logstream::Out().TimeStamp("The server thread did not stop; quitting at once");
        std::_Exit(1);
    }
    return status;
}

} // namespace Vorel
