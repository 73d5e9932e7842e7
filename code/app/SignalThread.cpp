/*
 * Run loops in sigwait on the thread that Start creates, and Stop ends the loop by sending that
 * same thread a SIGTERM.
 */
#include "app/SignalThread.h"

#include <pthread.h>

#include <utility>

namespace Vorel {

SignalThread::SignalThread() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

SignalThread::~SignalThread() {
    Stop();
}

void SignalThread::Start(std::function<void()> onSignal) {
    onSignal_ = std::move(onSignal);
    thread_ = std::thread([this] { Run(); });
}

void SignalThread::Stop() {
    if (!thread_.joinable())
        return;
    // Set before the signal goes out, so that the woken Run sees it and returns instead of calling
    // onSignal_.
    isFinished_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void SignalThread::Run() {
    int received = 0;
    while (sigwait(&signals_, &received) == 0) {
        if (isFinished_)
            return;
        onSignal_();
    }
}

} // namespace Vorel
