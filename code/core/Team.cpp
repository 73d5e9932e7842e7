#include "core/Team.h"

#include <algorithm>
#include <limits>

namespace Vorel {

namespace {

constexpr std::uint32_t NoNumber = std::numeric_limits<std::uint32_t>::max();

// A worker belongs to one team for its whole life, so its number can be cached per thread.
thread_local const Team* tWorkerTeam = nullptr;
thread_local std::uint32_t tWorkerNumber = NoNumber;

} // namespace

Team::Team(unsigned long threadCount) {
    const unsigned long count = std::max(threadCount, 1ul);
    threads_.reserve(count);
    ids_.reserve(count);
    try {
        for (unsigned long i = 0; i < count; ++i) {
            threads_.emplace_back([this] { Idle(); });
            ids_.push_back(threads_.back().get_id());
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
        throw;
    }
    // Numbers follow the identifiers' order; no job can run before this sort, since none has
    // been added yet.
    std::sort(ids_.begin(), ids_.end());
}

Team::~Team() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    // Jobs still queued are dropped unrun; nobody waits for them once the team is going away.
}

Team& Team::Get() {
    static Team team(GetMaxThreads());
    return team;
}

void Team::AddTasks(const std::vector<Task>& tasks) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t before = tasks_.size();
        try {
            tasks_.insert(tasks_.end(), tasks.begin(), tasks.end());
        } catch (...) {
            tasks_.resize(before);
            throw;
        }
    }
    // One call wakes the whole team; a wake-up per job had cost the caller a system call each.
    if (tasks.size() == 1)
        wake_.notify_one();
    else if (!tasks.empty())
        wake_.notify_all();
}

bool Team::IsCallerWorker() const {
    return tWorkerTeam == this;
}

std::uint32_t Team::CallerNumber() const {
    if (tWorkerNumber == NoNumber) {
        const auto position =
            std::lower_bound(ids_.begin(), ids_.end(), std::this_thread::get_id());
        tWorkerNumber = static_cast<std::uint32_t>(position - ids_.begin());
    }
    return tWorkerNumber;
}

void Team::Idle() {
    tWorkerTeam = this;
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            if (stop_)
                return;
            task = tasks_.front();
            tasks_.pop_front();
        }
        task.run(task.arg);
    }
}

} // namespace Vorel
