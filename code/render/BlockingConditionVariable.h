#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace Vorel {

// An auto-reset event: a Set is remembered until one Wait consumes it.
class BlockingConditionVariable {
public:
    void Set();
    // Forgets a Set no Wait has consumed.
    void Clear();
    void Wait();
    // Also returns, without waiting, once hasWork answers true. hasWork reads state that its
    // writers change before they call Set, so a wake-up between a Clear and this wait is never
    // lost.
    void Wait(const std::function<bool()>& hasWork);

private:
    bool signalled_ = false;
    std::condition_variable condition_;
    std::mutex mutex_;
};

} // namespace Vorel
