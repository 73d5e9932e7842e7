#include "plugin/PluginLock.h"

#include "plugin/RubyWait.h"

#include <cassert>

namespace KorvaneRubyExtension {

PluginLock::Holder::Holder() {
    Instance().Acquire();
}

PluginLock::Holder::~Holder() {
    Instance().Release();
}

PluginLock& PluginLock::Instance() {
    static PluginLock lock;
    return lock;
}

// Only this thread stores its own id as the owner, so finding it there means it holds the lock.
// A waiter counts itself before it looks at the owner, and a releaser clears the owner before it
// looks at the count (both sequentially consistent): either the waiter sees the lock free, or the
// releaser sees the waiter and wakes it under the mutex.
void PluginLock::Acquire() {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return;
    }
    for (;;) {
        std::thread::id none;
        if (owner_.compare_exchange_strong(none, self, std::memory_order_acquire)) {
            depth_ = 1;
            return;
        }
        bool interrupted = false;
        WaitWithoutGVL(
            [&] {
                std::unique_lock<std::mutex> guard(mutex_);
                ++waiting_;
                released_.wait(guard, [&] {
                    return owner_.load() == std::thread::id() || interrupted;
                });
                --waiting_;
            },
            [&] {
                std::lock_guard<std::mutex> guard(mutex_);
                interrupted = true;
                released_.notify_all();
            });
        // An interrupt that Ruby raises has left by now; any other wake-up tries again.
    }
}

void PluginLock::Release() {
    assert(depth_ > 0 && owner_.load(std::memory_order_relaxed) == std::this_thread::get_id());
    if (--depth_ > 0)
        return;
    owner_.store(std::thread::id());
    if (waiting_.load() > 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        released_.notify_all();
    }
}

} // namespace KorvaneRubyExtension
