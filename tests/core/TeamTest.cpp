#include "core/Team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vorel::Team;

// How a caller's loops are handed over. Each state is waited for as the team tells of it: the
// workers asleep between loops; the caller asleep in a loop (index 0 runs until it has slept);
// the caller woken before the loop's end (every index waits for the caller to sleep, so no task
// ends before it does, and index 0 then runs until the caller has been woken by another task's
// end). The outcome must not depend on which way a loop was handed over.
enum class Pacing { BackToBack, WorkersAsleep, CallerAsleep, CallerWokenEarly };

struct PacingRow {
    const char* name;
    Pacing pacing;
};

const PacingRow Pacings[] = {
    {"back to back", Pacing::BackToBack},
    {"workers asleep between loops", Pacing::WorkersAsleep},
    {"caller asleep in the loop", Pacing::CallerAsleep},
    {"caller woken as the first task ends", Pacing::CallerWokenEarly},
};

// What a team told of its hand-offs, for loops and tests to wait on. Outlives its team.
class HandOffs {
public:
    struct Counts {
        unsigned long callerSleeps = 0;
        unsigned long callerWakes = 0;
        unsigned long workerSleeps = 0;
        unsigned long workersWoken = 0;
    };

    Team::Observer Observer() {
        return [this](Team::Event event) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (event == Team::Event::CallerSleeps)
                ++counts_.callerSleeps;
            else if (event == Team::Event::CallerWakes)
                ++counts_.callerWakes;
            else if (event == Team::Event::WorkerWoken)
                ++counts_.workersWoken;
            else
                ++counts_.workerSleeps;
            changed_.notify_all();
        };
    }

    Counts Now() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return counts_;
    }

    template <class Condition> void WaitFor(const Condition& holds) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return holds(counts_); });
    }

    // A worker counts itself as a sleeper before it tells of it.
    void WaitForSleepingWorkers(const Team& team) {
        WaitFor([&](const Counts&) { return team.SleepingWorkers() == team.Size(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Counts counts_;
};

// The early wake needs a task that can end while index 0 runs: a team of two or more. Index 0
// then waits for that wake, which a team that woke its caller only at the end would never give.
bool Applies(Pacing pacing, unsigned long workers) {
    return pacing != Pacing::CallerWokenEarly || workers > 1;
}

// Runs the loop of one round: every index checks that it last ran in the loop before, then
// stamps itself with the round, so an index run twice, skipped, or run by a late worker in the
// next loop shows. Every seventh loop throws from its last index, which then keeps its stamp.
class StampedLoops {
public:
    explicit StampedLoops(unsigned long indices) : stamps_(indices, -1), lastRan_(indices, -1) {}

    void Run(Team& team, HandOffs& handOffs, int round, Pacing pacing) {
        // In a dynamic loop a job that finds no index left ends before the caller sleeps.
        const bool dynamic = round % 2 == 1 && pacing != Pacing::CallerWokenEarly;
        const bool throws = round % 7 == 3;
        const unsigned long end = stamps_.size();
        if (pacing == Pacing::WorkersAsleep)
            handOffs.WaitForSleepingWorkers(team);
        // Told of in this loop: the last loop's were told before it returned.
        const HandOffs::Counts before = handOffs.Now();
        auto body = [&](unsigned long i) {
            if (pacing == Pacing::CallerWokenEarly || (i == 0 && pacing == Pacing::CallerAsleep))
                handOffs.WaitFor([&](const HandOffs::Counts& now) {
                    return now.callerSleeps > before.callerSleeps;
                });
            if (i == 0 && pacing == Pacing::CallerWokenEarly)
                handOffs.WaitFor([&](const HandOffs::Counts& now) {
                    return now.callerWakes > before.callerWakes;
                });
            if (throws && i == end - 1)
                throw std::runtime_error("round " + std::to_string(round));
            if (stamps_[i] != lastRan_[i])
                ++faults_;
            stamps_[i] = round;
        };
        try {
            if (dynamic)
                Vorel::ParallelForDynamic(team, 0, end, body);
            else
                Vorel::ParallelFor(team, 0, end, body);
            EXPECT_FALSE(throws) << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(throws) << error.what();
            EXPECT_EQ(error.what(), "round " + std::to_string(round));
        }
        // Read on the caller's thread once the loop has returned: a job still running, or its
        // writes not yet visible here, show as a stale stamp.
        for (unsigned long i = 0; i < end; ++i) {
            const int expected = throws && i == end - 1 ? lastRan_[i] : round;
            ASSERT_EQ(stamps_[i], expected) << "round " << round << ", index " << i;
            lastRan_[i] = expected;
        }
        ASSERT_EQ(faults_.load(), 0) << "round " << round;
    }

private:
    std::vector<int> stamps_;
    std::vector<int> lastRan_;
    std::atomic<int> faults_{0};
};

TEST(TeamHandOff, LoopsFollowingOneAnotherEachRunTheirIndicesOnce) {
    const unsigned long oversubscribed = 2 * Vorel::GetMaxThreads() + 1;
    for (unsigned long workers : {1ul, 3ul, oversubscribed}) {
        for (const PacingRow& row : Pacings) {
            if (!Applies(row.pacing, workers))
                continue;
            SCOPED_TRACE(testing::Message() << workers << " workers, " << row.name);
            HandOffs handOffs;
            Team team(workers, handOffs.Observer());
            // Fewer, as many and more indices than workers.
            for (unsigned long indices : {workers / 2 + 1, workers, 4 * workers + 3}) {
                StampedLoops loops(indices);
                const int rounds = row.pacing == Pacing::BackToBack ? 300 : 8;
                for (int round = 0; round < rounds; ++round) {
                    loops.Run(team, handOffs, round, row.pacing);
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// The caller's side of the hand-off (its wait for the end, its wake-up) is no thread's own.
TEST(TeamHandOff, LoopsPassFromThreadToThread) {
    for (const PacingRow& row : Pacings) {
        SCOPED_TRACE(row.name);
        HandOffs handOffs;
        Team team(3, handOffs.Observer());
        StampedLoops loops(7);
        const int rounds = row.pacing == Pacing::BackToBack ? 100 : 8;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                loops.Run(team, handOffs, round, row.pacing);
            } else {
                std::thread other([&] { loops.Run(team, handOffs, round, row.pacing); });
                other.join();
            }
            if (HasFatalFailure())
                return;
        }
    }
}

// A sleeping worker is woken only for a task of a batch nobody awake will claim, never as a
// batch ends: a one-task loop on a sleeping team wakes one worker at most. (Sleepers may also
// wake on their own, so the wakes the team sends are counted, not the workers that woke; and a
// sleeper that woke on its own before the loop takes the task without a wake: glibc's condition
// variable wakes one now and then, 2 loops in 3,000 under ThreadSanitizer.)
TEST(TeamHandOff, OnlyATaskNobodyClaimedWakesASleepingWorker) {
    HandOffs handOffs;
    Team team(4, handOffs.Observer());
    std::atomic<unsigned long> ran{0};
    for (int round = 0; round < 10; ++round) {
        handOffs.WaitForSleepingWorkers(team);
        const unsigned long wokenBefore = handOffs.Now().workersWoken;
        Vorel::ParallelFor(team, 0, 1, [&](unsigned long) { ++ran; });
        // The task's end, and any wake it sent, came before the loop returned; the worker
        // that ran it sleeps again without one.
        handOffs.WaitForSleepingWorkers(team);
        EXPECT_LE(handOffs.Now().workersWoken - wokenBefore, 1u) << "round " << round;
    }
    EXPECT_EQ(ran.load(), 10u);
}

// Ending a team must reach workers that spin for a loop as well as those asleep; a worker that
// missed the stop would hang the join.
TEST(TeamShutdown, ATeamEndsWhetherItsWorkersSpinOrSleep) {
    for (const bool asleep : {false, true}) {
        SCOPED_TRACE(asleep ? "workers asleep" : "workers spinning");
        for (int round = 0; round < 20; ++round) {
            std::atomic<unsigned long> ran{0};
            HandOffs handOffs;
            {
                Team team(3, handOffs.Observer());
                if (round % 2 == 1)
                    Vorel::ParallelFor(team, 0, 5, [&](unsigned long) { ++ran; });
                if (asleep)
                    handOffs.WaitForSleepingWorkers(team);
            }
            EXPECT_EQ(ran.load(), round % 2 == 1 ? 5u : 0u);
        }
    }
}

} // namespace
