/*
 * Runs the main window: it builds the tabs and menus, starts the render worker and the server
 * thread, and shows what they report. ChangeStatusText, SetNeedsUpdate and Terminate touch no
 * widget themselves; they post a lambda that runs later on the main thread inside Guarded. Menu
 * actions and tab changes are guarded in the same way. Tab 0 is the live render and later tabs
 * hold snapshots or autosaves, so shortcuts, closing and saving depend on the selected tab. At
 * exit applicationWillTerminate has to stop the threads before the window is destroyed.
 */
#include "app/Mac_KorvaneAppDelegate.h"

#include "app/AppInternals.h"
#include "app/ImageView.h"
#include "app/MacKVAppFrameBufferUpdateProgress.h"
#include "app/Mac_KorvaneWindowDelegate.h"
#include "app/MainThreadCalls.h"
#include "app/MediaDownloads.h"
#include "app/MessageWindow.h"
#include "app/SavePanelController.h"
#include "core/AppPaths.h"
#include "core/FileOperations.h"
#include "core/Globals.h"
#include "core/Logstream.h"
#include "render/RenderThread.h"

#include <boost/signals2/connection.hpp>

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QShowEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>

#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Vorel {

namespace {

// The index is the tag that BuildMenus gives each item and setElement casts to Element, so the
// order here must follow that enum's values.
const char* const ElementNames[16] = {"Image",      "Element 1",  "Element 2",  "Alpha",
                                      "Element 4",  "Element 5",  "Element 6",  "Element 7",
                                      "Element 8",  "Element 9",  "Element 10", "Element 11",
                                      "Element 12", "Element 13", "Element 14", "Element 15"};
// Indexed in the same way by the tag that setDiagnostics casts to DiagnosticElement.
const char* const DiagnosticNames[8] = {
    "Sample Count",     "Contrast",       "Density",      "Whole Samples Required",
    "Samples Required", "Updated Pixels", "Diagnostic 6", "No Overlay"};

const char* const ProductVersion = "1.0";

// What this thread writes to the log while it lives: the reason a save gives for failing.
class LogCapture {
public:
    LogCapture() : thread_(std::this_thread::get_id()) {
        // The filter passes on text from whichever thread logs. Comparing thread ids keeps other
        // threads' lines out, and it also means that text_ is touched by the creating thread alone
        // and needs no lock.
        connection_ = Logstream::Out().Filter().Connect([this](const std::string& text) {
            if (std::this_thread::get_id() == thread_)
                text_ += text;
        });
    }
    QString Text() const { return QString::fromUtf8(text_.c_str()).trimmed(); }

private:
    std::thread::id thread_;
    std::string text_;
    // Declared last so that it is destroyed first: the slot uses the other members through this
    // and must be disconnected before they go.
    boost::signals2::scoped_connection connection_;
};

QAction* AddAction(QMenu* menu, const QString& title, const QKeySequence& keys = {}) {
    QAction* action = menu->addAction(title);
    if (!keys.isEmpty())
        action->setShortcut(keys);
    return action;
}

} // namespace

