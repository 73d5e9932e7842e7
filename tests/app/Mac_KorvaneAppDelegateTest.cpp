// The main window offscreen: a render worker that never runs stands in for the engine, and its
// frame buffer is filled by hand.

#include "app/Mac_KorvaneAppDelegate.h"

#include "app/AppInternals.h"
#include "app/ImageView.h"
#include "app/Mac_KorvaneWindowDelegate.h"
#include "app/MessageWindow.h"
#include "app/SavePanelController.h"
#include "core/AppPaths.h"
#include "core/Globals.h"
#include "core/Image.h"
#include "render/RenderThread.h"

#include "WindowTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Vorel {
namespace {

using Testing::WindowTest;

// Holds one window and the internals it shares with the test. A test calls Open, paints the frame
// buffer through the internals and then drives the window by its own methods. The internals
// outlive a window.reset(), so a test can open a second window on the same render thread object.
class MainWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // These globals decide which menus a window gets, so they are cleared both before and
        // after each test.
        Globals::showElements = false;
        Globals::showDiagnostics = false;
        internals = std::make_shared<AppInternals>();
        internals->renderThread = std::make_shared<RenderThread>();
    }
    void TearDown() override {
        // The window goes first, while what the base fixture set up is still there.
        window.reset();
        Globals::showElements = false;
        Globals::showDiagnostics = false;
        WindowTest::TearDown();
    }

    // Builds the window without starting the engine. Tests that open several windows call
    // window.reset() in between, because the assignment below would construct the new window
    // before destroying the old one. With shown false the window is sized but neither shown nor
    // laid out.
    Mac_KorvaneAppDelegate& Open(int width = 900, int height = 760, bool shown = true) {
        Mac_KorvaneAppDelegate::Options options;
        options.startEngine = false;
        window = std::make_unique<Mac_KorvaneAppDelegate>(internals, options);
        // 12:34:56 local time, whatever the zone.
        window->clock = [] {
            std::tm t{};
            // Years count from 1900 and months from 0, so this is 14 December 2026.
            t.tm_year = 126;
            t.tm_mon = 11;
            t.tm_mday = 14;
            t.tm_hour = 12;
            t.tm_min = 34;
            t.tm_sec = 56;
            // A negative value lets mktime work out whether summer time applies, so the hour stays
            // 12 in local time.
            t.tm_isdst = -1;
            return std::chrono::system_clock::from_time_t(std::mktime(&t));
        };
        window->resize(width, height);
        if (shown) {
            window->show();
            // Lets the show and resize events run, so that the views have their real sizes before
            // a test measures a zoom.
            QCoreApplication::processEvents();
        }
        return *window;
    }

    // A frame buffer of the given size whose colours run left to right from black to red.
    FrameBuffer& FillFrameBuffer(int width, int height) {
        FrameBuffer& frameBuffer = internals->renderThread->GetFrameBuffer();
        frameBuffer.SetImageSize(width, height);
        // Red is x / width, so at width 64 it runs from 0 to 63/64; the other channels are
        // constant. No lock is taken here, so call this before starting a thread that writes to
        // the buffer.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frameBuffer.colours(x, y) = Colour(float(x) / width, 0.25f, 0.5f, 1.0f);
        return frameBuffer;
    }

    // Finds the menu by its title, mnemonic included, and writes a separator as "-", so that a
    // whole menu can be compared with one list.
    QStringList ViewMenuTitles() const {
        QStringList titles;
        for (QMenu* menu : window->findChildren<QMenu*>())
            if (menu->title() == QStringLiteral("&View"))
                for (QAction* item : menu->actions())
                    titles << (item->isSeparator() ? QStringLiteral("-") : item->text());
        return titles;
    }

    std::shared_ptr<AppInternals> internals;
    std::unique_ptr<Mac_KorvaneAppDelegate> window;
};

