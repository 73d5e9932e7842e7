#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace Vorel {

// Waits for SIGTERM or SIGINT on a thread of its own, so that the quit runs on an ordinary thread
// instead of inside a signal handler. The constructor blocks the signals before any other thread
// exists (Qt starts threads of its own too), so every thread inherits the mask and none of them
// takes the signal's default action; Start comes once whatever the quit reaches is in place.
class SignalThread {
public:
    SignalThread();
    // Stops the thread if Stop has not.
    ~SignalThread();
    SignalThread(const SignalThread&) = delete;
    SignalThread& operator=(const SignalThread&) = delete;

    // onSignal runs on the signal thread, once per signal received.
    void Start(std::function<void()> onSignal);
    // No call of onSignal starts after this returns.
    void Stop();

private:
    void Run();

    sigset_t signals_;
    std::function<void()> onSignal_;
    std::atomic<bool> isFinished_{false};
    std::thread thread_;
};

} // namespace Vorel
