#include "core/SmallBlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace Vorel;

TEST(SmallBlockPool, BlocksOfEverySizeAreAlignedAndKeepTheirBytes) {
    struct Held {
        unsigned char* block;
        std::size_t size;
    };
    std::vector<Held> held;
    for (int round = 0; round < 3; ++round)
        for (std::size_t size = 0; size <= SmallBlockPool::MaxSize; ++size) {
            auto* block = static_cast<unsigned char*>(SmallBlockPool::Allocate(size));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
            std::memset(block, int(size & 0xFF), size);
            held.push_back({block, size});
        }
    // Writing every block in full left every other block as it was: no two overlap.
    for (const Held& h : held)
        for (std::size_t i = 0; i < h.size; ++i)
            ASSERT_EQ(h.block[i], h.size & 0xFF) << "block of " << h.size << ", byte " << i;
    for (const Held& h : held)
        SmallBlockPool::Free(h.block, h.size);
    SmallBlockPool::Free(nullptr, 8);
}

// Blocks made on one thread and freed on another come back to a third, through the depot, once
// the freeing thread ends: a pass's samples freed by other workers are not lost to the pool.
TEST(SmallBlockPool, BlocksFreedOnAnotherThreadAreReusedAfterItEnds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer blocks come from operator new";
#else
    constexpr std::size_t Size = 250;
    constexpr int Count = 3000;  // several batches
    std::vector<void*> made(Count);
    std::thread([&] {
        for (void*& block : made)
            block = SmallBlockPool::Allocate(Size);
    }).join();
    std::thread([&] {
        for (void* block : made)
            SmallBlockPool::Free(block, Size);
    }).join();
    std::vector<void*> again(Count);
    std::thread([&] {
        for (void*& block : again)
            block = SmallBlockPool::Allocate(Size);
    }).join();
    const std::set<void*> first(made.begin(), made.end());
    ASSERT_EQ(first.size(), std::size_t(Count)) << "every block distinct";
    std::size_t reused = 0;
    for (void* block : again)
        reused += first.count(block);
    EXPECT_EQ(reused, std::size_t(Count));
    std::thread([&] {
        for (void* block : again)
            SmallBlockPool::Free(block, Size);
    }).join();
#endif
}

// Workers allocating and freeing each other's blocks at once (TSan checks the hand-overs).
TEST(SmallBlockPool, ThreadsTradingBlocksKeepThemIntact) {
    constexpr int Threads = 4;
    constexpr int PerThread = 4000;
    std::vector<std::vector<std::uint64_t*>> made(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&made, t] {
            for (int i = 0; i < PerThread; ++i) {
                auto* block = static_cast<std::uint64_t*>(SmallBlockPool::Allocate(48));
                block[0] = std::uint64_t(t) << 32 | std::uint64_t(i);
                block[5] = ~block[0];
                made[t].push_back(block);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    workers.clear();
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&made, t] {
            // Each frees the blocks of the next thread, then makes new ones.
            const int owner = (t + 1) % Threads;
            for (int i = 0; i < PerThread; ++i) {
                std::uint64_t* block = made[owner][i];
                EXPECT_EQ(block[0], std::uint64_t(owner) << 32 | std::uint64_t(i));
                EXPECT_EQ(block[5], ~block[0]);
                SmallBlockPool::Free(block, 48);
            }
            for (int i = 0; i < PerThread; ++i)
                SmallBlockPool::Free(SmallBlockPool::Allocate(48), 48);
        });
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace
