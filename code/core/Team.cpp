#include "core/Team.h"

#include "core/SpinWait.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Vorel {

namespace {

constexpr std::uint32_t NoNumber = std::numeric_limits<std::uint32_t>::max();

// A worker belongs to one team for its whole life, so its number can be cached per thread.
thread_local const Team* tWorkerTeam = nullptr;
thread_local std::uint32_t tWorkerNumber = NoNumber;

constexpr std::uint64_t TicketMask = 0xffffffffu;
constexpr int SizeShift = 32;

using SpinWait::Clock;
using SpinWait::SpinUntil;

// The team sleeps on futexes of its own words: a wake reaches as many sleepers as it names in one
// system call, and none is lost, where glibc's condition variable can lose a signal (sourceware
// bug 25847, in the 2.36 we build on) and hands its mutex from sleeper to sleeper as they wake.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit integer");

std::uint32_t* FutexWord(std::atomic<std::uint32_t>& word) {
    return reinterpret_cast<std::uint32_t*>(&word);
}

// Returns once woken, on a signal, or at once when word no longer holds expected: the caller
// looks again in every case.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word, int count) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Whether the calling thread was preempted since it last asked. A preempted thread shares its
// core with other work, and a spin there would hold the core that work, or a worker with tasks,
// is waiting for; so it sleeps at once. A system call of about a microsecond, against a 50 us
// spin.
bool WasPreemptedSinceLastAsked() {
    thread_local long tLastInvoluntarySwitches = 0;
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return false;
    const bool wasPreempted = usage.ru_nivcsw != tLastInvoluntarySwitches;
    tLastInvoluntarySwitches = usage.ru_nivcsw;
    return wasPreempted;
}

} // namespace

Team::Team(unsigned long threadCount, Observer observer, Waiting waiting)
    : observer_(std::move(observer)),
      spinBudget_(waiting == Waiting::Sleep ? Clock::duration::zero() : SpinWait::SpinBudget) {
    const unsigned long count = std::max(threadCount, 1ul);
    threads_.reserve(count);
    ids_.reserve(count);
    try {
        for (unsigned long i = 0; i < count; ++i) {
            threads_.emplace_back([this] { Idle(); });
            ids_.push_back(threads_.back().get_id());
        }
    } catch (...) {
        Stop();
        throw;
    }
    // Numbers follow the identifiers' order; no job can run before this sort, since none has
    // been added yet.
    std::sort(ids_.begin(), ids_.end());
}

Team::~Team() {
    Stop();
}

void Team::Stop() {
    stop_.store(true);
    // A new epoch, so that a worker between its look at the flag and its sleep does not sleep.
    epoch_.fetch_add(1);
    FutexWake(epoch_, std::numeric_limits<int>::max());
    for (std::thread& thread : threads_)
        thread.join();
}

Team& Team::Get() {
    static Team team(GetMaxThreads());
    return team;
}

void Team::AddTasks(const std::vector<Task>& tasks) {
    assert(unfinished_.load() == 0);
    assert(tasks.size() <= (std::uint64_t{1} << (SizeShift - 1)));
    if (tasks.empty())
        return;
    batch_.assign(tasks.begin(), tasks.end());
    unfinished_.store(static_cast<std::uint32_t>(tasks.size()), std::memory_order_relaxed);
    // Sequentially consistent against a claim followed by a look at the claims.
    claims_.store(std::uint64_t{tasks.size()} << SizeShift);
    // Sequentially consistent against a worker's count of itself as a sleeper followed by its
    // look at the epoch: a worker this does not count as asleep sees the new epoch.
    epoch_.fetch_add(1);
    const unsigned sleepers = sleepers_.load();
    if (sleepers == 0)
        return;
    const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(tasks.size(), sleepers));
    for (unsigned i = 0; i < wanted; ++i)
        Tell(Event::WorkerWoken);
    FutexWake(epoch_, static_cast<int>(wanted));
}