TEST_F(MainWindowTest, ElementMenusFollowTheSettingsAndTheCommandLine) {
    struct Case {
        const char* name;
        bool elementsKey, diagnosticsKey, elementsOption;
        QStringList expected;
    };
    const QStringList base = {"Take Snapshot", "Close View"};
    const Case cases[] = {
        {"all off", false, false, false, base},
        {"elements key", true, false, false, base + QStringList{"-", "Elements"}},
        {"diagnostics key", false, true, false, base + QStringList{"-", "Diagnostics"}},
        {"elements option", false, false, true, base + QStringList{"-", "Elements"}},
        {"both keys", true, true, false, base + QStringList{"-", "Elements", "Diagnostics"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are written in each row, since the settings outlive the window and would
        // otherwise carry over from the row before. They and the globals must be set before Open,
        // because the menu is read straight after it.
        QSettings settings;
        settings.setValue("ShowElementMenu", c.elementsKey);
        settings.setValue("ShowDiagnosticsMenu", c.diagnosticsKey);
        settings.sync();
        Globals::showElements = c.elementsOption;
        Globals::showDiagnostics = false;
        Open();
        EXPECT_EQ(ViewMenuTitles(), c.expected);
        window.reset();
    }
}

// The two menus exclude each other: choosing an element turns the overlay off, and choosing an
// overlay puts the element back to 0.
TEST_F(MainWindowTest, ElementItemsSetTheActiveElementAndTickTheirItem) {
    QSettings().setValue("ShowElementMenu", true);
    QSettings().setValue("ShowDiagnosticsMenu", true);
    Open();
    QMenu* elements = window->elementMenu()->menu();
    QMenu* diagnostics = window->diagnosticsMenu()->menu();
    elements->actions().at(4)->trigger();
    EXPECT_EQ(unsigned(internals->renderThread->GetActiveElement()), 4u);
    EXPECT_EQ(internals->renderThread->GetActiveDiagnosticElement(), DiagnosticElement::NoOverlay);
    // Each item carries its element number as data, so exactly the item numbered 4 may be ticked.
    for (QAction* item : elements->actions())
        EXPECT_EQ(item->isChecked(), item->data().toInt() == 4) << item->text().toStdString();
    // Item 7 is the one for NoOverlay, ticked because an element was chosen.
    EXPECT_TRUE(diagnostics->actions().at(7)->isChecked());

    diagnostics->actions().at(2)->trigger();
    EXPECT_EQ(unsigned(internals->renderThread->GetActiveElement()), 0u);
    EXPECT_EQ(internals->renderThread->GetActiveDiagnosticElement(),
              DiagnosticElement::DensityOverlay);
    EXPECT_TRUE(elements->actions().at(0)->isChecked());
    EXPECT_TRUE(diagnostics->actions().at(2)->isChecked());
}

TEST_F(MainWindowTest, SnapshotTabsAreLabelledWithTheTimeAndZoomAndCloseFromTheViewMenu) {
    Open();
    FillFrameBuffer(720, 405);
    EXPECT_FALSE(window->closeViewItem()->isEnabled()) << "the render tab cannot close";
    EXPECT_EQ(window->closeWindowItem()->shortcut(), QKeySequence("Ctrl+W"));

    window->takeSnapshot();
    SnapshotView* third = window->takeSnapshot();
    ASSERT_NE(third, nullptr);
    QTabWidget* tabs = window->tabView();
    ASSERT_EQ(tabs->count(), 3);
    // The tab at index 2 is the second snapshot, hence "untitled 2". A 720 by 405 picture fits the
    // view, hence 100%.
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Snapshot @ 12:34:56 (100%)"));
    EXPECT_EQ(third->filename(), QStringLiteral("untitled 2"));

    // Ctrl+W belongs to the window while the render tab is current. On a snapshot tab it moves to
    // Close View, and closing the window needs Shift as well; two items with the same shortcut
    // would be ambiguous.
    tabs->setCurrentIndex(2);
    EXPECT_TRUE(window->closeViewItem()->isEnabled());
    EXPECT_EQ(window->closeViewItem()->shortcut(), QKeySequence("Ctrl+W"));
    EXPECT_EQ(window->closeWindowItem()->shortcut(), QKeySequence("Ctrl+Shift+W"));
    window->closeViewItem()->trigger();
    EXPECT_EQ(tabs->count(), 2);

    tabs->setCurrentIndex(0);
    window->closeTab();
    EXPECT_EQ(tabs->count(), 2) << "closing the render tab does nothing";
}

TEST_F(MainWindowTest, ASnapshotHoldsTheFrameBuffersDisplayColours) {
    Open();
    FrameBuffer& frameBuffer = FillFrameBuffer(64, 32);
    SnapshotView* view = window->takeSnapshot();
    ASSERT_NE(view, nullptr);
    const Canvas::SoftCanvas& canvas = *view->internals()->canvas;
    ASSERT_EQ(canvas.imageWidth, 64u);
    ASSERT_EQ(canvas.imageHeight, 32u);
    // The display words the render view receives for the same colours.
    std::vector<std::uint32_t> shown;
    frameBuffer.MakeDisplayImage(shown, DiagnosticElement::NoOverlay);
    // Compared word for word with no tolerance, as both come from the same unchanged buffer.
    EXPECT_EQ(canvas.image, shown);
}

TEST_F(MainWindowTest, CtrlWheelZoomsTheRenderViewAndRelabelsTab0) {
    Open();
    ImageView& view = *window->mainImageView();
    view.renderingStarted();
    FillFrameBuffer(720, 405);
    // The canvas is filled directly, as no engine runs to deliver the picture. The frame buffer
    // has the same size.
    std::vector<std::uint32_t> words(720 * 405, 0xFF204060u);
    view.internals()->canvas->Update(words, Pixel::Region(0, 0, 720, 405));
    window->SetNeedsUpdate();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->tabView()->tabText(0), QStringLiteral("Current render (100%)"));

    // The event is sent, not posted, so the view has handled it when this returns and the label
    // can be read at once. Control is held, and the delta is vertical.
    const auto wheel = [&](int delta) {
        const QPointF at(100, 100);
        QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &event);
    };
    // Qt counts 120 units for one notch of an ordinary wheel; here a notch is worth 5 points of
    // zoom, from 100% to 105%, and the notch back undoes it exactly.
    wheel(120);
    EXPECT_EQ(window->tabView()->tabText(0), QStringLiteral("Current render (105%)"));
    // A false label is planted so that the zero delta must visibly rewrite it; without this an
    // ignored event would pass too.
    window->tabView()->setTabText(0, QStringLiteral("stale"));
    wheel(0);
    EXPECT_EQ(window->tabView()->tabText(0), QStringLiteral("Current render (105%)"))
        << "a zero delta only refreshes the label";
    wheel(-120);
    EXPECT_EQ(window->tabView()->tabText(0), QStringLiteral("Current render (100%)"));
}

