/*
 * Blocks the calling thread behind a progress sheet until the task ends, the user cancels or an
 * interrupt arrives. The parties meet in one SheetState: RunModalEventLoop claims the single run,
 * picks a host, shows the sheet and waits on the condition variable, while the other methods
 * change the state under its mutex. Window calls and notifications are made with that mutex
 * released.
 */
#include "plugin/SketchUpModalDialog.h"

#include "plugin/QtSheetHost.h"
#include "plugin/RubyWait.h"
#include "plugin/SheetState.h"

#include <chrono>
#include <cstdio>

namespace KorvaneRubyExtension {

namespace {

// The calling-thread host runs its events in slices of this length holding the interpreter
// lock (its handlers may call Ruby), and lets other Ruby threads run between slices.
constexpr auto EventSlice = std::chrono::milliseconds(50);
constexpr auto BetweenSlices = std::chrono::milliseconds(5);

class InterpreterWaiter : public SheetWaiter {
public:
    void WaitReleased(const std::function<void()>& wait,
                      const std::function<void()>& cancel) override {
        WaitWithoutGVL(wait, cancel);
    }
};

bool IsOver(const SheetState& s) {
    return s.isEnded || s.isCancelled || s.isWaitInterrupted;
}

void Announce(const SheetState& s) {
    std::fprintf(stderr, "%s: %s (Ctrl-C cancels)\n", s.title.c_str(), s.text.c_str());
    std::fflush(stderr);
}

// Closes the window on every road out of the modal loop, an interrupt included.
class CloseOnExit {
public:
    CloseOnExit(std::shared_ptr<SheetState> state, SheetHost host)
        : state_(std::move(state)), host_(host) {}
    ~CloseOnExit() {
        if (host_ != SheetHost::Presenter)
            CloseSheet(state_, host_);
    }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

private:
    std::shared_ptr<SheetState> state_;
    SheetHost host_;
};

} // namespace

SheetWaiter::~SheetWaiter() = default;

SheetWaiter& RubySheetWaiter() {
    static InterpreterWaiter waiter;
    return waiter;
}

SketchUpModalDialog::SketchUpModalDialog(std::string title, std::string text, bool hasProgressBar)
    : state_(std::make_shared<SheetState>(std::move(title), std::move(text), hasProgressBar)) {}

SketchUpModalDialog::~SketchUpModalDialog() = default;

bool SketchUpModalDialog::RunModalEventLoop() {
    return RunModalEventLoop(RubySheetWaiter());
}

bool SketchUpModalDialog::RunModalEventLoop(SheetWaiter& waiter) {
    SheetState& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // isShowRequested is never reset here, so a second run returns at once, as does a run
        // whose end was asked for before it began.
        if (s.isShowRequested || s.isEnded)
            return false;
        s.isShowRequested = true;
    }
    const SheetHost host = ChooseSheetHost();
    if (host == SheetHost::Presenter) {
        Announce(s);
    } else {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            // Set before ShowSheet, so progress reported while the sheet is still being shown
            // already posts a refresh.
            s.isOnWindow = true;
        }
        ShowSheet(state_, host);
    }
    CloseOnExit closer(state_, host);
    const auto interrupt = [&s] {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            // Changed under the mutex so that the waiting thread cannot test IsOver, miss the
            // change and then sleep through the notification.
            s.isWaitInterrupted = true;
        }
        s.changed.notify_all();
    };
    if (host == SheetHost::CallingThread) {
        for (;;) {
            ProcessSheetEvents(EventSlice);
            bool isOver = false;
            waiter.WaitReleased(
                [&] {
                    std::unique_lock<std::mutex> lock(s.mutex);
                    // The predicate is tested before sleeping, so a cancel recorded while events
                    // ran ends the loop without the 5 ms pause.
                    isOver = s.changed.wait_for(lock, BetweenSlices, [&s] { return IsOver(s); });
                },
                interrupt);
            if (isOver)
                break;
        }
    } else {
        waiter.WaitReleased(
            [&s] {
                std::unique_lock<std::mutex> lock(s.mutex);
                s.changed.wait(lock, [&s] { return IsOver(s); });
            },
            interrupt);
    }
    // This lock is declared after closer and therefore released first; the sheet is closed without
    // the mutex held. An interrupt that the waiter does not throw gives false here, since only
    // isCancelled counts.
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.isCancelled;
}

void SketchUpModalDialog::EndModalEventLoop() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->isEnded = true;
    }
    state_->changed.notify_all();
}

void SketchUpModalDialog::UpdateProgress(int percent) {
    bool isToPost = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The value is stored even when nothing is posted. If 10, 11 and 12 arrive while one
        // refresh is pending, only the first posts and progress ends at 12.
        state_->progress = percent;
        if (state_->isOnWindow && state_->hasProgressBar && !state_->isRefreshPosted) {
            state_->isRefreshPosted = true;
            isToPost = true;
        }
    }
    if (isToPost)
        RefreshSheetProgress(state_);
}

} // namespace KorvaneRubyExtension
