#include "render/SampleChunkPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace Vorel;

constexpr std::size_t ChunkBytes = 57344;

// Chunks taken from several threads at once, over more than one block, are each whole and
// apart from every other: each thread fills its own and finds them unchanged afterwards.
TEST(SampleChunkPool, ChunksFromManyThreadsNeverOverlap) {
    SampleChunkPool pool(ChunkBytes);
    const std::size_t perThread = pool.GetChunksPerBlock() + 3;
    constexpr unsigned Threads = 4;
    std::vector<std::vector<void*>> taken(Threads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < perThread; ++k) {
                void* const chunk = pool.Take();
                std::memset(chunk, int(t + 1), ChunkBytes);
                taken[t].push_back(chunk);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::uintptr_t> starts;
    for (unsigned t = 0; t < Threads; ++t)
        for (void* chunk : taken[t]) {
            const auto* bytes = static_cast<const unsigned char*>(chunk);
            ASSERT_EQ(bytes[0], t + 1);
            ASSERT_EQ(bytes[ChunkBytes - 1], t + 1);
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(chunk) % alignof(float), 0u);
            starts.push_back(reinterpret_cast<std::uintptr_t>(chunk));
        }
    std::sort(starts.begin(), starts.end());
    for (std::size_t k = 1; k < starts.size(); ++k)
        ASSERT_GE(starts[k] - starts[k - 1], ChunkBytes) << "chunk " << k;
}

// A chunk given back is what the next log that grows takes; an emptied pool starts afresh.
TEST(SampleChunkPool, GivenChunksComeBackFirst) {
    SampleChunkPool pool(ChunkBytes);
    void* const first = pool.Take();
    void* const second = pool.Take();
    EXPECT_NE(first, second);
    pool.Give(first);
    EXPECT_EQ(pool.Take(), first);
    pool.Give(first);
    pool.Give(second);
    pool.Release();
    void* const fresh = pool.Take();
    std::memset(fresh, 0, ChunkBytes);
}

} // namespace