// Under load a render can size its image before the window is laid out; it was fitted to the
// view's provisional size and stayed small.
TEST_F(MainWindowTest, AnImageSizedBeforeTheWindowShowsIsFittedToTheShownView) {
    struct Case {
        std::uint32_t width, height;
        // Null where the zoom depends on how large the view turns out to be.
        const char* label;
    };
    for (const Case& c : {Case{160, 90, "Current render (100%)"},
                          Case{720, 405, "Current render (100%)"},
                          Case{3200, 1800, nullptr}}) {
        SCOPED_TRACE(c.width);
        // The window stays hidden until the canvas has its picture, which is the order this test
        // is about.
        Open(900, 760, false);
        ImageView& view = *window->mainImageView();
        view.renderingStarted();
        std::vector<std::uint32_t> words(std::size_t(c.width) * c.height, 0xFF204060u);
        view.internals()->canvas->Update(words, Pixel::Region(0, 0, c.width, c.height));
        window->show();
        QCoreApplication::processEvents();
        const Canvas::SoftCanvas& canvas = *view.internals()->canvas;
        // The canvas counts device pixels, the widget logical ones: a view 800 wide at a ratio of
        // 2 has a canvas 1600 wide.
        EXPECT_EQ(canvas.windowWidth, std::uint32_t(view.width() * view.devicePixelRatioF()));
        // The tighter side decides, and the 1.0 keeps small pictures from being enlarged. A
        // 3200-wide picture in a canvas 800 wide gives 0.25 for the width; 160 by 90 stays at 1.
        // The zoom moves in steps, so the scale is only required to be near this.
        const float fit = std::min({1.0f, float(canvas.windowWidth) / float(c.width),
                                    float(canvas.windowHeight) / float(c.height)});
        EXPECT_NEAR(canvas.GetScale(), fit, 0.05f) << "the zoom step nearest the fit";
        if (c.label) {
            EXPECT_EQ(window->tabView()->tabText(0), QString::fromLatin1(c.label));
        }
        window.reset();
    }
}

