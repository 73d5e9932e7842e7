#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace Vorel {

using ParallelLoopBody = std::function<void(unsigned long)>;

// The processors this process may run on, at least 1; computed once.
unsigned long GetMaxThreads();

// Calls fn(i) for every i in [begin, end) on the worker team and returns when all calls have
// finished. The range is cut into at most GetMaxThreads() contiguous jobs. Loops run one at a
// time in the process and must not nest. The first exception a job raised is rethrown here once
// every job has ended.
void ParallelFor(unsigned long begin, unsigned long end, const ParallelLoopBody& fn);

// Same contract, with indices handed out one at a time, in ascending order, to whichever worker
// asks first. The chunk argument is accepted for callers' sake and does not change anything.
void ParallelForDynamic(unsigned long begin, unsigned long end, unsigned long chunk,
                        const ParallelLoopBody& fn);

// ParallelForDynamic without the chunk, while the calling thread, which is no worker of the
// team, runs beside() once; returns when both are done. beside() starts no loop, and
// GetThreadNum() in it is 0, a worker's number too. The loop's first exception is rethrown,
// else beside()'s.
void ParallelForDynamicBeside(unsigned long begin, unsigned long end, const ParallelLoopBody& fn,
                              const std::function<void()>& beside);

// Inside a loop body: the calling worker's number, below GetMaxThreads() and stable for the
// life of the process. Outside a loop, or on a thread that is not a worker: 0.
std::uint32_t GetThreadNum();
bool IsMasterThread();
bool InParallel();

void MemBarrier();

namespace Thread {
// Kept for callers that name their threads; Linux thread names are not used by the renderer.
void SetThreadName(std::thread& thread, const std::string& name);
} // namespace Thread

} // namespace Vorel
