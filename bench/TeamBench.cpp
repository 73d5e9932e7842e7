// The cost of handing a loop to the worker team: a loop of one index per worker (each notes the
// time it began) on a team of GetMaxThreads() workers, timed from the call to its return, against
// a plain pool of as many std::threads doing the same hand-off in the same run.
// - EmptyLoop/asleep:0: loops back to back, the workers awake between them. The peer is a spin
//   barrier: its threads spin on a generation counter, the caller on a count of those done,
//   without a bound (on a busy machine, a preempted spinner then holds up the whole barrier).
// - EmptyLoop/asleep:1: each loop after every worker went to sleep (the first loop of a render
//   pass after the render thread's own work). The peer's threads sleep on a condition variable
//   that the caller notifies all at once, and the last one done notifies the caller.
// ours_us and peer_us per loop (medians), ratio = ours / peer; startK_us: when the K-th of our
// workers to begin had begun its index (median), so that a wake that reaches them one after
// another shows.
#include "core/Parallel.h"
#include "core/SpinWait.h"
#include "core/Team.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Polls, since a worker tells nobody outside a test that it sleeps; a worker about to sleep is
// some 50 us away from it.
void WaitUntilAllSleep(const Vorel::Team& team) {
    while (team.SleepingWorkers() < team.Size())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// A pool of threads that each run one empty task a loop, either spinning or sleeping between
// loops, with nothing else: no ticket, no tree of wakes, no budget.
class PlainPool {
public:
    PlainPool(unsigned long count, bool isSpinning) : isSpinning_(isSpinning) {
        for (unsigned long i = 0; i < count; ++i)
            threads_.emplace_back([this] { isSpinning_ ? Spin() : Sleep(); });
    }
    ~PlainPool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true);
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    PlainPool(const PlainPool&) = delete;
    PlainPool& operator=(const PlainPool&) = delete;

    void Loop() {
        if (isSpinning_) {
            finished_.store(0, std::memory_order_relaxed);
            generation_.fetch_add(1, std::memory_order_release);
            while (finished_.load(std::memory_order_acquire) < threads_.size())
                Vorel::SpinWait::Pause();
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            finished_.store(0, std::memory_order_relaxed);
            generation_.fetch_add(1, std::memory_order_relaxed);
        }
        wake_.notify_all();
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return finished_.load() == threads_.size(); });
    }

    void WaitUntilAllSleep() {
        std::unique_lock<std::mutex> lock(mutex_);
        asleep_.wait(lock, [this] { return sleepers_ == threads_.size(); });
    }

private:
    void Spin() {
        std::uint64_t seen = 0;
        for (;;) {
            std::uint64_t now;
            while ((now = generation_.load(std::memory_order_acquire)) == seen) {
                if (stop_.load(std::memory_order_relaxed))
                    return;
                Vorel::SpinWait::Pause();
            }
            seen = now;
            finished_.fetch_add(1, std::memory_order_acq_rel);
        }
    }

    void Sleep() {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++sleepers_;
            asleep_.notify_all();
            wake_.wait(lock, [&] { return stop_.load() || generation_.load() != seen; });
            --sleepers_;
            if (stop_.load())
                return;
            seen = generation_.load();
            if (finished_.fetch_add(1) + 1 == threads_.size())
                done_.notify_one();
        }
    }

    const bool isSpinning_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_, asleep_;
    unsigned long sleepers_ = 0;
    alignas(64) std::atomic<std::uint64_t> generation_{0};
    alignas(64) std::atomic<unsigned long> finished_{0};
    std::atomic<bool> stop_{false};
};

// Loops a block: the spinning peer's threads never sleep, so its pool lives only for its own
// block, and both sides' workers idle (asleep, or past their spin) while the other side's run.
constexpr int LoopsPerBlock = 50;

void EmptyLoop(benchmark::State& state) {
    const bool asleep = state.range(0) != 0;
    const unsigned long workers = Vorel::GetMaxThreads();
    Vorel::Team team(workers);
    std::vector<Clock::time_point> began(workers);
    const auto stamp = [&](unsigned long index) { began[index] = Clock::now(); };
    std::vector<double> ours, peer;
    std::vector<std::vector<double>> startsAt(workers);
    // The first loop starts the workers' caches and stacks.
    Vorel::ParallelFor(team, 0, workers, stamp);
    for (auto _ : state) {
        double blockSeconds = 0;
        for (int i = 0; i < LoopsPerBlock; ++i) {
            if (asleep)
                WaitUntilAllSleep(team);
            const Clock::time_point start = Clock::now();
            Vorel::ParallelFor(team, 0, workers, stamp);
            ours.push_back(Microseconds(Clock::now() - start));
            std::sort(began.begin(), began.end());
            for (unsigned long k = 0; k < workers; ++k)
                startsAt[k].push_back(Microseconds(began[k] - start));
            blockSeconds += ours.back() * 1e-6;
        }
        state.SetIterationTime(blockSeconds);
        WaitUntilAllSleep(team);
        PlainPool pool(workers, !asleep);
        pool.Loop();
        for (int i = 0; i < LoopsPerBlock; ++i) {
            if (asleep)
                pool.WaitUntilAllSleep();
            const Clock::time_point start = Clock::now();
            pool.Loop();
            peer.push_back(Microseconds(Clock::now() - start));
        }
    }
    state.counters["ours_us"] = Median(ours);
    state.counters["peer_us"] = Median(peer);
    state.counters["ratio"] = Median(ours) / Median(peer);
    state.counters["workers"] = double(workers);
    for (unsigned long k = 0; k < workers; ++k)
        state.counters["start" + std::to_string(k) + "_us"] = Median(startsAt[k]);
}
BENCHMARK(EmptyLoop)->Arg(0)->Arg(1)->ArgName("asleep")->UseManualTime()->Iterations(20);

} // namespace
