#pragma once

#include <atomic>

namespace Vorel::URLFetchTestHooks {

// Points where tests hold a download's own thread to open a window on purpose. Each is empty in
// the product; a test sets it before it starts the download it holds.

// On the download's thread, after a transfer step has taken what had arrived and before it waits
// for more: bytes that arrive while it is held stay unread. It is handed the download's cancel.
extern std::atomic<void (*)(const std::atomic<bool>& isCancelled)> beforeDownloadWaits;

// On the cancelling thread, right after a download's cancel is set: a held download waits for
// this instead of polling its flag.
extern std::atomic<void (*)()> afterCancel;

inline void Run(const std::atomic<void (*)(const std::atomic<bool>&)>& hook,
                const std::atomic<bool>& isCancelled) {
    if (void (*const call)(const std::atomic<bool>&) = hook.load(std::memory_order_acquire))
        call(isCancelled);
}

inline void Run(const std::atomic<void (*)()>& hook) {
    if (void (*const call)() = hook.load(std::memory_order_acquire))
        call();
}

} // namespace Vorel::URLFetchTestHooks
