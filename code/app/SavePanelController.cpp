/*
 * Runs a window-modal save dialog without blocking. beginSavePanelForWindow fills a QFileDialog
 * from the Formats table and returns, and the dialog's finished signal later leads to
 * savePanelDidEnd, which passes the chosen path to the delegate. Formats are known by their index
 * in the table, and selectedFormat_ carries the last choice from one dialog to the next. The
 * handlers use the controller, so it has to outlive an open dialog.
 */
#include "app/SavePanelController.h"

#include "app/Mac_KorvaneAppDelegate.h"

#include <QFileDialog>
#include <QFileInfo>

#include <array>

namespace Vorel {

namespace {

struct Format {
    const char* title;
    std::array<const char*, 2> extensions;
};

// The position is the format's index. Entry 4, PNG, is also the fallback in Clamped and the
// initial selectedFormat_, so reordering the table means changing both. A null marks an unused
// second extension.
const std::array<Format, SavePanelController::FormatCount> Formats = {{
    {"BMP image", {"bmp", nullptr}},
    {"OpenEXR image", {"exr", nullptr}},
    {"Radiance HDR image", {"hdr", nullptr}},
    {"JPEG image", {"jpg", "jpeg"}},
    {"PNG image", {"png", nullptr}},
    {"Targa image", {"tga", nullptr}},
    {"TIFF image", {"tif", "tiff"}},
}};

// An index out of range becomes 4 rather than the nearest end: both -1 and 7 give PNG.
int Clamped(int index) {
    return index < 0 || index >= SavePanelController::FormatCount ? 4 : index;
}

} // namespace

// Never empty, because every format fills its first slot; WithFormatExtension relies on that when
// it calls front().
QStringList SavePanelController::AllowedExtensions(int index) {
    QStringList extensions;
    for (const char* extension : Formats[Clamped(index)].extensions)
        if (extension)
            extensions << QString::fromLatin1(extension);
    return extensions;
}

// Index 3 gives "JPEG image (*.jpg *.jpeg)".
QString SavePanelController::NameFilter(int index) {
    QStringList patterns;
    for (const QString& extension : AllowedExtensions(index))
        patterns << QStringLiteral("*.") + extension;
    return QString::fromLatin1(Formats[Clamped(index)].title) + QStringLiteral(" (") +
           patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString SavePanelController::WithFormatExtension(const QString& path, int index) {
    // A typed extension of any format we write says which format is meant: the file is saved by
    // its extension, whatever the list shows.
    const QString suffix = QFileInfo(path).suffix();
    for (int format = 0; format < FormatCount; ++format)
        for (const QString& extension : AllowedExtensions(format))
            if (suffix.compare(extension, Qt::CaseInsensitive) == 0)
                return path;
    // With index 4, "shot" becomes "shot.png" and "shot.v2" becomes "shot.v2.png", since "v2" is
    // no known extension.
    return path + QLatin1Char('.') + AllowedExtensions(index).front();
}

void SavePanelController::setSavePanelFileFormat(int index) {
    selectedFormat_ = Clamped(index);
    if (saveSheet_)
        saveSheet_->selectNameFilter(NameFilter(selectedFormat_));
}

void SavePanelController::beginSavePanelForWindow(QWidget* window,
                                                  Mac_KorvaneAppDelegate* delegate) {
    if (saveSheet_) {
        saveSheet_->raise();
        return;
    }
    auto* sheet = new QFileDialog(window);
    saveSheet_ = sheet;
    // The dialog deletes itself after closing, and the QPointer in saveSheet_ then turns null on
    // its own.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setAcceptMode(QFileDialog::AcceptSave);
    sheet->setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog: the platform's ignores the filter list on some desktops, and tests can
    // drive this one.
    sheet->setOption(QFileDialog::DontUseNativeDialog);
    sheet->setWindowModality(Qt::WindowModal);
    QStringList filters;
    for (int i = 0; i < FormatCount; ++i)
        filters << NameFilter(i);
    sheet->setNameFilters(filters);
    sheet->selectNameFilter(NameFilter(selectedFormat_));
    sheet->selectFile(QFileInfo(delegate->currentViewFilename()).fileName());
    // The signal carries only the filter's text. Comparing it with NameFilter finds the index
    // because the list was built by the same function.
    QObject::connect(sheet, &QFileDialog::filterSelected, sheet, [this](const QString& filter) {
        for (int i = 0; i < FormatCount; ++i)
            if (filter == NameFilter(i))
                selectedFormat_ = i;
    });
    // The delegate may be destroyed while the dialog is open; the guard is then null and the
    // result is dropped.
    QPointer<Mac_KorvaneAppDelegate> guardedDelegate = delegate;
    QObject::connect(sheet, &QFileDialog::finished, sheet, [this, guardedDelegate](int result) {
        if (guardedDelegate)
            savePanelDidEnd(result == QDialog::Accepted, guardedDelegate);
    });
    sheet->open();
}

void SavePanelController::savePanelDidEnd(bool accepted, Mac_KorvaneAppDelegate* delegate) {
    QFileDialog* sheet = saveSheet_;
    // Cleared before the early returns and the save, so that a new dialog can be opened whichever
    // way this one ended. The local pointer still serves to read the chosen files.
    saveSheet_ = nullptr;
    if (!accepted || !sheet)
        return;
    const QStringList chosen = sheet->selectedFiles();
    if (chosen.isEmpty())
        return;
    delegate->saveCurrentTabWithFilename(WithFormatExtension(chosen.front(), selectedFormat_));
}

} // namespace Vorel
