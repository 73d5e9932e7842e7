#pragma once

#include "core/Parallel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vorel {

// The worker threads that run the parallel loops. The process-wide team (Get) is created by the
// first loop and joined at exit; tests and benchmarks build small teams of their own to pin the
// worker count. Per-worker slots (OmpThreadCache, the thread generators) hold GetMaxThreads()
// entries, so a body run on a larger team must not index them.
//
// A loop's tasks are handed over as one batch: the caller publishes it under a new epoch and
// idle workers claim its tasks with a ticket counter, so the hot path takes no lock. A worker
// that runs out of tasks spins briefly for the next epoch before it sleeps, and the caller spins
// briefly for the batch's end before it sleeps, since waking an idle processor costs more than a
// short loop (ParallelBench, ParallelForPerIndex/1024); asleep, it is woken as the batch's first
// task ends and spins for the rest. Both spins are short (see SpinWait.h), and a thread that was
// preempted since its last wait does not spin at all: its core has other work to do.
//
// Only a batch wakes a sleeping worker, and only as many as it has tasks: the caller wakes them
// all in one system call. Woken two at a time by each worker that joined the batch, in a tree,
// the last of 8 workers had started 400 to 560 us after an empty loop began, where one wake of
// all of a plain pool's took 80 to 180 us in all (TeamBench, EmptyLoop/asleep:1, load 15 to 27).
class Team {
public:
    // run(arg) on one worker; run must not throw.
    struct Task {
        void (*run)(void*);
        void* arg;
    };

    // What a test hears of the hand-offs, under the team's lock: a worker about to sleep for the
    // next batch, a wake about to be sent to a sleeping worker (a woken sleeper may find the
    // batch's tasks all claimed and sleep again), the caller about to sleep in WaitForTasks, and
    // the caller woken there.
    enum class Event { WorkerSleeps, WorkerWoken, CallerSleeps, CallerWakes };
    using Observer = std::function<void(Event)>;

    // Sleep: workers and caller sleep as soon as they wait, without spinning first; the peer of
    // the benchmark that renders on a busy machine.
    enum class Waiting { SpinThenSleep, Sleep };

    // The observer is called with the team's lock held, so it must not call the team.
    explicit Team(unsigned long threadCount, Observer observer = {},
                  Waiting waiting = Waiting::SpinThenSleep);
    // Tasks not yet claimed are dropped unrun: nobody may wait for them once the team is going.
    ~Team();
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    static Team& Get();

    unsigned long Size() const { return ids_.size(); }
    // All of them or, when it throws, none. The tasks added before must have ended (WaitForTasks):
    // a team runs one batch at a time.
    void AddTasks(const std::vector<Task>& tasks);
    // Returns once every task added has ended.
    void WaitForTasks();

    // The workers asleep now, counted before each one's WorkerSleeps.
    unsigned SleepingWorkers() const { return sleepers_.load(); }

    bool IsCallerWorker() const;
    // The caller's position among the workers' sorted identifiers; only for a worker of this team.
    std::uint32_t CallerNumber() const;

private:
    void Stop();
    void Idle();
    bool WaitForEpoch(std::uint32_t seen);
    std::uint64_t UnclaimedTasks() const;
    void RunClaimedTasks();
    void EndTask();
    void Tell(Event event);

    // Set before the workers start.
    const Observer observer_;
    const std::chrono::steady_clock::duration spinBudget_;
    std::vector<std::thread::id> ids_;
    std::vector<std::thread> threads_;
    // Written by the caller before it publishes the batch, and only once every task has ended.
    std::vector<Task> batch_;

    // Written by the caller, read by every worker while it waits: apart from the claim counter.
    // The epoch is the sleeping workers' futex word.
    alignas(64) std::atomic<std::uint32_t> epoch_{0};
    std::atomic<bool> stop_{false};
    // The batch's size in the high half, the next ticket in the low half, so that one
    // fetch-and-add claims a task and learns whether it exists.
    alignas(64) std::atomic<std::uint64_t> claims_{0};
    // The sleeping caller's futex word.
    alignas(64) std::atomic<std::uint32_t> unfinished_{0};

    // A waker checks the counts without a lock; the lock orders what the observer hears.
    alignas(64) std::atomic<unsigned> sleepers_{0};
    std::atomic<bool> isCallerAsleep_{false};
    std::mutex mutex_;
};

// While it lives, the loops of Parallel.h run on the given team instead of the process-wide one,
// so that a benchmark can time code that calls them on fewer workers (a parallel efficiency).
// The team has at most GetMaxThreads() workers; set it only on a thread that starts no loop
// meanwhile, and never nest two.
class ScopedLoopTeam {
public:
    explicit ScopedLoopTeam(Team& team);
    ~ScopedLoopTeam();
    ScopedLoopTeam(const ScopedLoopTeam&) = delete;
    ScopedLoopTeam& operator=(const ScopedLoopTeam&) = delete;
};

// The loops of Parallel.h on a given team.
void ParallelFor(Team& team, unsigned long begin, unsigned long end, const ParallelLoopBody& fn);
void ParallelForDynamic(Team& team, unsigned long begin, unsigned long end,
                        const ParallelLoopBody& fn);

// The [first, last) ranges of a static loop's jobs on threadCount workers, in submission order.
std::vector<std::pair<unsigned long, unsigned long>>
StaticJobRanges(unsigned long begin, unsigned long end, unsigned long threadCount);

} // namespace Vorel