Mac_KorvaneAppDelegate::Mac_KorvaneAppDelegate(std::shared_ptr<AppInternals> internals,
                                               const Options& options)
    : clock([] { return std::chrono::system_clock::now(); }),
      openUrl([](const QUrl& page) { QDesktopServices::openUrl(page); }),
      m_pImpl(std::move(internals)), mainThreadCalls_(new MainThreadCalls(this)) {
    setWindowTitle(QStringLiteral("Korvane"));
    tabView_ = new QTabWidget(this);
    setCentralWidget(tabView_);
    // Must be the first tab: isRenderTabSelected, closeTab and updateMainViewTitle all take index
    // 0 for the live render.
    mainImageView_ = new ImageView(tabView_, this);
    tabView_->addTab(mainImageView_, QStringLiteral("Current render (100%)"));
    // Permanent: a menu's status tip wipes a plain status message, never this label.
    statusLabel_ = new QLabel(this);
    statusBar()->addPermanentWidget(statusLabel_, 1);
    messageWindow_ = new MessageWindow(this);
    savePanel_ = std::make_unique<SavePanelController>();
    windowDelegate_ = std::make_unique<Mac_KorvaneWindowDelegate>(this, tabView_);
    // Creates the actions that ArrangeElementMenus and tabViewDidSelectTabViewItem use further
    // down, so it has to run before both.
    BuildMenus();

    mainImageView_->displaySplashImage(QImage());
    messageWindow_->connectTextView();
    mainImageView_->resetCanvas();
    mainImageView_->setFilename(QStringLiteral("untitled"));
    // Before the render thread starts, which reads it.
    progress_ = std::make_unique<MacKVAppFrameBufferUpdateProgress>(*this);
    Globals::frameBufferUpdateProgress = progress_.get();
    // Without the engine no thread is started, engineStarted_ stays false, and
    // applicationWillTerminate has nothing to stop.
    if (options.startEngine) {
        ClearOutdatedCache(Globals::instanceName);
        m_pImpl->StartRenderWorker(this, options.commandLine);
        m_pImpl->CreateServerThread(this);
        engineStarted_ = true;
    }
    configureTabBarInitially();
    const QSettings settings;
    // A stored setting can only switch the menu on; when it is absent or false, the global keeps
    // the value it already had.
    if (settings.value(QStringLiteral("ShowElementMenu")).toBool())
        Globals::showElements = true;
    if (settings.value(QStringLiteral("ShowDiagnosticsMenu")).toBool())
        Globals::showDiagnostics = true;
    // After the settings, which decide the menus to keep, and after the worker's start, because
    // the check marks are read from the render thread.
    ArrangeElementMenus();
    QObject::connect(tabView_, &QTabWidget::currentChanged, this, [this](int index) {
        Guarded("Selecting a tab", [this, index] { tabViewDidSelectTabViewItem(index); });
    });
    // The first tab was added before the signal was connected, so its selection went unnoticed;
    // this direct call sets the initial shortcuts.
    tabViewDidSelectTabViewItem(tabView_->currentIndex());

    downloads_ = std::make_unique<MediaDownloads>(*this);
    downloads_->loadSplashImage();
    downloads_->loadOverlayImage();
}

Mac_KorvaneAppDelegate::~Mac_KorvaneAppDelegate() {
    // Goes first because it holds a reference to this window. After applicationWillTerminate it is
    // already null, and a second reset does nothing.
    downloads_.reset();
    // Clears the global only if it still points to this window's reporter, which is about to be
    // destroyed; a reporter installed by someone else stays.
    if (Globals::frameBufferUpdateProgress == progress_.get())
        Globals::frameBufferUpdateProgress = nullptr;
    // Done here because the message window is a child widget, which Qt deletes only after this
    // body has finished.
    messageWindow_->disconnectTextView();
}

MacKVAppFrameBufferUpdateProgress& Mac_KorvaneAppDelegate::progressReporter() const {
    return *progress_;
}

// Qt does not support exceptions that leave a slot or event handler, so a failure ends here as a
// log line, with what naming the step that failed. The caller is not told, so a result it needs
// must start out at the value meant for failure, as in closeEvent.
void Mac_KorvaneAppDelegate::Guarded(const char* what, const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        Logstream::Out() << what << " failed: " << error.what() << std::endl;
    }
}

void Mac_KorvaneAppDelegate::PostToMainThread(std::function<void()> action) {
    mainThreadCalls_->Post(std::move(action));
}

template <class Action> void Mac_KorvaneAppDelegate::OnMainThread(Action action) {
    // The action is copied into the closure and runs after the caller has returned, so the lambdas
    // given here must hold their data by value and never refer to the caller's locals.
    PostToMainThread([this, action] { Guarded("A window update", action); });
}

void Mac_KorvaneAppDelegate::ChangeStatusText(const std::wstring& text) {
    const QString message = QString::fromStdWString(text);
    OnMainThread([this, message] { changeStatusText(message); });
}

void Mac_KorvaneAppDelegate::SetNeedsUpdate() {
    // Posts one updateRender for each call; the pending flag tested there keeps a burst of calls
    // from painting the same picture repeatedly.
    OnMainThread([this] { updateRender(); });
}

void Mac_KorvaneAppDelegate::Terminate() {
    OnMainThread([this] { QuitWithoutAsking(); });
}

void Mac_KorvaneAppDelegate::AutoSave() {
    // On the render thread, inside its signal: nothing may escape.
    try {
        if (m_pImpl->renderThread)
            m_pImpl->renderThread->GetFrameBuffer().SaveToImageFile(
                AppPaths(Globals::instanceName).GetAutosaveFilePath(L"Last render"));
    } catch (const std::exception& error) {
        Logstream::Out() << "Autosave failed: " << error.what() << std::endl;
    }
}

