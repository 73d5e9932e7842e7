/*
 * Runs a task on a second thread while the calling thread waits: first silently, then behind a
 * modal sheet, then without it until the task has ended. Both threads meet in one TaskState, whose
 * mutex guards the two flags and whose condition variable wakes the waits when either is set. A
 * cancel from the sheet, the interpreter or an early exit goes through RequestCancel, and the
 * thread is joined before the state and the sheet it uses are destroyed.
 */
#include "plugin/ProgressTask.h"

#include "plugin/RubyWait.h"
#include "plugin/SketchUpModalDialog.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace Vorel {

IProgressTask::~IProgressTask() = default;

} // namespace Vorel

namespace KorvaneRubyExtension {

namespace {

constexpr auto SheetDelay = std::chrono::seconds(5);
constexpr auto CancelRepeat = std::chrono::milliseconds(200);

struct TaskState {
    std::mutex mutex;
    std::condition_variable changed;
    bool isDone = false;
    bool isCancelRequested = false;
    // Not guarded by the mutex: the task thread writes it before isDone, and it is read only after
    // the join.
    std::exception_ptr error;
};

// Waits up to the sheet's delay; true when the sheet is still wanted.
bool AwaitSheetDelay(TaskState& state) {
    std::unique_lock<std::mutex> lock(state.mutex);
    // wait_for returns the predicate: a task that ends after 2 s gives true and, negated, no
    // sheet, while 5 s with neither flag set gives a sheet.
    return !state.changed.wait_for(lock, SheetDelay,
                                   [&] { return state.isDone || state.isCancelRequested; });
}

// Waits for the task thread to end, repeating the cancel while one is asked for.
void AwaitEnd(TaskState& state, Vorel::IProgressTask& task) {
    std::unique_lock<std::mutex> lock(state.mutex);
    while (!state.isDone) {
        if (state.isCancelRequested) {
            // InternalCancel runs unlocked, so a slow one cannot keep the task thread from setting
            // isDone.
            lock.unlock();
            task.InternalCancel();
            lock.lock();
            // isCancelRequested stays true, so only isDone may end this wait early; testing both
            // flags would make the loop spin.
            state.changed.wait_for(lock, CancelRepeat, [&] { return state.isDone; });
        } else {
            state.changed.wait(lock, [&] { return state.isDone || state.isCancelRequested; });
        }
    }
}

void RequestCancel(TaskState& state, Vorel::IProgressTask& task) {
    // Set before InternalCancel, so that work woken by it already finds the flag.
    task.cancelled = true;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.isCancelRequested = true;
    }
    state.changed.notify_all();
    task.InternalCancel();
}

// Ends and joins the task thread on every road out, including an interrupt that the interpreter
// raised before the wait could start. The sheet outlives the thread, which reports to it.
class TaskThread {
public:
    TaskThread(TaskState& state, Vorel::IProgressTask& task, SketchUpModalDialog& sheet)
        : state_(state), task_(task) {
        thread_ = std::thread([this, &sheet] {
            try {
                task_.Run([&sheet](int percent) { sheet.UpdateProgress(percent); });
            } catch (...) {
                state_.error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(state_.mutex);
                state_.isDone = true;
            }
            state_.changed.notify_all();
            sheet.EndModalEventLoop();
        });
    }
    ~TaskThread() {
        bool isDone = false;
        {
            std::lock_guard<std::mutex> lock(state_.mutex);
            isDone = state_.isDone;
        }
        if (!isDone) {
            RequestCancel(state_, task_);
            AwaitEnd(state_, task_);
        }
        // Needed even when isDone was set, because the thread still calls EndModalEventLoop after
        // that.
        thread_.join();
    }
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

private:
    TaskState& state_;
    Vorel::IProgressTask& task_;
    std::thread thread_;
};

} // namespace

void RunCancellableTask(Vorel::IProgressTask& task, const std::string& title,
                        const std::string& text, bool hasProgressBar) {
    SketchUpModalDialog sheet(title, text, hasProgressBar);
    TaskState state;
    {
        TaskThread thread(state, task, sheet);
        const auto cancel = [&] { RequestCancel(state, task); };
        bool isSheetWanted = false;
        WaitWithoutGVL([&] { isSheetWanted = AwaitSheetDelay(state); }, cancel);
        if (isSheetWanted && sheet.RunModalEventLoop())
            RequestCancel(state, task);
        WaitWithoutGVL([&] { AwaitEnd(state, task); }, cancel);
    }
    if (state.error)
        std::rethrow_exception(state.error);
}

} // namespace KorvaneRubyExtension
