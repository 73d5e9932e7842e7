/*
 * Checks loops that spread an index range over a team of threads, and the helpers used inside
 * them: thread numbers, per-worker slots and an atomic counter. Static loops cut the range into
 * one contiguous job per worker, dynamic ones hand out indices as workers come free. Bodies record
 * what ran where in shared state guarded by a mutex or atomics, and the tests read it after the
 * loop has returned. Loops run on a team passed in, or on a process-wide one that a scope can
 * replace.
 */
#include "core/Parallel.h"
#include "core/AtomicU32.h"
#include "core/OmpThreadCache.h"
#include "core/Team.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Vorel::Team;
using Ranges = std::vector<std::pair<unsigned long, unsigned long>>;

TEST(StaticJobRanges, CutsRangeIntoContiguousJobs) {
    struct Case {
        unsigned long threads, begin, end;
        Ranges jobs;
    };
    // Job lengths differ by at most one and the longer ones come first: 10 indices over 4 threads
    // give 3, 3, 2, 2. With fewer indices than threads there is one job per index, and an empty or
    // reversed range gives no jobs.
    const Case cases[] = {
        {4, 0, 10, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
        {8, 5, 7, {{5, 6}, {6, 7}}},
        {2, 0, 10, {{0, 5}, {5, 10}}},
        {3, 0, 3, {{0, 1}, {1, 2}, {2, 3}}},
        {1, 4, 9, {{4, 9}}},
        {4, 3, 3, {}},
        {4, 7, 3, {}},
        {3, 100, 110, {{100, 104}, {104, 107}, {107, 110}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "T=" << c.threads << " [" << c.begin << ", " << c.end << ")");
        EXPECT_EQ(Vorel::StaticJobRanges(c.begin, c.end, c.threads), c.jobs);
    }
}

// Records which worker ran which index, in the order each worker ran them.
class Trace {
public:
    // Called from several workers at once. The lock covers both maps, and the order within one
    // worker's list is the order of its own calls.
    void Add(unsigned long index) {
        std::lock_guard<std::mutex> lock(mutex_);
        byThread_[std::this_thread::get_id()].push_back(index);
        ++count_[index];
    }
    // Returns a copy without taking the lock, so call it once the loop has ended. The same holds
    // for the counts.
    std::map<std::thread::id, std::vector<unsigned long>> byThread() const { return byThread_; }
    std::map<unsigned long, int> count() const { return count_; }

private:
    std::mutex mutex_;
    std::map<std::thread::id, std::vector<unsigned long>> byThread_;
    std::map<unsigned long, int> count_;
};

// Looks for first, first + 1 and so on up to last - 1 as neighbours in the sequence. The end is
// tested before the element is read, so a missing or cut-off run gives false.
bool ContainsRun(const std::vector<unsigned long>& sequence, unsigned long first,
                 unsigned long last) {
    auto start = std::find(sequence.begin(), sequence.end(), first);
    for (unsigned long i = first; i < last; ++i, ++start)
        if (start == sequence.end() || *start != i)
            return false;
    return true;
}

TEST(ParallelFor, EachJobRunsItsRangeInOrderOnOneWorker) {
    Team team(4);
    Trace trace;
    Vorel::ParallelFor(team, 0, 10, [&](unsigned long i) { trace.Add(i); });

    const auto count = trace.count();
    ASSERT_EQ(count.size(), 10u);
    for (const auto& [index, times] : count)
        EXPECT_EQ(times, 1) << index;
    // One worker may take more than one job, so a job is looked for as a run inside a worker's
    // list rather than as the whole list.
    for (const auto& [first, last] : Ranges{{0, 3}, {3, 6}, {6, 8}, {8, 10}}) {
        bool found = false;
        for (const auto& [thread, sequence] : trace.byThread())
            found = found || ContainsRun(sequence, first, last);
        EXPECT_TRUE(found) << "job [" << first << ", " << last << ")";
    }
    EXPECT_FALSE(Vorel::InParallel());
}

TEST(ParallelFor, OneWorkerRunsEveryLoopInAscendingOrder) {
    Team team(1);
    for (bool dynamic : {false, true}) {
        SCOPED_TRACE(dynamic ? "dynamic" : "static");
        std::vector<unsigned long> order;
        // A plain vector without a lock will do because the team has a single worker.
        auto body = [&](unsigned long i) { order.push_back(i); };
        if (dynamic)
            Vorel::ParallelForDynamic(team, 3, 40, body);
        else
            Vorel::ParallelFor(team, 3, 40, body);
        std::vector<unsigned long> expected(37);
        for (unsigned long i = 0; i < expected.size(); ++i)
            expected[i] = 3 + i;
        EXPECT_EQ(order, expected);
    }
}

TEST(ParallelFor, AScopedLoopTeamRunsTheProcessWideLoops) {
    Team team(1);
    for (bool dynamic : {false, true}) {
        SCOPED_TRACE(dynamic ? "dynamic" : "static");
        std::atomic<int> onTeam{0}, elsewhere{0};
        // Asks the scoped team whether the running thread is one of its workers. Loops on the
        // process-wide team may call this from several threads, hence the atomic counters.
        auto body = [&](unsigned long) { ++(team.IsCallerWorker() ? onTeam : elsewhere); };
        const auto loop = [&] {
            if (dynamic)
                Vorel::ParallelForDynamic(0, 50, 1, body);
            else
                Vorel::ParallelFor(0, 50, body);
        };
        {
            // The replacement lasts until the closing brace. The loop after it must leave the
            // first count at 50 and bring the other to 50.
            const Vorel::ScopedLoopTeam scope(team);
            loop();
        }
        EXPECT_EQ(onTeam.load(), 50);
        EXPECT_EQ(elsewhere.load(), 0);
        loop();
        EXPECT_EQ(onTeam.load(), 50) << "the process-wide team again once the scope ended";
        EXPECT_EQ(elsewhere.load(), 50);
    }
}

TEST(ParallelFor, EmptyRangesCallNothing) {
    Team team(3);
    std::atomic<int> calls{0};
    auto body = [&](unsigned long) { ++calls; };
    Vorel::ParallelFor(team, 3, 3, body);
    // A begin beyond the end counts as empty; the unsigned difference must not wrap round to a
    // huge count.
    Vorel::ParallelFor(team, 7, 3, body);
    Vorel::ParallelForDynamic(team, 0, 0, body);
    Vorel::ParallelForDynamic(team, 9, 2, body);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_FALSE(Vorel::InParallel());
}

TEST(ParallelFor, ExceptionReachesCallerAfterOtherJobsEnd) {
    Team team(2);
    std::atomic<int> ran[10] = {};
    // Two jobs, [0, 5) and [5, 10). The first one starts its work only once the second has
    // thrown, so the exception always comes while a job is still running.
    std::promise<void> thrown;
    const std::shared_future<void> hasThrown = thrown.get_future().share();
    auto body = [&](unsigned long i) {
        if (i == 5) {
            thrown.set_value();
            throw std::runtime_error("index 5");
        }
        // Indices 0 to 4 wait for the throw in the other job. This needs both jobs to run at the
        // same time, and so a team of two.
        if (i < 5)
            hasThrown.wait();
        ++ran[i];
    };
    try {
        Vorel::ParallelFor(team, 0, 10, body);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "index 5");
    }
    // The first job finishes all five indices before the caller gets the exception. The second
    // stops at its first index, so 6 to 9 are lost along with 5.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ran[i].load(), i < 5 ? 1 : 0) << i;
    EXPECT_FALSE(Vorel::InParallel());
}

TEST(ParallelForDynamic, FailingIndexIsTheOnlyOneLost) {
    Team team(3);
    std::vector<std::atomic<int>> ran(500);
    auto body = [&](unsigned long i) {
        if (i == 17)
            throw std::out_of_range("17");
        ++ran[i];
    };
    EXPECT_THROW(Vorel::ParallelForDynamic(team, 0, ran.size(), body), std::out_of_range);
    // Unlike a static job, which gives up the rest of its range, a dynamic loop carries on: 499
    // indices run and the exception still reaches the caller.
    for (unsigned long i = 0; i < ran.size(); ++i)
        EXPECT_EQ(ran[i].load(), i == 17 ? 0 : 1) << i;
    EXPECT_FALSE(Vorel::InParallel());
}

TEST(ParallelFor, EmptyFunctionFailsThroughTheLoop) {
    const Vorel::ParallelLoopBody empty;
    // Calling an empty std::function throws bad_function_call. The range must hold at least one
    // index for the body to be called at all.
    EXPECT_THROW(Vorel::ParallelFor(0, 4, empty), std::bad_function_call);
    EXPECT_THROW(Vorel::ParallelForDynamic(0, 4, 1, empty), std::bad_function_call);
    EXPECT_FALSE(Vorel::InParallel());
}

TEST(ParallelForDynamic, CoversEveryIndexOnceWhateverTheChunk) {
    const unsigned long begin = 1000, end = 1000 + 20000;
    for (unsigned long chunk : {1ul, 64ul, 256ul}) {
        SCOPED_TRACE(chunk);
        // Counters start at index 0 although the loop starts at 1000, so a body called below the
        // range would show up too. 20000 is no multiple of 64 or 256: both leave 32 indices for a
        // last, shorter chunk.
        std::vector<std::atomic<int>> count(end);
        Vorel::ParallelForDynamic(begin, end, chunk, [&](unsigned long i) { ++count[i]; });
        for (unsigned long i = 0; i < end; ++i)
            ASSERT_EQ(count[i].load(), i >= begin ? 1 : 0) << i;
    }
}

TEST(ParallelForDynamic, EachWorkerStartsIndicesInAscendingOrder) {
    Team team(4);
    Trace trace;
    Vorel::ParallelForDynamic(team, 0, 5000, [&](unsigned long i) { trace.Add(i); });
    for (const auto& [thread, sequence] : trace.byThread())
        EXPECT_TRUE(std::is_sorted(sequence.begin(), sequence.end()));
    EXPECT_EQ(trace.count().size(), 5000u);
}

// The caller's job runs while the workers loop: index 0 waits for it to start (the deadline only
// guards against a hang) and it waits for index 0.
TEST(ParallelForDynamic, BesideRunsOnTheCallerWhileTheTeamLoops) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    std::atomic<bool> besideStarted{false}, firstIndexRan{false};
    // Plain bools are enough: one thread writes each, and the checks read them after the call has
    // returned.
    bool firstSawBeside = false, besideSawFirst = false;
    int besideCalls = 0;
    std::thread::id besideThread;
    std::vector<std::atomic<int>> count(3000);
    Vorel::ParallelForDynamicBeside(
        0, count.size(),
        [&](unsigned long i) {
            if (i == 0) {
                // Index 0 and the caller's job wait for each other, so both flags come out true
                // only if the two really overlap.
                while (!besideStarted && Clock::now() < deadline)
                    std::this_thread::yield();
                firstSawBeside = besideStarted;
                firstIndexRan = true;
            }
            ++count[i];
        },
        [&] {
            ++besideCalls;
            besideThread = std::this_thread::get_id();
            besideStarted = true;
            while (!firstIndexRan && Clock::now() < deadline)
                std::this_thread::yield();
            besideSawFirst = firstIndexRan;
        });
    EXPECT_TRUE(firstSawBeside);
    EXPECT_TRUE(besideSawFirst);
    EXPECT_EQ(besideCalls, 1);
    EXPECT_EQ(besideThread, std::this_thread::get_id());
    for (unsigned long i = 0; i < count.size(); ++i)
        ASSERT_EQ(count[i].load(), 1) << i;
    EXPECT_FALSE(Vorel::InParallel());
}