void Mac_KorvaneAppDelegate::QuitWithoutAsking() {
    // Set before the exit, so that a close event arriving from now on is accepted without asking
    // about snapshots.
    quitting_ = true;
    // exit, not quit: quit first asks every window to close, which would bring up the alert.
    QCoreApplication::exit(0);
}

// Stops the downloads, then the render worker, then the server thread. False means that a thread
// is still running and may use objects of this process, so the caller must not go on to destroy
// them.
bool Mac_KorvaneAppDelegate::applicationWillTerminate() {
    downloads_.reset();
    if (!engineStarted_)
        return true;
    // Comes before both waits, so that the server thread can already be winding down while the
    // render worker is being stopped.
    m_pImpl->RequestStop();
    if (!m_pImpl->StopRenderWorker()) {
        Logstream::Out().TimeStamp("The render thread did not stop; quitting at once");
        return false;
    }
    // Bounded, so that a server thread which does not end holds up the exit for ten seconds at
    // most.
    if (!m_pImpl->WaitForServerThread(std::chrono::seconds(10))) {
        Logstream::Out().TimeStamp("The server thread did not stop; quitting at once");
        return false;
    }
    return true;
}

void Mac_KorvaneAppDelegate::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only once the window is laid out do the tab pages have the size a new tab is fitted to.
    if (areAutosavesLoaded_)
        return;
    // Set before the work, since show events recur: alwaysOnTop hides and shows the window again,
    // and that must not open the autosaves a second time.
    areAutosavesLoaded_ = true;
    // A render that set its size before the window was laid out was fitted to the view's
    // provisional size (a 160 x 90 image at 35 %, and kept so), so it is fitted again now.
    Guarded("Fitting the render", [this] { mainImageView_->fitToWindow(); });
    // Guarded separately from the fitting, so that a failure there does not keep the autosaves
    // from opening.
    Guarded("Opening the autosaves", [this] { loadAutosaves(); });
}

void Mac_KorvaneAppDelegate::closeEvent(QCloseEvent* event) {
    bool mayClose = true;
    if (!quitting_) {
        // Stays false if windowShouldClose throws, because Guarded swallows the exception: the
        // window then remains open rather than closing over unsaved snapshots.
        mayClose = false;
        Guarded("Closing the window", [&] { mayClose = windowDelegate_->windowShouldClose(); });
    }
    if (!mayClose) {
        event->ignore();
        return;
    }
    event->accept();
    // Closing the main window quits the renderer.
    QuitWithoutAsking();
}

void Mac_KorvaneAppDelegate::updateRender() {
    // The first update of the window's life marks the start of rendering and calls off the splash
    // image; later ones skip this.
    if (!m_isRenderingStarted) {
        m_isRenderingStarted = true;
        mainImageView_->renderingStarted();
        downloads_->cancelSplash();
    }
    mainImageView_->updateViewTitle();
    bool wasPending = false;
    {
        // The flag is read and cleared in one locked step, so a request made in between cannot be
        // lost. Drawing happens after the lock is released, so whoever sets the flag does not wait
        // for the painting. If three updates are queued for one pending picture, the first draws
        // it and the other two only refresh the title.
        std::lock_guard<std::mutex> lock(m_pImpl->updateMutex);
        wasPending = m_pImpl->updatePending;
        m_pImpl->updatePending = false;
    }
    if (wasPending)
        mainImageView_->draw();
}

void Mac_KorvaneAppDelegate::changeStatusText(const QString& text) {
    statusLabel_->setText(text);
}

void Mac_KorvaneAppDelegate::updateMainViewTitle(const QString& percent) {
    tabView_->setTabText(0, QStringLiteral("Current render (") + percent + QStringLiteral("%)"));
}