// A caller that fell asleep during a long batch is woken as its first task ends and spins once
// more before it sleeps for the last: the others are on their last pieces by then, and a caller
// woken by the last one had started 45 us after it on average, every pass of a render (RenderBench,
// Headless/1, local timers: 0.9 ms a render). A caller that never spins has nothing to gain from
// that wake; one that was preempted spins neither time.
void Team::WaitForTasks() {
    const bool isSpinning = spinBudget_ > Clock::duration::zero();
    const Clock::duration budget =
        isSpinning && !WasPreemptedSinceLastAsked() ? spinBudget_ : Clock::duration::zero();
    const std::size_t launched = batch_.size();
    bool isFirstSleep = isSpinning;
    for (;;) {
        if (SpinUntil([this] { return unfinished_.load(std::memory_order_acquire) == 0; }, budget))
            return;
        // Sequentially consistent against a task's count-down followed by its look at the flag.
        isCallerAsleep_.store(true);
        Tell(Event::CallerSleeps);
        for (;;) {
            const std::uint32_t left = unfinished_.load();
            if (left == 0 || (isFirstSleep && left < launched))
                break;
            FutexWait(unfinished_, left);
        }
        Tell(Event::CallerWakes);
        isCallerAsleep_.store(false, std::memory_order_relaxed);
        if (unfinished_.load() == 0)
            return;
        isFirstSleep = false;
    }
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
    std::uint32_t seen = 0;
    while (WaitForEpoch(seen)) {
        seen = epoch_.load(std::memory_order_acquire);
        RunClaimedTasks();
    }
}

bool Team::WaitForEpoch(std::uint32_t seen) {
    // Unclaimed tasks too: a worker ending a batch may claim the first tasks of the next before
    // its epoch is out.
    const auto isDue = [this, seen] {
        return stop_.load() || epoch_.load() != seen || UnclaimedTasks() > 0;
    };
    const Clock::duration budget =
        spinBudget_ > Clock::duration::zero() && !WasPreemptedSinceLastAsked()
            ? spinBudget_
            : Clock::duration::zero();
    if (!SpinUntil(isDue, budget)) {
        // Sequentially consistent against the caller's new epoch followed by its look at the
        // sleepers.
        sleepers_.fetch_add(1);
        Tell(Event::WorkerSleeps);
        while (!isDue())
            FutexWait(epoch_, seen);
        sleepers_.fetch_sub(1);
    }
    return !stop_.load();
}

std::uint64_t Team::UnclaimedTasks() const {
    const std::uint64_t claims = claims_.load();
    const std::uint64_t size = claims >> SizeShift, ticket = claims & TicketMask;
    return ticket < size ? size - ticket : 0;
}

void Team::RunClaimedTasks() {
    // Every worker that sees an epoch claims until a ticket comes back empty, so each batch
    // costs a worker one wasted fetch-and-add, and the ticket half cannot reach the size half.
    while (!stop_.load(std::memory_order_relaxed)) {
        const std::uint64_t claim = claims_.fetch_add(1);
        const std::uint64_t ticket = claim & TicketMask;
        if (ticket >= (claim >> SizeShift))
            return;
        const Task task = batch_[ticket];
        task.run(task.arg);
        EndTask();
    }
}

void Team::EndTask() {
    // Read while this task is unfinished, so before the caller can add the next batch.
    const std::size_t launched = batch_.size();
    // Sequentially consistent against the caller's flag followed by its look at the count.
    const std::uint32_t left = unfinished_.fetch_sub(1) - 1;
    // The batch's first task to end wakes a sleeping caller (see WaitForTasks), and so does its
    // last.
    const bool isWakeDue =
        left == 0 || (left + 1 == launched && spinBudget_ > Clock::duration::zero());
    if (isWakeDue && isCallerAsleep_.load())
        FutexWake(unfinished_, 1);
}

void Team::Tell(Event event) {
    if (!observer_)
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    observer_(event);
}

} // namespace Vorel
