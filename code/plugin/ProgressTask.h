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

// Runs task.Run on a new thread and waits for it without the interpreter lock. After 5 s the
// progress sheet shows title, text and, when asked for, a bar that follows Run's progress. The
// sheet's Cancel sets task.cancelled and calls InternalCancel; so does a Ruby interrupt (Ctrl-C),
// which is then raised (as RubyJump) once Run has returned. InternalCancel is repeated every
// 200 ms until Run returns, in case the first call came before the work could hear it. An
// exception leaving Run is rethrown here once the thread has ended.
void RunCancellableTask(Vorel::IProgressTask& task, const std::string& title,
                        const std::string& text, bool hasProgressBar = false);

} // namespace KorvaneRubyExtension