void Mac_KorvaneAppDelegate::BuildMenus() {
    // Routes each triggered action through Guarded. The text in what is kept as a bare pointer for
    // as long as the action lives, so callers must pass string literals.
    const auto connectAction = [this](QAction* action, const char* what,
                                      std::function<void()> run) {
        QObject::connect(action, &QAction::triggered, this,
                         [this, what, run] { Guarded(what, run); });
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    connectAction(AddAction(file, QStringLiteral("Save"), QKeySequence(QStringLiteral("Ctrl+S"))),
                  "Saving", [this] { doSave(); });
    connectAction(
        AddAction(file, QStringLiteral("Save As..."), QKeySequence(QStringLiteral("Ctrl+Shift+S"))),
        "Saving", [this] { doSaveAs(); });
    file->addSeparator();
    closeWindowItem_ = AddAction(file, QStringLiteral("Close Window"));
    connectAction(closeWindowItem_, "Closing the window", [this] { close(); });

    viewMenu_ = menuBar()->addMenu(QStringLiteral("&View"));
    connectAction(AddAction(viewMenu_, QStringLiteral("Take Snapshot"),
                            QKeySequence(QStringLiteral("Ctrl+T"))),
                  "Taking a snapshot", [this] { takeSnapshot(); });
    closeViewItem_ = AddAction(viewMenu_, QStringLiteral("Close View"));
    connectAction(closeViewItem_, "Closing the view", [this] { closeTab(); });
    viewMenuSeparator_ = viewMenu_->addSeparator();
    QMenu* elements = viewMenu_->addMenu(QStringLiteral("Elements"));
    elementMenu_ = elements->menuAction();
    for (int tag = 0; tag < 16; ++tag) {
        QAction* item = AddAction(elements, QString::fromLatin1(ElementNames[tag]));
        // The tag stored here is what selectItemWithTag compares with the active element to place
        // the check mark.
        item->setData(tag);
        item->setCheckable(true);
        // Connected to triggered, which setChecked does not emit, so moving the check marks from
        // code cannot call setElement again.
        connectAction(item, "Choosing an element", [this, tag] { setElement(tag); });
    }
    QMenu* diagnostics = viewMenu_->addMenu(QStringLiteral("Diagnostics"));
    diagnosticsMenu_ = diagnostics->menuAction();
    for (int tag = 0; tag < 8; ++tag) {
        QAction* item = AddAction(diagnostics, QString::fromLatin1(DiagnosticNames[tag]));
        item->setData(tag);
        item->setCheckable(true);
        connectAction(item, "Choosing a diagnostic view", [this, tag] { setDiagnostics(tag); });
    }

    QMenu* window = menuBar()->addMenu(QStringLiteral("&Window"));
    connectAction(AddAction(window, QStringLiteral("Messages")), "Showing the messages",
                  [this] { showMessageWindow(); });
    statusBarItem_ = AddAction(window, QStringLiteral("Status Bar"));
    statusBarItem_->setCheckable(true);
    // Matches the status bar, which is shown at the start; showOrHideStatusBar keeps the two in
    // step afterwards.
    statusBarItem_->setChecked(true);
    connectAction(statusBarItem_, "Showing the status bar", [this] { showOrHideStatusBar(); });
    alwaysOnTopItem_ = AddAction(window, QStringLiteral("Always on Top"));
    alwaysOnTopItem_->setCheckable(true);
    connectAction(alwaysOnTopItem_, "Keeping the window on top", [this] { alwaysOnTop(); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    connectAction(AddAction(help, QStringLiteral("About Korvane")), "Showing the version",
                  [this] { aboutKorvane(); });
}

void Mac_KorvaneAppDelegate::ArrangeElementMenus() {
    // The item is the menu's own action, so deleting the menu destroys it too. It is therefore
    // taken out of the View menu first, and the member, passed by reference, is set to null
    // because updateElementMenus tests it.
    const auto remove = [this](QAction*& item) {
        viewMenu_->removeAction(item);
        delete item->menu();
        item = nullptr;
    };
    if (!Globals::showElements && elementMenu_)
        remove(elementMenu_);
    if (!Globals::showDiagnostics && diagnosticsMenu_)
        remove(diagnosticsMenu_);
    // The separator goes only when both submenus are gone; with one left it still divides that one
    // from the commands above.
    if (!elementMenu_ && !diagnosticsMenu_ && viewMenuSeparator_) {
        viewMenu_->removeAction(viewMenuSeparator_);
        viewMenuSeparator_ = nullptr;
    }
    updateElementMenus();
}

void Mac_KorvaneAppDelegate::selectItemWithTag(int tag, QMenu* menu) {
    // Sets every item, not just the chosen one: this clears the previous mark, and it restores the
    // mark that Qt takes away when the user clicks an item already checked. Tag 3, for example,
    // leaves only "Alpha" checked among the elements.
    for (QAction* item : menu->actions())
        item->setChecked(item->data().toInt() == tag);
}

// Reads the choice back from the render thread instead of trusting the click, so the marks show
// what is really active.
void Mac_KorvaneAppDelegate::updateElementMenus() {
    if (!m_pImpl->renderThread)
        return;
    if (elementMenu_)
        selectItemWithTag(int(m_pImpl->renderThread->GetActiveElement()), elementMenu_->menu());
    if (diagnosticsMenu_)
        selectItemWithTag(int(m_pImpl->renderThread->GetActiveDiagnosticElement()),
                          diagnosticsMenu_->menu());
}

void Mac_KorvaneAppDelegate::setElement(int tag) {
    if (!m_pImpl->renderThread)
        return;
    // Element and overlay are set together: choosing an element switches the overlay off, just as
    // setDiagnostics returns to element 0.
    m_pImpl->renderThread->SetActiveElement(DiagnosticElement::NoOverlay, Element(tag));
    updateElementMenus();
}

void Mac_KorvaneAppDelegate::setDiagnostics(int tag) {
    if (!m_pImpl->renderThread)
        return;
    m_pImpl->renderThread->SetActiveElement(DiagnosticElement(tag), Element(0));
    updateElementMenus();
}

void Mac_KorvaneAppDelegate::configureTabBarInitially() {
    QTabBar* bar = tabView_->tabBar();
    bar->setExpanding(false);
    bar->setElideMode(Qt::ElideRight);
    bar->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 90px; max-width: 190px; }"));
}

bool Mac_KorvaneAppDelegate::isRenderTabSelected() const {
    return tabView_->currentIndex() == 0;
}

void Mac_KorvaneAppDelegate::tabViewDidSelectTabViewItem(int) {
    // Ctrl+W closes a shown snapshot, else the window.
    const bool renderTab = isRenderTabSelected();
    // Only one of the two actions may hold Ctrl+W when this returns, because Qt treats a shortcut
    // shared by two enabled actions as ambiguous and triggers neither.
    closeWindowItem_->setShortcut(
        QKeySequence(renderTab ? QStringLiteral("Ctrl+W") : QStringLiteral("Ctrl+Shift+W")));
    closeViewItem_->setShortcut(renderTab ? QKeySequence()
                                          : QKeySequence(QStringLiteral("Ctrl+W")));
    closeViewItem_->setEnabled(!renderTab);
}

ImageView* Mac_KorvaneAppDelegate::SelectedView() const {
    // Null when no tab is selected or the page is not an ImageView, so callers test the result.
    return dynamic_cast<ImageView*>(tabView_->currentWidget());
}

QString Mac_KorvaneAppDelegate::currentViewFilename() const {
    const ImageView* view = SelectedView();
    return view ? view->filename() : QString();
}

void Mac_KorvaneAppDelegate::closeTab() {
    const int index = tabView_->currentIndex();
    // Refuses both the render tab, index 0, and the -1 that Qt gives when there is no current tab.
    if (index <= 0)
        return;
    QWidget* view = tabView_->widget(index);
    // removeTab only detaches the page and does not delete it, which is why the pointer is fetched
    // beforehand and deleted afterwards.
    tabView_->removeTab(index);
    delete view;
}

SnapshotView* Mac_KorvaneAppDelegate::newSnapshotTab() {
    auto* view = new SnapshotView(tabView_, this);
    tabView_->addTab(view, QString());
    return view;
}

SnapshotView* Mac_KorvaneAppDelegate::takeSnapshot() {
    if (!m_pImpl->renderThread)
        return nullptr;
    // The time comes from the replaceable clock member and is shown in local time.
    const QString time =
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch())
                .count())
            .toString(QStringLiteral("HH:mm:ss"));
    SnapshotView* view = newSnapshotTab();
    view->setSnapshotFromFrameBuffer(m_pImpl->renderThread->GetFrameBuffer());
    view->setInitialTitle(QStringLiteral("Snapshot @ ") + time + QStringLiteral(" "));
    // The new tab is already counted and the render tab is subtracted: the first snapshot beside
    // the render gives 2 - 1, "untitled 1". Autosave tabs count too, so with two of them open the
    // first snapshot is "untitled 3".
    view->setFilename(QStringLiteral("untitled %1").arg(tabView_->count() - 1));
    return view;
}