TEST_F(MainWindowTest, StatusTextsFromAnyThreadReachThePermanentLabel) {
    Open();
    std::thread worker([this] { window->ChangeStatusText(L"Importing scene"); });
    // The worker has finished before the label is looked at, yet the text may still be waiting for
    // the main thread's event loop, so the loop is run until it shows.
    worker.join();
    ASSERT_TRUE(
        ProcessUntil([&] { return window->statusBarLabel()->text() == "Importing scene"; }));
    // A temporary message must not replace the status text, which has a label of its own.
    window->statusBar()->showMessage(QStringLiteral("a menu's tip"));
    EXPECT_EQ(window->statusBarLabel()->text(), QStringLiteral("Importing scene"));
    window->showOrHideStatusBar();
    EXPECT_TRUE(window->statusBar()->isHidden());
    window->showOrHideStatusBar();
    EXPECT_FALSE(window->statusBar()->isHidden());
}

TEST_F(MainWindowTest, AlwaysOnTopTogglesTheStayOnTopHint) {
    Open();
    window->alwaysOnTop();
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a window when its flags change, so it has to be shown again after the hint is set.
    EXPECT_TRUE(window->isVisible());
    window->alwaysOnTop();
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
}

} // namespace
} // namespace Vorel

namespace Vorel {
namespace {

// Returns the visible message box below the window, or null. Boxes that were closed but not yet
// deleted can still be among the children, so being a child is not enough.
QMessageBox* OpenAlert(QWidget& window) {
    for (QMessageBox* box : window.findChildren<QMessageBox*>())
        if (box->isVisible())
            return box;
    return nullptr;
}

// Presses the button with exactly this text and fails the test if there is none.
void Click(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == title) {
            // Returns straight after the click, since the click may close the box whose buttons
            // are being walked.
            button->click();
            return;
        }
    ADD_FAILURE() << "no button " << title.toStdString();
}

// The tick counts only together with Close: cancelling with the box ticked stores nothing, so the
// third row still gets the alert. Closing with it ticked stores the key, and the fourth row then
// closes two tabs unasked. The settings carry from row to row, so the rows cannot be reordered.
TEST_F(MainWindowTest, TheCloseAlertGuardsTheUsersCloseWhileSnapshotsAreOpen) {
    struct Case {
        const char* name;
        bool snapshot, alertExpected, tick;
        const char* button;
        bool closes, stored;
    };
    // In order: the last row is the next run after the key was stored.
    const Case cases[] = {
        {"render tab only", false, false, false, nullptr, true, false},
        {"cancel with the box ticked", true, true, true, "Cancel", false, false},
        {"close with the box ticked", true, true, true, "Close", true, true},
        {"the next run", true, false, false, nullptr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        FillFrameBuffer(8, 8);
        if (c.snapshot)
            window->takeSnapshot();
        // This returns with the alert still open, which is why the test can find and answer it
        // from the same thread.
        window->close();
        QMessageBox* alert = OpenAlert(*window);
        // Stops here on a mismatch, before a missing alert is used or an unexpected one is left
        // unanswered.
        ASSERT_EQ(alert != nullptr, c.alertExpected);
        if (alert) {
            EXPECT_EQ(alert->text(),
                      QStringLiteral("Are you sure you want to close the Korvane window?"));
            EXPECT_EQ(alert->checkBox()->text(),
                      QStringLiteral("Do not warn when closing multiple tabs"));
            alert->checkBox()->setChecked(c.tick);
            Click(*alert, QString::fromLatin1(c.button));
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(!window->isVisible(), c.closes);
        // A key that was never stored reads as false.
        EXPECT_EQ(QSettings().value("KVSuppressCloseWindowAlert").toBool(), c.stored);
        window.reset();
    }
}

TEST_F(MainWindowTest, AnExitAfterSaveQuitsWithoutTheAlert) {
    Open();
    FillFrameBuffer(8, 8);
    window->takeSnapshot();
    bool sawAlert = false;
    // The render thread asks; the event loop must end without anyone answering a dialog.
    std::thread renderThread([this] { window->Terminate(); });
    QTimer watch;
    // Runs on the main thread every 10 ms while the loop turns, so an alert that opens and waits
    // for an answer is noticed.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (OpenAlert(*window))
            sawAlert = true;
    });
    watch.start(10);
    QTimer::singleShot(120000, [] { QCoreApplication::exit(99); }); // hang guard only
    // A clean quit gives 0; the guard's 99 after two minutes would tell a hang from it.
    const int status = QCoreApplication::exec();
    renderThread.join();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(sawAlert);
    // A snapshot is still open, so without the earlier Terminate this close would bring up the
    // alert.
    EXPECT_TRUE(window->close()) << "nor does the close that follows ask";
    EXPECT_EQ(OpenAlert(*window), nullptr);
}

// The first save goes through the sheet and gives the tab its file name; from then on doSave
// writes to that name without a sheet.
TEST_F(MainWindowTest, TheFirstSaveOfTheRenderTabAsksThenLaterSavesWriteTheSameFile) {
    Open();
    FrameBuffer& frameBuffer = FillFrameBuffer(32, 16);
    std::vector<std::uint32_t> shown;
    frameBuffer.MakeDisplayImage(shown, DiagnosticElement::NoOverlay);
    const QString folder = QString::fromStdString(Testing::WindowTestRoot()) + "/saves";
    QDir().mkpath(folder);

    window->doSave();
    QFileDialog* sheet = window->savePanel()->saveSheet();
    ASSERT_NE(sheet, nullptr);
    // Qt's own file dialog gives its name field this object name, so the lookup relies on the
    // dialog not being the platform's native one.
    auto* name = sheet->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("untitled"));
    // Format 4 is PNG here: the name chosen below has no extension, and the file comes out as
    // render.png.
    window->savePanel()->setSavePanelFileFormat(4);
    sheet->setDirectory(folder);
    sheet->selectFile(folder + "/render");
    // accept() is protected in QFileDialog, so it is called by name through the meta-object; the
    // direct connection runs it before the call returns.
    QMetaObject::invokeMethod(sheet, "accept", Qt::DirectConnection);
    QCoreApplication::processEvents();
    const QString path = folder + "/render.png";
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_TRUE(window->mainImageView()->imageSaved());
    EXPECT_EQ(window->mainImageView()->filename(), path);