TEST(ParallelForDynamic, BesideFailsAfterTheLoopAndTheLoopFirst) {
    std::vector<std::atomic<int>> ran(200);
    const auto count = [&](unsigned long i) { ++ran[i]; };
    // The exception of the caller's job is held back until the loop is done, which is why all 200
    // indices count as run.
    EXPECT_THROW(Vorel::ParallelForDynamicBeside(0, ran.size(), count,
                                                 [] { throw std::length_error("beside"); }),
                 std::length_error);
    for (unsigned long i = 0; i < ran.size(); ++i)
        EXPECT_EQ(ran[i].load(), 1) << "the loop ran whole: " << i;
    try {
        // When both sides throw, the loop's exception is the one that arrives. The two types
        // differ, so the catch below tells them apart.
        Vorel::ParallelForDynamicBeside(
            0, 10, [](unsigned long i) { if (i == 3) throw std::out_of_range("loop"); },
            [] { throw std::length_error("beside"); });
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "loop");
    }
    EXPECT_FALSE(Vorel::InParallel());
}

TEST(GetThreadNum, WorkersHaveDistinctStableNumbers) {
    // Outside a loop the test's thread has number 0 and counts as the master thread.
    EXPECT_EQ(Vorel::GetThreadNum(), 0u);
    EXPECT_TRUE(Vorel::IsMasterThread());
    const unsigned long threads = Vorel::GetMaxThreads();
    ASSERT_GE(threads, 1u);

    std::mutex mutex;
    auto numbersOfOneLoop = [&] {
        std::map<std::thread::id, std::set<std::uint32_t>> numbers;
        // A chunk of 1 hands out indices singly, which gives many workers a chance to take part.
        Vorel::ParallelForDynamic(0, 20000, 1, [&](unsigned long) {
            const std::uint32_t number = Vorel::GetThreadNum();
            EXPECT_TRUE(Vorel::InParallel());
            std::lock_guard<std::mutex> lock(mutex);
            numbers[std::this_thread::get_id()].insert(number);
        });
        return numbers;
    };
    const auto first = numbersOfOneLoop();
    const auto second = numbersOfOneLoop();

    std::set<std::uint32_t> distinct;
    for (const auto& loop : {first, second}) {
        for (const auto& [thread, numbers] : loop) {
            // A thread that reported two numbers within one loop would have a set of two here.
            ASSERT_EQ(numbers.size(), 1u);
            EXPECT_LT(*numbers.begin(), threads);
        }
    }
    for (const auto& [thread, numbers] : first) {
        EXPECT_TRUE(distinct.insert(*numbers.begin()).second) << "number shared by two workers";
        // A worker may get no index in the second loop, so a thread missing there is no failure;
        // one that is present must have kept its number.
        const auto later = second.find(thread);
        if (later != second.end()) {
            EXPECT_EQ(later->second, numbers);
        }
    }
    EXPECT_EQ(Vorel::GetThreadNum(), 0u);
    EXPECT_FALSE(Vorel::InParallel());
}

