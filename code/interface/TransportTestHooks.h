#pragma once

#include <atomic>

namespace Vorel::TransportTestHooks {

// Points where tests hold a thread of the transport to open a race window on purpose. Each is
// empty in the product; a test sets it before it starts the threads it races.

// On the thread that fired the cancel, right after the cancel has woken a waiting reader and
// before the slot returns.
extern std::atomic<void (*)()> afterCancelWakesReader;
// Likewise, after the cancel has woken a waiting writer (or a connecting client).
extern std::atomic<void (*)()> afterCancelWakesWriter;
// On a reader that found no bytes waiting, right before it waits on the socket and the cancel.
extern std::atomic<void (*)()> beforeReaderWaits;
// In a starting server, after it found the file at its socket path dead and before it removes it.
extern std::atomic<void (*)()> afterStaleSocketProbe;

inline void Run(const std::atomic<void (*)()>& hook) {
    if (void (*const call)() = hook.load(std::memory_order_acquire))
        call();
}

} // namespace Vorel::TransportTestHooks
