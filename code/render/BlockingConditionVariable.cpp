/*
 * Set raises a flag under the mutex and either Wait lowers it before unlocking, so several Sets
 * ahead of one Wait release it only once.
 */
#include "render/BlockingConditionVariable.h"

namespace Vorel {

void BlockingConditionVariable::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    condition_.notify_one();
}

void BlockingConditionVariable::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

void BlockingConditionVariable::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
}

void BlockingConditionVariable::Wait(const std::function<bool()>& hasWork) {
    std::unique_lock<std::mutex> lock(mutex_);
    // hasWork runs with mutex_ held, so it must not call Set, Clear or Wait on this object.
    condition_.wait(lock, [this, &hasWork] { return signalled_ || hasWork(); });
    // A Set still pending when hasWork ended the wait is used up too.
    signalled_ = false;
}

} // namespace Vorel
