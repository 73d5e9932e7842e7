#pragma once

#include "core/Parallel.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vorel {

// The worker threads that run the parallel loops. The process-wide team (Get) is created by the
// first loop and joined at exit; tests and benchmarks build small teams of their own to pin the
// worker count. Per-worker slots (OmpThreadCache, the thread generators) hold GetMaxThreads()
// entries, so a body run on a larger team must not index them.
class Team {
public:
    // run(arg) on one worker; run must not throw.
    struct Task {
        void (*run)(void*);
        void* arg;
    };

    explicit Team(unsigned long threadCount);
    ~Team();
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    static Team& Get();

    unsigned long Size() const { return ids_.size(); }
    // All of them or, when it throws, none: a loop's jobs reach the workers with one wake-up.
    void AddTasks(const std::vector<Task>& tasks);

    bool IsCallerWorker() const;
    // The caller's position among the workers' sorted identifiers; only for a worker of this team.
    std::uint32_t CallerNumber() const;

private:
    void Idle();

    std::vector<std::thread::id> ids_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::deque<Task> tasks_;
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
