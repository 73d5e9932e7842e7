#pragma once

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Vorel {

// Waiting awake for what another processor is about to do. Waking a sleeping thread costs the
// waker a system call, and on a virtual machine whose idle processor has halted, the sleeper up
// to a millisecond before it runs. Pausing for the first part keeps a spinner off the shared
// lines and off its sibling hyperthread; yielding for the rest hands the processor to any thread
// that is ready, so that on a loaded machine (CI runs the tests on 2 cores beside a build) a
// spinner costs the others at most a few time slices' worth of turns, never a busy core for long.
namespace SpinWait {

using Clock = std::chrono::steady_clock;

constexpr Clock::duration PauseBudget = std::chrono::microseconds(20);
// The loops of a render follow one another within a few microseconds inside a pass, but between
// passes the render thread works alone for a few hundred: with 50 us, every pass's loops waited
// for woken workers, and whole teams started a millisecond late (RenderBench, 3 rounds:
// Headless/1 1.93-2.10 to 1.64-1.81, /4 1.36-1.47 to 1.15-1.24, /16 1.23-1.30 to 1.18-1.25).
constexpr Clock::duration SpinBudget = std::chrono::milliseconds(1);

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// True once isReady() holds, false when the spin budget ran out first; the caller then sleeps.
template <class IsReady> bool SpinUntil(const IsReady& isReady) {
    constexpr int PausesPerClockRead = 32;
    const Clock::time_point start = Clock::now();
    for (;;) {
        for (int i = 0; i < PausesPerClockRead; ++i) {
            if (isReady())
                return true;
            Pause();
        }
        const Clock::duration spent = Clock::now() - start;
        if (spent >= SpinBudget)
            return isReady();
        if (spent >= PauseBudget)
            std::this_thread::yield();
    }
}

} // namespace SpinWait

} // namespace Vorel
