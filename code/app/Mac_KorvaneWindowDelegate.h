#pragma once

#include <QPointer>

class QMainWindow;
#include <QMessageBox>
class QTabWidget;

namespace Vorel {

// Guards the user's close of the main window while snapshot tabs are open: a window-modal alert
// with "Close" and "Cancel" and a box that turns the alert off for good.
class Mac_KorvaneWindowDelegate {
public:
    Mac_KorvaneWindowDelegate(QMainWindow* window, QTabWidget* tabView);

    // True when the window may close now; otherwise the alert is up and closes it on "Close".
    bool windowShouldClose();
    QMessageBox* alert() const { return alert_; }

    // The settings key that turns the alert off.
    static const char* const SuppressKey;

private:
    void closeWindowAlertDidEnd(bool closeChosen, bool suppress);

    QMainWindow* window_;
    QTabWidget* tabView_;
    QPointer<QMessageBox> alert_;
    bool closeConfirmed_ = false;
};

} // namespace Vorel
