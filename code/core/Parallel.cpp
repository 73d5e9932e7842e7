/*
 * Runs index loops on a team of workers and tells a thread its number within the running loop.
 * Each loop holds a LoopContext, which takes the process-wide mutex and publishes the team, then
 * submits its jobs to a ParallelForAux, launches them and joins. GetThreadNum and InParallel
 * answer from that published team.
 */
#include "core/Parallel.h"

#include "core/ParallelForAux.h"
#include "core/Team.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <mutex>

#include <sched.h>
#include <unistd.h>

namespace Vorel {

namespace {

// One loop at a time in the process: the context is a single variable, and a second loop started
// from another thread would otherwise clear it under the first one's feet.
std::mutex gLoopMutex;
std::atomic<const Team*> gCurrentContext{nullptr};
// Set by ScopedLoopTeam; else the loops run on the process-wide team.
std::atomic<Team*> gLoopTeam{nullptr};

Team& LoopTeam() {
    Team* team = gLoopTeam.load(std::memory_order_acquire);
    return team ? *team : Team::Get();
}

// The affinity mask comes first, so a process confined to 4 of 16 processors counts 4. The online
// count and then 1 are fallbacks.
unsigned long CountProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned long>(count);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned long>(online) : 1ul;
}

// Called from LoopContext's initialiser list, so the asserts run before the lock is waited for.
std::mutex& LoopMutexFor(const Team& team) {
    // A loop body that starts a loop would wait here for its own loop to end.
    const Team* running = gCurrentContext.load(std::memory_order_acquire);
    assert(running == nullptr || !running->IsCallerWorker());
    assert(!team.IsCallerWorker());
    (void)running;
    (void)team;
    return gLoopMutex;
}

class LoopContext {
public:
    explicit LoopContext(const Team& team) : lock_(LoopMutexFor(team)) {
        gCurrentContext.store(&team, std::memory_order_release);
    }
    // The body runs before lock_ is released, so the context is cleared before another loop can
    // set its own.
    ~LoopContext() { gCurrentContext.store(nullptr, std::memory_order_release); }
    LoopContext(const LoopContext&) = delete;
    LoopContext& operator=(const LoopContext&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
};

} // namespace

unsigned long GetMaxThreads() {
    static const unsigned long count = CountProcessors();
    return count;
}

// The first jobs take one index more until the remainder is used up: 10 indices on 4 threads give
// [0, 3), [3, 6), [6, 8), [8, 10). With fewer indices than threads, each index gets its own range
// and no range is empty.
std::vector<std::pair<unsigned long, unsigned long>>
StaticJobRanges(unsigned long begin, unsigned long end, unsigned long threadCount) {
    std::vector<std::pair<unsigned long, unsigned long>> ranges;
    if (begin >= end)
        return ranges;
    threadCount = std::max(threadCount, 1ul);
    const unsigned long chunk = (end - begin) / threadCount;
    unsigned long remainder = (end - begin) % threadCount;
    while (begin < end) {
        const unsigned long last = begin + chunk + (remainder > 0 ? 1 : 0);
        ranges.emplace_back(begin, last);
        begin = last;
        if (remainder > 0)
            --remainder;
    }
    return ranges;
}

void ParallelFor(Team& team, unsigned long begin, unsigned long end, const ParallelLoopBody& fn) {
    // Declared before aux and so destroyed after it: even when an exception leaves this function,
    // the jobs have ended before the context is cleared and the mutex released.
    LoopContext context(team);
    ParallelForAux aux(team, begin);
    for (const auto& [first, last] : StaticJobRanges(begin, end, team.Size()))
        aux.SubmitStatic(first, last, fn);
    aux.Launch();
    aux.Join();
}

void ParallelForDynamic(Team& team, unsigned long begin, unsigned long end,
                        const ParallelLoopBody& fn) {
    LoopContext context(team);
    ParallelForAux aux(team, begin);
    for (unsigned long i = 0; i < team.Size(); ++i)
        aux.SubmitDynamic(end, fn);
    aux.Launch();
    aux.Join();
}

void ParallelFor(unsigned long begin, unsigned long end, const ParallelLoopBody& fn) {
    ParallelFor(LoopTeam(), begin, end, fn);
}

void ParallelForDynamicBeside(unsigned long begin, unsigned long end, const ParallelLoopBody& fn,
                              const std::function<void()>& beside) {
    Team& team = LoopTeam();
    LoopContext context(team);
    ParallelForAux aux(team, begin);
    for (unsigned long i = 0; i < team.Size(); ++i)
        aux.SubmitDynamic(end, fn);
    aux.Launch();
    std::exception_ptr besideFailure;
    // Held back until the workers are done, as they still use fn and aux. If Join throws, the
    // loop's failure goes out and this one is dropped.
    try {
        beside();
    } catch (...) {
        besideFailure = std::current_exception();
    }
    aux.Join();
    if (besideFailure)
        std::rethrow_exception(besideFailure);
}

void ParallelForDynamic(unsigned long begin, unsigned long end, unsigned long /*chunk*/,
                        const ParallelLoopBody& fn) {
    ParallelForDynamic(LoopTeam(), begin, end, fn);
}

ScopedLoopTeam::ScopedLoopTeam(Team& team) {
    // Per-worker slots are sized by GetMaxThreads(), so a larger team would index past them.
    // Scopes must not overlap either, since the destructor goes back to the default team, not to a
    // previous one.
    assert(team.Size() <= GetMaxThreads());
    [[maybe_unused]] Team* const previous = gLoopTeam.exchange(&team, std::memory_order_acq_rel);
    assert(previous == nullptr);
}

ScopedLoopTeam::~ScopedLoopTeam() {
    gLoopTeam.store(nullptr, std::memory_order_release);
}

std::uint32_t GetThreadNum() {
    const Team* team = gCurrentContext.load(std::memory_order_acquire);
    // Threads outside the team (render, main) get 0 and never cache a number, so they can never
    // index past the last per-worker slot.
    if (team == nullptr || !team->IsCallerWorker())
        return 0;
    return team->CallerNumber();
}

// Also true on any thread outside the team, not just on worker 0.
bool IsMasterThread() {
    return GetThreadNum() == 0;
}

// Holds for the whole process: a thread with no part in the loop gets true as well while one runs.
bool InParallel() {
    return gCurrentContext.load(std::memory_order_acquire) != nullptr;
}

void MemBarrier() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

namespace Thread {
void SetThreadName(std::thread& /*thread*/, const std::string& /*name*/) {}
} // namespace Thread

} // namespace Vorel
