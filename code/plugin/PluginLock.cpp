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

void PluginLock::Acquire() {
    const std::thread::id self = std::this_thread::get_id();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (depth_ == 0 || owner_ == self) {
                owner_ = self;
                ++depth_;
                return;
            }
        }
        bool interrupted = false;
        WaitWithoutGVL(
            [&] {
                std::unique_lock<std::mutex> guard(mutex_);
                released_.wait(guard, [&] { return depth_ == 0 || interrupted; });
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
    std::lock_guard<std::mutex> guard(mutex_);
    assert(depth_ > 0 && owner_ == std::this_thread::get_id());
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        released_.notify_all();
    }
}

} // namespace KorvaneRubyExtension