    // Removed so that the file can exist again only if the second save writes it.
    QFile::remove(path);
    window->doSave();
    EXPECT_EQ(window->savePanel()->saveSheet(), nullptr) << "a saved tab saves without asking";
    EXPECT_TRUE(QFile::exists(path));
}

// A save that fails must change nothing on the tab: it keeps its old name and its unsaved state,
// so the next Save opens the sheet and does not retry the bad path silently.
TEST_F(MainWindowTest, AFailedSaveWarnsAndLeavesTheTabUnsaved) {
    Open();
    FillFrameBuffer(16, 8);
    window->takeSnapshot();
    window->tabView()->setCurrentIndex(1);
    // The folder is never created, so the file cannot be opened for writing.
    const QString path =
        QString::fromStdString(Testing::WindowTestRoot()) + "/no such folder/snapshot.png";
    window->saveCurrentTabWithFilename(path);
    QMessageBox* warning = OpenAlert(*window);
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->text().contains(path));
    EXPECT_FALSE(warning->informativeText().isEmpty());
    warning->close();
    auto* view = dynamic_cast<ImageView*>(window->tabView()->currentWidget());
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->imageSaved());
    EXPECT_EQ(view->filename(), QStringLiteral("untitled 1"));

    window->doSave();
    EXPECT_NE(window->savePanel()->saveSheet(), nullptr) << "the next Save asks again";
}

