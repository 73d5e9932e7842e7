#pragma once

#include "app/AppDelegate.h"

#include <QMainWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QUrl;

namespace Vorel {

class AppInternals;
class ImageView;
class MacKVAppFrameBufferUpdateProgress;
class MainThreadCalls;
class MediaDownloads;
class Mac_KorvaneWindowDelegate;
class MessageWindow;
class SavePanelController;
class SnapshotView;
struct CommandLineResults;

// The renderer's main window and the application behind it: the render view in tab 0 and
// snapshots in further tabs, the status line, the menus, the message window, saving and
// autosaving. The server and render threads reach it through the AppDelegate calls, which it
// hands to the main thread.
class Mac_KorvaneAppDelegate : public QMainWindow, public AppDelegate {
public:
    struct Options {
        // The command line's render options; none on a desktop launch.
        const CommandLineResults* commandLine = nullptr;
        // Without it the window starts no render or server thread (the tests give it a worker).
        bool startEngine = true;
    };

    Mac_KorvaneAppDelegate(std::shared_ptr<AppInternals> internals, const Options& options);
    ~Mac_KorvaneAppDelegate() override;

    // AppDelegate, from the server and render threads.
    void ChangeStatusText(const std::wstring& text) override;
    void SetNeedsUpdate() override;
    void Terminate() override;
    void AutoSave() override;

    // Stops the threads once the event loop has returned; false when one of them would not.
    bool applicationWillTerminate();

    void updateRender();
    void changeStatusText(const QString& text);
    void updateMainViewTitle(const QString& percent);
    QString currentViewFilename() const;
    void saveCurrentTabWithFilename(const QString& path);
    // False, with the reason logged, when the file could not be written.
    bool saveRenderImage(const QString& path);
    void openDefaultWebPage();
    void overlayDontDisplayAgain();

    // Menu actions.
    void setElement(int tag);
    void setDiagnostics(int tag);
    void closeTab();
    SnapshotView* takeSnapshot();
    void doSave();
    void doSaveAs();
    void showMessageWindow();
    void showOrHideStatusBar();
    void alwaysOnTop();
    void aboutKorvane();

    bool isRenderTabSelected() const;
    bool isRenderingStarted() const { return m_isRenderingStarted; }
    ImageView* mainImageView() const { return mainImageView_; }
    QTabWidget* tabView() const { return tabView_; }
    QLabel* statusBarLabel() const { return statusLabel_; }
    MessageWindow* messageWindow() const { return messageWindow_; }
    SavePanelController* savePanel() const { return savePanel_.get(); }
    MediaDownloads* mediaDownloads() const { return downloads_.get(); }
    // Any thread: runs the action on the main thread later, dropped if the window is gone first.
    void PostToMainThread(std::function<void()> action);
    QAction* elementMenu() const { return elementMenu_; }
    QAction* diagnosticsMenu() const { return diagnosticsMenu_; }
    QAction* viewMenuSeparator() const { return viewMenuSeparator_; }
    QAction* closeViewItem() const { return closeViewItem_; }
    QAction* closeWindowItem() const { return closeWindowItem_; }
    const std::shared_ptr<AppInternals>& internals() const { return m_pImpl; }
    MacKVAppFrameBufferUpdateProgress& progressReporter() const;

    // The clock of the snapshot labels and the browser of the web page; tests set their own.
    std::function<std::chrono::system_clock::time_point()> clock;
    std::function<void(const QUrl&)> openUrl;

    // A quit that the program asks for (exit after save, a signal) ends the event loop without
    // the close alert, which guards only the user's close.
    void QuitWithoutAsking();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildMenus();
    void ArrangeElementMenus();
    void selectItemWithTag(int tag, QMenu* menu);
    void updateElementMenus();
    void configureTabBarInitially();
    void tabViewDidSelectTabViewItem(int index);
    SnapshotView* newSnapshotTab();
    void loadAutosaves();
    ImageView* SelectedView() const;
    // Saves the view's picture; a failure warns with the file and the logged reason.
    bool SaveView(ImageView& view, const QString& path);
    void Guarded(const char* what, const std::function<void()>& action);
    template <class Action> void OnMainThread(Action action);

    std::shared_ptr<AppInternals> m_pImpl;
    MainThreadCalls* mainThreadCalls_ = nullptr;
    QTabWidget* tabView_ = nullptr;
    ImageView* mainImageView_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    MessageWindow* messageWindow_ = nullptr;
    std::unique_ptr<SavePanelController> savePanel_;
    std::unique_ptr<Mac_KorvaneWindowDelegate> windowDelegate_;
    std::unique_ptr<MacKVAppFrameBufferUpdateProgress> progress_;
    std::unique_ptr<MediaDownloads> downloads_;
    QMenu* viewMenu_ = nullptr;
    QAction* viewMenuSeparator_ = nullptr;
    QAction* elementMenu_ = nullptr;
    QAction* diagnosticsMenu_ = nullptr;
    QAction* closeViewItem_ = nullptr;
    QAction* closeWindowItem_ = nullptr;
    QAction* statusBarItem_ = nullptr;
    QAction* alwaysOnTopItem_ = nullptr;
    bool m_isRenderingStarted = false;
    bool quitting_ = false;
    bool closeConfirmed_ = false;
    bool engineStarted_ = false;
    bool areAutosavesLoaded_ = false;
};

} // namespace Vorel