void Mac_KorvaneAppDelegate::loadAutosaves() {
    const QString folder =
        QString::fromStdWString(AppPaths(Globals::instanceName).GetAutosaveDirPath());
    // A missing folder gives an empty list and so opens no tabs. The names come unsorted, so the
    // order of the tabs is not fixed.
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        if (!name.startsWith(QStringLiteral("autosave_")))
            continue;
        SnapshotView* view = newSnapshotTab();
        view->setSnapshotFromFile(QDir(folder).filePath(name).toStdWString());
        view->setInitialTitle(QStringLiteral("Autosave "));
        view->setFilename(QStringLiteral("untitled render"));
    }
}

bool Mac_KorvaneAppDelegate::saveRenderImage(const QString& path) {
    // Also false when there is no render thread, which callers see as a failed save.
    return m_pImpl->renderThread &&
           m_pImpl->renderThread->GetFrameBuffer().SaveToImageFile(path.toStdWString());
}

bool Mac_KorvaneAppDelegate::SaveView(ImageView& view, const QString& path) {
    QString reason;
    bool isSaved = false;
    {
        // Lives only around the save, so the reason holds just what this thread logged during it.
        // The text has to be copied out before the block ends and the capture goes.
        const LogCapture capture;
        isSaved = view.saveImageTo(path);
        reason = capture.Text();
    }
    if (isSaved)
        return true;
    auto* warning = new QMessageBox(this);
    warning->setAttribute(Qt::WA_DeleteOnClose);
    warning->setIcon(QMessageBox::Warning);
    warning->setText(QStringLiteral("The image could not be saved to \"%1\".").arg(path));
    warning->setInformativeText(reason.isEmpty() ? QStringLiteral("The file could not be written.")
                                                 : reason);
    warning->setStandardButtons(QMessageBox::Ok);
    warning->setWindowModality(Qt::WindowModal);
    // open returns at once, so the caller gets its false while the warning is still on screen; the
    // box deletes itself when closed.
    warning->open();
    return false;
}

