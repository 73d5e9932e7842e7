/*
 * Formats the progress of a long operation as text and passes it to the AppDelegate. OnStartUpdate
 * stores the name, resets the counters and stamps the clock. OnUpdate stores the newest count and
 * lets UpdateStatusBar decide whether a message is due, and OnFinishUpdate measures from the start
 * stamp. Workers share the counters and stamps as atomics, while the name has a mutex of its own.
 */
#include "app/MacKVAppFrameBufferUpdateProgress.h"

#include "app/AppDelegate.h"
#include "app/AppInternals.h"

#include <string>
#include <utility>

namespace Vorel {

namespace {

constexpr std::int64_t MessageIntervalNs = 250'000'000;

std::int64_t Nanoseconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

} // namespace

MacKVAppFrameBufferUpdateProgress::MacKVAppFrameBufferUpdateProgress(AppDelegate& delegate,
                                                                     Clock clock)
    : delegate_(delegate), clock_(std::move(clock)) {
    if (!clock_)
        clock_ = [] { return std::chrono::steady_clock::now(); };
}

void MacKVAppFrameBufferUpdateProgress::OnStartUpdate(const std::string& name,
                                                      std::uint64_t count) {
    const std::wstring wideName(name.begin(), name.end());
    {
        std::lock_guard<std::mutex> lock(nameMutex_);
        name_ = wideName;
    }
    current = 0;
    total = count;
    const std::int64_t now = Nanoseconds(clock_());
    startTime_ = now;
    // Counts the name as a message, so the first percentage waits a quarter of a second and the
    // name stays readable.
    lastMessageTime_ = now;
    SetStatusBarMessage(wideName);
}

void MacKVAppFrameBufferUpdateProgress::OnUpdate(std::uint64_t count) {
    current = count;
    UpdateStatusBar();
}

void MacKVAppFrameBufferUpdateProgress::UpdateStatusBar() {
    const std::uint64_t done = current;
    // Read once into a local, so the zero test and the division below see the same total even if
    // another operation starts meanwhile.
    const std::uint64_t all = total;
    // Without a total there is no percentage to give.
    if (done == 0 || all == 0)
        return;
    if (Nanoseconds(clock_()) <= lastMessageTime_ + MessageIntervalNs)
        return;
    std::unique_lock<std::mutex> lock(statusMutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    // Another worker may have reported between the check above and the lock.
    if (Nanoseconds(clock_()) <= lastMessageTime_ + MessageIntervalNs)
        return;
    // Integer division rounds down: 37 of 150 gives 3700 / 150, shown as 24%.
    SetStatusBarMessage(Name() + L" " + std::to_wstring(done * 100 / all) + L"%");
    lastMessageTime_ = Nanoseconds(clock_());
}

void MacKVAppFrameBufferUpdateProgress::OnFinishUpdate() {
    // Whole seconds, rounded down: 1.9 seconds reads as 1.
    const std::int64_t seconds = (Nanoseconds(clock_()) - startTime_) / 1'000'000'000;
    SetStatusBarMessage(Name() + L" completed in " + std::to_wstring(seconds) + L" seconds");
}

void MacKVAppFrameBufferUpdateProgress::SetStatusBarMessage(const std::wstring& text) {
    delegate_.ChangeStatusText(WithRenderProgress(text));
}

std::wstring MacKVAppFrameBufferUpdateProgress::Name() const {
    std::lock_guard<std::mutex> lock(nameMutex_);
    return name_;
}

} // namespace Vorel
