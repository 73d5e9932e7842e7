#include "core/Team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vorel::Team;

// How a caller spaces its loops. A pause longer than the team's spin budgets puts the workers
// (between loops) or the caller (inside one) to sleep, so that each way of handing a loop over
// is taken; the outcome must not depend on which one was. Index 0 takes inBody, every other
// index inOtherBodies: with both long, the caller falls asleep before any task ends and is woken
// as the first one ends, while index 0 still runs.
struct Pacing {
    const char* name;
    std::chrono::microseconds beforeLoop;
    std::chrono::microseconds inBody;
    std::chrono::microseconds inOtherBodies{0};
};

const Pacing Pacings[] = {
    {"back to back", std::chrono::microseconds(0), std::chrono::microseconds(0)},
    {"workers asleep between loops", std::chrono::microseconds(5000),
     std::chrono::microseconds(0)},
    {"caller asleep in the loop", std::chrono::microseconds(0), std::chrono::microseconds(5000)},
    {"caller woken as the first task ends", std::chrono::microseconds(0),
     std::chrono::microseconds(8000), std::chrono::microseconds(3000)},
};

// Runs the loop of one round: every index checks that it last ran in the loop before, then
// stamps itself with the round, so an index run twice, skipped, or run by a late worker in the
// next loop shows. Every seventh loop throws from its last index, which then keeps its stamp.
class StampedLoops {
public:
    explicit StampedLoops(unsigned long indices) : stamps_(indices, -1), lastRan_(indices, -1) {}

    void Run(Team& team, int round, const Pacing& pacing) {
        const bool dynamic = round % 2 == 1;
        const bool throws = round % 7 == 3;
        const unsigned long end = stamps_.size();
        std::this_thread::sleep_for(pacing.beforeLoop);
        auto body = [&](unsigned long i) {
            const std::chrono::microseconds takes = i == 0 ? pacing.inBody : pacing.inOtherBodies;
            if (takes.count() > 0)
                std::this_thread::sleep_for(takes);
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
        for (const Pacing& pacing : Pacings) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << pacing.name);
            Team team(workers);
            // Fewer, as many and more indices than workers.
            for (unsigned long indices : {workers / 2 + 1, workers, 4 * workers + 3}) {
                StampedLoops loops(indices);
                const int rounds = pacing.beforeLoop.count() + pacing.inBody.count() > 0 ? 8 : 300;
                for (int round = 0; round < rounds; ++round) {
                    loops.Run(team, round, pacing);
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// The caller's side of the hand-off (its wait for the end, its wake-up) is no thread's own.
TEST(TeamHandOff, LoopsPassFromThreadToThread) {
    for (const Pacing& pacing : Pacings) {
        SCOPED_TRACE(pacing.name);
        Team team(3);
        StampedLoops loops(7);
        const int rounds = pacing.beforeLoop.count() + pacing.inBody.count() > 0 ? 8 : 100;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                loops.Run(team, round, pacing);
            } else {
                std::thread other([&] { loops.Run(team, round, pacing); });
                other.join();
            }
            if (HasFatalFailure())
                return;
        }
    }
}

// Ending a team must reach workers that spin for a loop as well as those asleep; a worker that
// missed the stop would hang the join.
TEST(TeamShutdown, ATeamEndsWhetherItsWorkersSpinOrSleep) {
    for (const Pacing& pacing : Pacings) {
        SCOPED_TRACE(pacing.name);
        for (int round = 0; round < 20; ++round) {
            std::atomic<unsigned long> ran{0};
            {
                Team team(3);
                if (round % 2 == 1)
                    Vorel::ParallelFor(team, 0, 5, [&](unsigned long) { ++ran; });
                std::this_thread::sleep_for(pacing.beforeLoop);
            }
            EXPECT_EQ(ran.load(), round % 2 == 1 ? 5u : 0u);
        }
    }
}

} // namespace
