#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace KorvaneRubyExtension {

// Serialises the module functions. A function that waits gives up the interpreter lock, so
// another Ruby thread may call into the module meanwhile; it waits here, also without the
// interpreter lock, until the first is done. Recursive, because a Ruby method a module function
// calls may call the module again on the same thread. A free lock is taken, and a lock nobody
// waits for given back, with one atomic operation each and no mutex: every triangle of a mesh
// takes it (MeshExportBench).
class PluginLock {
public:
    class Holder {
    public:
        // Throws RubyJump when Ruby interrupts the wait.
        Holder();
        ~Holder();
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
    };

    static PluginLock& Instance();

    void Acquire();
    void Release();

private:
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0; // the owner's alone
    // For the waits only: a thread that finds the lock held waits here.
    std::mutex mutex_;
    std::condition_variable released_;
    std::atomic<int> waiting_{0};
};

} // namespace KorvaneRubyExtension
