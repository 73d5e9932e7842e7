/*
 * Decides whether the main window may close, and asks without blocking while two or more tabs are
 * open. windowShouldClose answers at once: when it has to ask, it returns false and leaves the
 * alert up. The alert's finished handler then passes the choice to closeWindowAlertDidEnd, which
 * calls close() on the window again with closeConfirmed_ set, so that windowShouldClose answers
 * true from then on.
 */
#include "app/Mac_KorvaneWindowDelegate.h"

#include "core/Logstream.h"

#include <QCheckBox>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>

#include <exception>

namespace Vorel {

const char* const Mac_KorvaneWindowDelegate::SuppressKey = "KVSuppressCloseWindowAlert";

Mac_KorvaneWindowDelegate::Mac_KorvaneWindowDelegate(QMainWindow* window, QTabWidget* tabView)
    : window_(window), tabView_(tabView) {}

bool Mac_KorvaneWindowDelegate::windowShouldClose() {
    // An unset key reads as false, so the alert is on until the box has been ticked.
    if (closeConfirmed_ || tabView_->count() < 2 ||
        QSettings().value(QString::fromLatin1(SuppressKey)).toBool())
        return true;
    // A further close request while the alert is up brings that alert forward instead of stacking
    // a second one.
    if (alert_) {
        alert_->raise();
        return false;
    }
    auto* alert = new QMessageBox(window_);
    alert_ = alert;
    // The alert deletes itself once closed, also after "Cancel"; the QPointer then turns null, and
    // the next close request builds a fresh alert.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(QStringLiteral("Are you sure you want to close the Korvane window?"));
    alert->setInformativeText(QStringLiteral(
        "Multiple tabs are open in this window. Do you want to close the window anyway?"));
    QPushButton* close = alert->addButton(QStringLiteral("Close"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(close);
    alert->setCheckBox(new QCheckBox(QStringLiteral("Do not warn when closing multiple tabs")));
    alert->setWindowModality(Qt::WindowModal);
    QObject::connect(alert, &QMessageBox::finished, alert, [this, alert, close](int) {
        try {
            closeWindowAlertDidEnd(alert->clickedButton() == close, alert->checkBox()->isChecked());
        } catch (const std::exception& error) {
            Logstream::Out() << "Closing the window failed: " << error.what() << std::endl;
        }
    });
    alert->open();
    return false;
}

void Mac_KorvaneWindowDelegate::closeWindowAlertDidEnd(bool closeChosen, bool suppress) {
    // "Cancel" drops the tick in the box as well: the alert is turned off only together with a
    // confirmed close.
    if (!closeChosen)
        return;
    if (suppress)
        QSettings().setValue(QString::fromLatin1(SuppressKey), true);
    // The alert is still up while this runs, and the close must not ask again.
    alert_ = nullptr;
    closeConfirmed_ = true;
    window_->close();
}

} // namespace Vorel
