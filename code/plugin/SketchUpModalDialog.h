#pragma once

#include <functional>
#include <memory>
#include <string>

namespace KorvaneRubyExtension {

struct SheetState;

// How the thread in the modal loop waits.
class SheetWaiter {
public:
    virtual ~SheetWaiter();
    // Runs wait with the caller's own lock released; cancel, from another thread, must make wait
    // return soon. May throw once wait has returned.
    virtual void WaitReleased(const std::function<void()>& wait,
                              const std::function<void()>& cancel) = 0;
};

// The interpreter's way: its lock is released, and an interrupt (Ctrl-C) ends the wait and is
// raised afterwards as RubyJump.
SheetWaiter& RubySheetWaiter();

// The alert shown while a long task runs: a warning icon, the title in bold, the text, a bar
// from 0 to 100 when asked for, and one Cancel button (also Escape and closing the window). It
// knows nothing of the task: it tells its caller whether the user pressed Cancel.
//
// Nothing touches Qt before the modal loop starts, so a task that ends within its grace period
// never loads a window system. The loop shows a Qt dialog when the process has a QApplication,
// or can start one (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set); otherwise, and when the
// window system cannot be reached, a line on standard error stands in for it and Ctrl-C for the
// Cancel button.
class SketchUpModalDialog {
public:
    SketchUpModalDialog(std::string title, std::string text, bool hasProgressBar);
    ~SketchUpModalDialog();
    SketchUpModalDialog(const SketchUpModalDialog&) = delete;
    SketchUpModalDialog& operator=(const SketchUpModalDialog&) = delete;

    // The calling thread. Shows the sheet and waits until the user cancels (true) or the end is
    // asked for (false). Runs at most once; after the end it shows nothing and returns false.
    bool RunModalEventLoop();
    bool RunModalEventLoop(SheetWaiter& waiter);
    // Any thread; never waits for the window.
    void EndModalEventLoop();
    void UpdateProgress(int percent);

private:
    std::shared_ptr<SheetState> state_;
};

} // namespace KorvaneRubyExtension
