#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

namespace Vorel {

// Work that a module function waits for, run on a thread of its own so that the interpreter
// stays responsive and the wait can be cancelled.
class IProgressTask {
public:
    virtual ~IProgressTask();
    // Task thread. progress receives whole percentages.
    virtual void Run(const std::function<void(int)>& progress) = 0;
    // Any thread, possibly more than once and while Run runs: asks Run to end soon.
    virtual void InternalCancel() = 0;

    // Set when the user cancelled; a task may set it itself.
    std::atomic<bool> cancelled{false};
};

} // namespace Vorel

namespace KorvaneRubyExtension {

// The progress sheet could not be created.
class ProgressDialogException : public std::runtime_error {
public:
    ProgressDialogException() : std::runtime_error("Failed to create progress dialog") {}
};

// The headless stand-in for the modal progress sheet: with no window to show, a task that is
// still running after the grace period is announced on standard error, and the script's
// interrupt (Ctrl-C) takes the place of the Cancel button.
class SketchUpModalDialog {
public:
    SketchUpModalDialog(std::string title, std::string text);
    void Show();

private:
    std::string title_;
    std::string text_;
    bool isShown_ = false;
};

// Runs task.Run on a new thread and waits for it without the interpreter lock. After 5 s the
// presenter shows title and text. A Ruby interrupt sets task.cancelled and calls InternalCancel
// (again every 200 ms, in case the first call came before the work could hear it) until Run has
// returned; then the interrupt is raised (as RubyJump). An exception leaving Run is rethrown
// here once the thread has ended.
void RunCancellableTask(Vorel::IProgressTask& task, const std::string& title,
                        const std::string& text, bool hasProgressBar = false);

} // namespace KorvaneRubyExtension
