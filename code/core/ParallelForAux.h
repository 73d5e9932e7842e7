#pragma once

#include "core/Parallel.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <vector>

namespace Vorel {

class Team;

// The state of one running loop, on the calling thread's stack: the jobs it submitted and, for a
// dynamic loop, the next index to hand out.
class ParallelForAux {
public:
    ParallelForAux(Team& team, unsigned long nextIndex);
    // Waits for every submitted job, so that no job outlives the stack it refers to, even when a
    // submission failed half-way.
    ~ParallelForAux();
    ParallelForAux(const ParallelForAux&) = delete;
    ParallelForAux& operator=(const ParallelForAux&) = delete;

    void SubmitStatic(unsigned long first, unsigned long last, const ParallelLoopBody& fn);
    void SubmitDynamic(unsigned long end, const ParallelLoopBody& fn);

    void StaticLoop(unsigned long first, unsigned long last, const ParallelLoopBody& fn);
    void DynamicLoop(const ParallelLoopBody& fn, unsigned long end);
    // Waits for all jobs, then rethrows the first failure in submission order.
    void Join();

private:
    void WaitAll() const;

    Team& team_;
    // Fetch-and-add instead of a lock per index; on its own cache line because every worker
    // hammers it.
    alignas(64) std::atomic<std::uint64_t> nextIndex_;
    alignas(64) std::vector<std::shared_future<void>> futures_;
};

} // namespace Vorel
