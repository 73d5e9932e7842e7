#include "render/SampleChunkPool.h"

#include "core/HugePages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace Vorel;

constexpr std::size_t ChunkBytes = 57344;

// Whether the 4 KiB page at `at` (page-aligned) is mapped.
bool IsMapped(const char* at) {
    unsigned char resident = 0;
    return mincore(const_cast<char*>(at), 4096, &resident) == 0 && (resident & 1) != 0;
}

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

// MapTaken maps the huge pages under the chunks taken since it last ran, in a new block and in
// the next one, and not the block's pages past the last chunk taken, which a store may never
// use. Chunks given back and taken again ask for nothing more.
TEST(SampleChunkPool, MapTakenMapsThePagesUnderTheTakenChunksOnly) {
#ifndef MADV_POPULATE_WRITE
    GTEST_SKIP() << "the kernel headers offer no mapping on request";
#else
    {
        void* probe =
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(probe, MAP_FAILED);
        const bool populates = madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
        munmap(probe, 4096);
        if (!populates)
            GTEST_SKIP() << "the kernel does not map pages on request";
    }
    SampleChunkPool pool(ChunkBytes);
    // Chunks up to a little past the first huge page.
    const std::size_t firstPages = HugePageBytes / ChunkBytes + 2;
    std::vector<char*> taken;
    for (std::size_t k = 0; k < firstPages; ++k)
        taken.push_back(static_cast<char*>(pool.Take()));
    char* const block = taken.front();
    ASSERT_FALSE(IsMapped(block)) << "a new block is mapped only when asked";
    pool.MapTaken();
    for (std::size_t at = 0; at < 2 * HugePageBytes; at += 4096)
        ASSERT_TRUE(IsMapped(block + at)) << "byte " << at;
    EXPECT_FALSE(IsMapped(block + 2 * HugePageBytes));

    pool.Give(taken.back());
    EXPECT_EQ(pool.Take(), taken.back());
    pool.MapTaken();
    EXPECT_FALSE(IsMapped(block + 2 * HugePageBytes));

    // The rest of the first block and one chunk of the next.
    const std::size_t rest = pool.GetChunksPerBlock() - firstPages;
    char* last = nullptr;
    for (std::size_t k = 0; k <= rest; ++k)
        last = static_cast<char*>(pool.Take());
    ASSERT_TRUE(last < block || last >= block + pool.GetChunksPerBlock() * ChunkBytes);
    pool.MapTaken();
    for (std::size_t at = 0; at + 4096 <= pool.GetChunksPerBlock() * ChunkBytes; at += 4096)
        ASSERT_TRUE(IsMapped(block + at)) << "byte " << at;
    EXPECT_TRUE(IsMapped(last));
    EXPECT_TRUE(IsMapped(last + HugePageBytes - 4096));
    EXPECT_FALSE(IsMapped(last + HugePageBytes));
#endif
}

} // namespace