TEST_F(MainWindowTest, ASavedSnapshotHoldsItsPixelsOpaque) {
    Open();
    FillFrameBuffer(16, 8);
    SnapshotView* view = window->takeSnapshot();
    ASSERT_NE(view, nullptr);
    // A copy, taken before saving, so the file is compared with the words as they were.
    const std::vector<std::uint32_t> words = view->internals()->canvas->image;
    const QString path = QString::fromStdString(Testing::WindowTestRoot()) + "/snapshot.png";
    ASSERT_TRUE(view->saveImageTo(path));
    const Image saved(path.toStdWString(), nullptr);
    ASSERT_TRUE(saved.IsValid());
    ASSERT_EQ(saved.GetWidth(), 16u);
    ASSERT_EQ(saved.GetHeight(), 8u);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Words lie row by row, 16 to a row, with red in the lowest byte, then green, then
            // blue: 0xFF204060 has red 96, green 64 and blue 32. The shift binds tighter than the
            // mask. A tolerance of half a step demands the same byte after rounding.
            const std::uint32_t word = words[y * 16 + x];
            const Colour& c = saved(x, y);
            EXPECT_NEAR(c.r * 255.0f, float(word & 0xFF), 0.5f);
            EXPECT_NEAR(c.g * 255.0f, float(word >> 8 & 0xFF), 0.5f);
            EXPECT_NEAR(c.b * 255.0f, float(word >> 16 & 0xFF), 0.5f);
            EXPECT_EQ(c.a, 1.0f);
        }
}

} // namespace
} // namespace Vorel

namespace Vorel {
namespace {

// A snapshot must be one whole update. The writer holds updateLock for a complete repaint in a
// single grey, so a snapshot that read the colours without that lock could catch two greys at
// once.
TEST_F(MainWindowTest, SnapshotsTakenWhileTheRenderThreadUpdatesNeverTear) {
    Open();
    FrameBuffer& frameBuffer = FillFrameBuffer(48, 32);
    std::atomic<bool> stop{false};
    std::atomic<int> updates{0};
    // Each update paints the whole picture one grey, as the render thread would under its lock.
    std::thread renderThread([&] {
        // The grey changes with each pass and starts again after 255, so neighbouring updates
        // differ.
        for (int k = 0; !stop; k = (k + 1) % 256) {
            const std::lock_guard<std::mutex> lock(frameBuffer.updateLock);
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 48; ++x)
                    frameBuffer.colours(x, y) = Colour(k / 255.0f);
            ++updates;
        }
    });
    // Waits for the first repaint; until then the buffer holds the gradient, whose words differ
    // even in an untorn snapshot.
    while (updates == 0)
        std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
        SnapshotView* view = window->takeSnapshot();
        ASSERT_NE(view, nullptr);
        const std::vector<std::uint32_t>& words = view->internals()->canvas->image;
        ASSERT_EQ(words.size(), 48u * 32u);
        // Whole means that each of the 1536 words equals the first.
        EXPECT_EQ(std::count(words.begin(), words.end(), words.front()),
                  std::ptrdiff_t(words.size()))
            << "snapshot " << i << " mixes two updates";
    }
    stop = true;
    renderThread.join();
}

} // namespace
} // namespace Vorel

