#pragma once

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Vorel {

// Waiting awake for what another processor is about to do, briefly. Waking a sleeping thread
// costs the waker a system call and the sleeper a trip through the scheduler, so a wait that is
// likely to end within microseconds spins first. The spin is short and never yields: a spinner
// holds a core that, on a machine other work keeps busy, a worker with work or another process
// needs (a render beside a busy process on every core took 1.25-2x the wall time while workers
// spun up to a millisecond between loops; RenderBench, Busy).
namespace SpinWait {

using Clock = std::chrono::steady_clock;

// The loops inside a render pass follow one another within a few microseconds; the longer gaps
// (the render thread's work between passes) are worth a wake-up.
constexpr Clock::duration SpinBudget = std::chrono::microseconds(50);

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// True once isReady() holds, false when the budget ran out first; the caller then sleeps. A zero
// budget looks once.
template <class IsReady>
bool SpinUntil(const IsReady& isReady, Clock::duration budget = SpinBudget) {
    constexpr int PausesPerClockRead = 32;
    if (budget <= Clock::duration::zero())
        return isReady();
    const Clock::time_point start = Clock::now();
    for (;;) {
        for (int i = 0; i < PausesPerClockRead; ++i) {
            if (isReady())
                return true;
            Pause();
        }
        if (Clock::now() - start >= budget)
            return isReady();
    }
}

} // namespace SpinWait

} // namespace Vorel
