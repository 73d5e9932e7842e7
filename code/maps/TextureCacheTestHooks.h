#pragma once

#include <atomic>

namespace Vorel::TextureCacheTestHooks {

// Points where tests hold a cache writer to open a race window on purpose. Each is empty in the
// product; a test sets it before it starts the generation it races.

// In a generation, after the header and index are on disk and before the first block goes out.
extern std::atomic<void (*)()> afterHeaderWritten;

inline void Run(const std::atomic<void (*)()>& hook) {
    if (void (*const call)() = hook.load(std::memory_order_acquire))
        call();
}

} // namespace Vorel::TextureCacheTestHooks