namespace Vorel {
namespace {

TEST_F(MainWindowTest, EachRenderIsAutosavedAndTheNextStartReopensIt) {
    const QString folder =
        QString::fromStdWString(AppPaths(Globals::instanceName).GetAutosaveDirPath());
    // Starts from an empty folder, because each autosave found there becomes a tab and the tabs
    // are counted.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    Open();
    FrameBuffer& frameBuffer = FillFrameBuffer(40, 30);
    std::vector<std::uint32_t> shown;
    frameBuffer.MakeDisplayImage(shown, DiagnosticElement::NoOverlay);
    // From the render thread, as the render-complete signal calls it.
    std::thread renderThread([this] { window->AutoSave(); });
    renderThread.join();
    // Looked for without running the event loop: AutoSave has written the file by the time it
    // returns on the calling thread.
    ASSERT_TRUE(QFile::exists(folder + "/autosave_Last render.tif"));
    // Beside it, a file that is not an autosave and one that is but cannot be read.
    QFile notes(folder + "/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture");
    notes.close();
    QFile broken(folder + "/autosave_broken.tif");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Begins like a little-endian TIFF and then breaks off, so it is picked up by its name but
    // cannot be decoded.
    broken.write("II*\0 cut short");
    broken.close();
    window.reset();

    Open();
    QTabWidget* tabs = window->tabView();
    // The render tab, the good autosave and the broken one; notes.txt gets none.
    ASSERT_EQ(tabs->count(), 3);
    int withPicture = 0;
    // The order of the two restored tabs is not assumed; the one without a picture is told by its
    // zero width.
    for (int i = 1; i < 3; ++i) {
        auto* view = dynamic_cast<SnapshotView*>(tabs->widget(i));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->filename(), QStringLiteral("untitled render"));
        EXPECT_EQ(tabs->tabText(i), QStringLiteral("Autosave (100%)"));
        const Canvas::SoftCanvas& canvas = *view->internals()->canvas;
        if (canvas.imageWidth == 0)
            continue; // the unreadable one: an empty tab
        ++withPicture;
        ASSERT_EQ(canvas.image.size(), shown.size());
        // Each colour channel may be off by one after the trip through the file; the top byte is
        // not compared.
        for (std::size_t p = 0; p < shown.size(); ++p)
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(int(canvas.image[p] >> shift & 0xFF), int(shown[p] >> shift & 0xFF), 1)
                    << "pixel " << p;
    }
    EXPECT_EQ(withPicture, 1);
    // Autosaves left here would come back as extra tabs in the next window that opens.
    QDir(folder).removeRecursively();
}

// The autosave tab is filled while the window is built, before the layout gives the tab pages
// their size: it must still open fitted to its view, as a snapshot of the same picture does.
TEST_F(MainWindowTest, TheAutosaveTabOpensFittedToItsViewLikeASnapshot) {
    const QString folder =
        QString::fromStdWString(AppPaths(Globals::instanceName).GetAutosaveDirPath());
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // Cuts the zoom out of a label: "Snapshot @ 12:34:56 (100%)" gives "(100%)". The labels differ
    // in front of it, so only this part can be compared.
    const auto zoomOf = [](const QString& title) {
        return title.mid(title.lastIndexOf(QLatin1Char('('))).toStdString();
    };
    struct Case {
        int width, height;
        const char* zoom;
    };
    for (const Case& c : {Case{720, 405, "(100%)"}, Case{1600, 900, nullptr}}) {
        SCOPED_TRACE(c.width);
        Open();
        FillFrameBuffer(c.width, c.height);
        // Writes over the autosave of the round before, which is why the second round also finds
        // just one autosave tab.
        window->AutoSave();
        window.reset();

        Open(900, 760);
        QTabWidget* tabs = window->tabView();
        ASSERT_EQ(tabs->count(), 2);
        FillFrameBuffer(c.width, c.height);
        // The same picture as a snapshot, taken after layout, gives the zoom the autosave tab at
        // index 1 has to match.
        window->takeSnapshot();
        const std::string snapshotZoom = zoomOf(tabs->tabText(2));
        EXPECT_EQ(zoomOf(tabs->tabText(1)), snapshotZoom);
        if (c.zoom)
            EXPECT_EQ(snapshotZoom, c.zoom);
        else
            EXPECT_NE(snapshotZoom, "(100%)") << "a picture larger than the view is shrunk";
        // Making the tab current can resize its page, and that must not change the fit.
        tabs->setCurrentIndex(1);
        QCoreApplication::processEvents();
        EXPECT_EQ(zoomOf(tabs->tabText(1)), snapshotZoom) << "shown, it keeps its fit";
        window.reset();
    }
    QDir(folder).removeRecursively();
}

} // namespace
} // namespace Vorel
