#pragma once

#include <mutex>

namespace Vorel {

// The mutex of the process-wide locks. Not recursive: a thread that takes it twice deadlocks.
class CriticalSection {
public:
    // Holding one proves to a callee that the caller owns the lock.
    class StLock {
    public:
        explicit StLock(CriticalSection& section) : lock_(section.mutex_) {}
        StLock(const StLock&) = delete;
        StLock& operator=(const StLock&) = delete;

    private:
        std::lock_guard<std::mutex> lock_;
    };

    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    std::mutex mutex_;
};

} // namespace Vorel
