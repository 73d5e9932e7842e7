#pragma once

#include "core/Parallel.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

namespace Vorel {

class Team;

// The state of one running loop, on the calling thread's stack: the jobs it submitted, what
// each one threw and, for a dynamic loop, the next index to hand out. Its jobs reach the team as
// one batch (Launch), and the team tells the caller when the batch has ended: a loop costs at
// most one wake-up of the team and one wait, where a future per job had cost a wake-up and a
// wait each (ParallelBench, ParallelForPerIndex/1024).
class ParallelForAux {
public:
    ParallelForAux(Team& team, unsigned long nextIndex);
    // Waits for every launched job, so that no job outlives the stack it refers to.
    ~ParallelForAux();
    ParallelForAux(const ParallelForAux&) = delete;
    ParallelForAux& operator=(const ParallelForAux&) = delete;

    // Both only record the job; Launch hands every recorded job to the team at once.
    void SubmitStatic(unsigned long first, unsigned long last, const ParallelLoopBody& fn);
    void SubmitDynamic(unsigned long end, const ParallelLoopBody& fn);
    void Launch();

    void StaticLoop(unsigned long first, unsigned long last, const ParallelLoopBody& fn);
    void DynamicLoop(const ParallelLoopBody& fn, unsigned long end);
    // Waits for all jobs, then rethrows the first failure in submission order.
    void Join();

private:
    struct Job {
        ParallelForAux* loop;
        const ParallelLoopBody* fn;
        unsigned long first, last;
        bool isDynamic;
        std::size_t number;
    };
    static void Run(void* job);
    void WaitAll();

    Team& team_;
    // Fetch-and-add instead of a lock per index; on its own cache line because every worker
    // hammers it.
    alignas(64) std::atomic<std::uint64_t> nextIndex_;
    std::vector<Job> jobs_;
    std::vector<std::exception_ptr> failures_;
    bool isLaunched_ = false;
};

} // namespace Vorel