TEST(GetThreadNum, NonWorkerGetsZeroDuringALoop) {
    Team team(2);
    std::atomic<bool> started{false}, release{false};
    std::thread loop([&] {
        Vorel::ParallelFor(team, 0, 2, [&](unsigned long) {
            started = true;
            while (!release)
                std::this_thread::yield();
        });
    });
    // Waits until a worker is inside the body, so the checks below happen while the loop is surely
    // running.
    while (!started)
        std::this_thread::yield();
    // The answer holds for the whole process: this thread is no worker, yet it sees that a loop is
    // running.
    EXPECT_TRUE(Vorel::InParallel());
    EXPECT_EQ(Vorel::GetThreadNum(), 0u);
    EXPECT_EQ(Vorel::GetThreadNum(), 0u);
    // Must come before the join, as the bodies spin until they see it.
    release = true;
    loop.join();
}

TEST(ParallelFor, LoopsFromTwoThreadsAreSerialised) {
    std::atomic<unsigned long> sums[2] = {};
    auto run = [&](int which) {
        for (int round = 0; round < 20; ++round) {
            Vorel::ParallelFor(0, 100, [&](unsigned long i) {
                sums[which] += i;
                EXPECT_TRUE(Vorel::InParallel());
                EXPECT_LT(Vorel::GetThreadNum(), Vorel::GetMaxThreads());
            });
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    // The indices 0 to 99 add up to 4950, and each thread runs 20 loops into its own sum. A lost
    // or doubled index would change the total.
    EXPECT_EQ(sums[0].load(), 20u * 4950u);
    EXPECT_EQ(sums[1].load(), 20u * 4950u);
    EXPECT_FALSE(Vorel::InParallel());
}

TEST(OmpThreadCache, GathersPerWorkerSums) {
    Vorel::OmpThreadCache<std::uint64_t> sums(0);
    ASSERT_EQ(sums.size(), Vorel::GetMaxThreads());
    // The slots are plain integers without a lock, which works because workers have distinct
    // numbers below the slot count. The total, 5000050000, does not fit in 32 bits.
    Vorel::ParallelFor(0, 100001, [&](unsigned long i) { sums[Vorel::GetThreadNum()] += i; });
    std::uint64_t total = 0;
    sums.ForEach([&](std::uint64_t value) { total += value; });
    EXPECT_EQ(total, 100000ull * 100001ull / 2);
}

TEST(OmpThreadCache, SlotsDoNotShareCacheLines) {
    const Vorel::OmpThreadCache<char> cache('x');
    for (std::size_t i = 0; i < cache.size(); ++i) {
        EXPECT_EQ(cache[i], 'x');
        // Slots of one char still start on 64-byte boundaries, so neighbouring workers do not
        // write to the same cache line of that size.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&cache[i]) % 64, 0u);
    }
}

TEST(AtomicU32, CountsConcurrentIncrements) {
    Vorel::AtomicU32 counter(7);
    Vorel::ParallelFor(0, 100000, [&](unsigned long) { counter.Increment(); });
    Vorel::MemBarrier();
    // The starting value of 7 plus one for each of 100000 calls; an increment lost between two
    // workers would leave it lower.
    EXPECT_EQ(static_cast<unsigned int>(counter), 100007u);
}

} // namespace
