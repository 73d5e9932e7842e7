#include "core/ParallelForAux.h"

#include "core/Team.h"

#include <memory>

namespace Vorel {

ParallelForAux::ParallelForAux(Team& team, unsigned long nextIndex)
    : team_(team), nextIndex_(nextIndex) {}

ParallelForAux::~ParallelForAux() {
    WaitAll();
}

void ParallelForAux::SubmitStatic(unsigned long first, unsigned long last,
                                  const ParallelLoopBody& fn) {
    auto job =
        std::make_unique<Team::Job>([this, first, last, &fn] { StaticLoop(first, last, fn); });
    futures_.push_back(job->get_future().share());
    team_.AddJob(std::move(job));
}

void ParallelForAux::SubmitDynamic(unsigned long end, const ParallelLoopBody& fn) {
    auto job = std::make_unique<Team::Job>([this, end, &fn] { DynamicLoop(fn, end); });
    futures_.push_back(job->get_future().share());
    team_.AddJob(std::move(job));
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

void ParallelForAux::WaitAll() const {
    for (const std::shared_future<void>& future : futures_)
        future.wait();
}

void ParallelForAux::Join() {
    WaitAll();
    std::vector<std::shared_future<void>> futures;
    futures.swap(futures_);
    for (const std::shared_future<void>& future : futures)
        future.get();
}

} // namespace Vorel
