/*
 * Carries one loop from its recorded jobs to its first failure. Submit calls fill jobs_, Launch
 * passes the team pointers into that vector, Run executes a job on a worker, and Join waits and
 * rethrows. Nothing may be submitted after Launch, since a growing vector would move jobs that
 * workers are using.
 */
#include "core/ParallelForAux.h"

#include "core/Team.h"

namespace Vorel {

ParallelForAux::ParallelForAux(Team& team, unsigned long nextIndex)
    : team_(team), nextIndex_(nextIndex) {}

ParallelForAux::~ParallelForAux() {
    WaitAll();
}

void ParallelForAux::SubmitStatic(unsigned long first, unsigned long last,
                                  const ParallelLoopBody& fn) {
    // The size before the push is the job's own index, which later picks its slot in failures_.
    jobs_.push_back({this, &fn, first, last, false, jobs_.size()});
}

void ParallelForAux::SubmitDynamic(unsigned long end, const ParallelLoopBody& fn) {
    jobs_.push_back({this, &fn, 0, end, true, jobs_.size()});
}

void ParallelForAux::Launch() {
    if (jobs_.empty())
        return;
    // Sized before the team sees a task, because each worker writes its slot without a lock.
    failures_.assign(jobs_.size(), nullptr);
    std::vector<Team::Task> tasks;
    tasks.reserve(jobs_.size());
    for (Job& job : jobs_)
        tasks.push_back({&ParallelForAux::Run, &job});
    // When it throws, the team took none of them and there is nothing to wait for.
    team_.AddTasks(tasks);
    isLaunched_ = true;
}

void ParallelForAux::Run(void* opaque) {
    Job& job = *static_cast<Job*>(opaque);
    ParallelForAux& loop = *job.loop;
    try {
        if (job.isDynamic)
            loop.DynamicLoop(*job.fn, job.last);
        else
            loop.StaticLoop(job.first, job.last, *job.fn);
    } catch (...) {
        // Ends this job only; the others carry on with their indices.
        loop.failures_[job.number] = std::current_exception();
    }
}

void ParallelForAux::StaticLoop(unsigned long first, unsigned long last,
                                const ParallelLoopBody& fn) {
    for (unsigned long i = first; i < last; ++i)
        fn(i);
}

void ParallelForAux::DynamicLoop(const ParallelLoopBody& fn, unsigned long end) {
    // Each job overshoots end by at most one, so the counter cannot wrap for any end below
    // 2^64 - thread count.
    for (;;) {
        const std::uint64_t index = nextIndex_.fetch_add(1, std::memory_order_relaxed);
        if (index >= end)
            return;
        fn(static_cast<unsigned long>(index));
    }
}

void ParallelForAux::WaitAll() {
    if (isLaunched_)
        team_.WaitForTasks();
    // Keeps the destructor from waiting again after Join.
    isLaunched_ = false;
}

void ParallelForAux::Join() {
    WaitAll();
    for (std::exception_ptr& failure : failures_)
        if (failure)
            std::rethrow_exception(failure);
}

} // namespace Vorel
