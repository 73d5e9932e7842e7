#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QFileDialog>
class QWidget;

namespace Vorel {

class Mac_KorvaneAppDelegate;

// The Save As dialog: seven image formats, the last one used preselected, and a chosen name
// that lacks the format's extensions gets the first of them. One dialog at a time.
class SavePanelController {
public:
    static constexpr int FormatCount = 7;

    void beginSavePanelForWindow(QWidget* window, Mac_KorvaneAppDelegate* delegate);
    void setSavePanelFileFormat(int index);
    int selectedFormat() const { return selectedFormat_; }
    QFileDialog* saveSheet() const { return saveSheet_; }

    // The extensions of a format, lower case, the first one the default.
    static QStringList AllowedExtensions(int index);
    static QString NameFilter(int index);
    // The path itself when it ends in an extension of any format (any case), else the path with
    // the selected format's first extension added.
    static QString WithFormatExtension(const QString& path, int index);

private:
    void savePanelDidEnd(bool accepted, Mac_KorvaneAppDelegate* delegate);

    QPointer<QFileDialog> saveSheet_;
    int selectedFormat_ = 4;
};

} // namespace Vorel