void Mac_KorvaneAppDelegate::doSave() {
    ImageView* view = SelectedView();
    if (!view)
        return;
    // Once an image has been saved, its filename is a real path and can be written again without
    // asking. Until then it is a placeholder such as "untitled 1", so the user has to choose a
    // path.
    if (view->imageSaved())
        SaveView(*view, view->filename());
    else
        doSaveAs();
}

void Mac_KorvaneAppDelegate::doSaveAs() {
    savePanel_->beginSavePanelForWindow(this, this);
}

void Mac_KorvaneAppDelegate::saveCurrentTabWithFilename(const QString& path) {
    ImageView* view = SelectedView();
    // Only a written file becomes the view's file: a failed Save As must ask again next time.
    if (view && SaveView(*view, path)) {
        view->setFilename(path);
        view->setImageSaved(true);
    }
}

void Mac_KorvaneAppDelegate::showMessageWindow() {
    messageWindow_->showPanel();
}

void Mac_KorvaneAppDelegate::showOrHideStatusBar() {
    // isHidden tells whether the bar itself was hidden, whereas isVisible would also be false
    // whenever the window is not shown.
    const bool show = statusBar()->isHidden();
    statusBar()->setVisible(show);
    statusBarItem_->setChecked(show);
}

void Mac_KorvaneAppDelegate::alwaysOnTop() {
    const bool onTop = !(windowFlags() & Qt::WindowStaysOnTopHint);
    // Read before the flag changes, since setting it hides the window and the answer would then be
    // false every time.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    alwaysOnTopItem_->setChecked(onTop);
    // A new flag hides a shown window.
    if (wasVisible)
        show();
}

void Mac_KorvaneAppDelegate::aboutKorvane() {
    auto* about = new QMessageBox(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setIcon(QMessageBox::Warning);
    about->setText(QStringLiteral("Korvane"));
    about->setInformativeText(QStringLiteral("Korvane For Sketchup : ") +
                              QString::fromUtf8(ProductVersion) +
                              QStringLiteral(" for Macintosh \nRevision (45278)\n"));
    about->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    about->setWindowModality(Qt::WindowModal);
    about->open();
}

void Mac_KorvaneAppDelegate::openDefaultWebPage() {
    const QUrl page(QSettings().value(QStringLiteral("WebPageURL")).toString());
    // Opens web pages only: an unset value makes an empty, invalid URL, and a file path or any
    // other scheme is ignored.
    if (page.isValid() &&
        (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http")))
        openUrl(page);
}

void Mac_KorvaneAppDelegate::overlayDontDisplayAgain() {
    // Remembers which overlay was dismissed by its modification time. It needs downloads_, so it
    // must not be called after applicationWillTerminate has released it.
    QSettings().setValue(QStringLiteral("overlayTime"), downloads_->overlayLastModified());
}

} // namespace Vorel
