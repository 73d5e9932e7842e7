#include "plugin/ProgressTask.h"

#include "plugin/RubyWait.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace Vorel {

IProgressTask::~IProgressTask() = default;

} // namespace Vorel

namespace KorvaneRubyExtension {

namespace {

constexpr auto PresenterDelay = std::chrono::seconds(5);
constexpr auto CancelRepeat = std::chrono::milliseconds(200);

struct TaskState {
    std::mutex mutex;
    std::condition_variable changed;
    bool isDone = false;
    bool isCancelRequested = false;
    std::exception_ptr error;
};

// Waits for the task thread to end, repeating the cancel while one is asked for.
void AwaitEnd(TaskState& state, Vorel::IProgressTask& task, SketchUpModalDialog* presenter) {
    std::unique_lock<std::mutex> lock(state.mutex);
    if (presenter != nullptr &&
        !state.changed.wait_for(lock, PresenterDelay,
                                [&] { return state.isDone || state.isCancelRequested; })) {
        lock.unlock();
        presenter->Show();
        lock.lock();
    }
    while (!state.isDone) {
        if (state.isCancelRequested) {
            lock.unlock();
            task.InternalCancel();
            lock.lock();
            state.changed.wait_for(lock, CancelRepeat, [&] { return state.isDone; });
        } else {
            state.changed.wait(lock, [&] { return state.isDone || state.isCancelRequested; });
        }
    }
}

void RequestCancel(TaskState& state, Vorel::IProgressTask& task) {
    task.cancelled = true;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.isCancelRequested = true;
    }
    state.changed.notify_all();
    task.InternalCancel();
}

// Ends and joins the task thread on every road out, including an interrupt that the interpreter
// raised before the wait could start.
class TaskThread {
public:
    TaskThread(TaskState& state, Vorel::IProgressTask& task) : state_(state), task_(task) {
        thread_ = std::thread([this] {
            try {
                task_.Run([](int) {});
            } catch (...) {
                state_.error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(state_.mutex);
                state_.isDone = true;
            }
            state_.changed.notify_all();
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
            AwaitEnd(state_, task_, nullptr);
        }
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

SketchUpModalDialog::SketchUpModalDialog(std::string title, std::string text)
    : title_(std::move(title)), text_(std::move(text)) {}

void SketchUpModalDialog::Show() {
    if (isShown_)
        return;
    isShown_ = true;
    std::fprintf(stderr, "%s: %s (Ctrl-C cancels)\n", title_.c_str(), text_.c_str());
    std::fflush(stderr);
}

void RunCancellableTask(Vorel::IProgressTask& task, const std::string& title,
                        const std::string& text, bool) {
    SketchUpModalDialog presenter(title, text);
    TaskState state;
    {
        TaskThread thread(state, task);
        WaitWithoutGVL([&] { AwaitEnd(state, task, &presenter); },
                       [&] { RequestCancel(state, task); });
    }
    if (state.error)
        std::rethrow_exception(state.error);
}

} // namespace KorvaneRubyExtension
