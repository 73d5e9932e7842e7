#include "render/SampleChunkPool.h"

#include "ResidentPages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vorel;
using KorvaneTest::IsResident;
using KorvaneTest::SmallPagesOnly;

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

// Mapping ahead, past the block in use, changes nothing of what Take hands out: a given-back chunk
// first, then the rest of the block in address order, then a new block's from its start; and
// the fresh chunks it was asked for are mapped before anyone writes them.
TEST(SampleChunkPool, MappingAheadMapsTheNextChunksAndKeepsTheirOrder) {
    const SmallPagesOnly smallPages;
    SampleChunkPool pool(ChunkBytes);
    auto* const first = static_cast<char*>(pool.Take());
    auto* const second = static_cast<char*>(pool.Take());
    auto* const third = static_cast<char*>(pool.Take());
    pool.Give(second);
    const std::size_t leftInBlock = pool.GetChunksPerBlock() - 3;
    constexpr std::size_t FromNewBlock = 40;
    pool.MapAhead(1 + leftInBlock + FromNewBlock);

    EXPECT_EQ(pool.Take(), second);
    char* last = third;
    for (std::size_t k = 0; k < leftInBlock; ++k) {
        auto* const chunk = static_cast<char*>(pool.Take());
        ASSERT_EQ(chunk, last + ChunkBytes) << "chunk " << k << " of the first block";
        EXPECT_TRUE(IsResident(chunk, ChunkBytes)) << "chunk " << k << " of the first block";
        last = chunk;
    }
    std::vector<char*> fresh;
    for (std::size_t k = 0; k < FromNewBlock; ++k)
        fresh.push_back(static_cast<char*>(pool.Take()));
    for (std::size_t k = 0; k < FromNewBlock; ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k) + " of the new block");
        EXPECT_TRUE(fresh[k] < first || fresh[k] > last) << "not in the first block";
        if (k > 0) {
            EXPECT_EQ(fresh[k], fresh[k - 1] + ChunkBytes);
        }
#ifdef MADV_POPULATE_WRITE
        EXPECT_TRUE(IsResident(fresh[k], ChunkBytes));
#endif
    }
}

// Past what it may keep, a spare chunk's pages go back to the system, those taken last first;
// the chunks stay spare, come back in the same order and take new samples.
TEST(SampleChunkPool, SpareChunksBeyondWhatIsKeptGiveTheirPagesBack) {
    const SmallPagesOnly smallPages;
    SampleChunkPool pool(ChunkBytes);
    constexpr std::size_t Taken = 12, Kept = 5;
    std::vector<char*> chunks;
    for (std::size_t k = 0; k < Taken; ++k) {
        chunks.push_back(static_cast<char*>(pool.Take()));
        std::memset(chunks.back(), 1, ChunkBytes);
    }
    for (char* chunk : chunks)
        pool.Give(chunk);
    const std::size_t spare = pool.SpareCount();
    pool.GiveBackSpareBeyond(Kept);

    EXPECT_EQ(pool.SpareCount(), spare);
    // Given in order, the last given comes first.
    for (std::size_t k = 0; k < Taken; ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k));
        EXPECT_EQ(IsResident(chunks[k], ChunkBytes), k >= Taken - Kept);
    }
    for (std::size_t k = Taken; k-- > 0;) {
        auto* const chunk = static_cast<char*>(pool.Take());
        ASSERT_EQ(chunk, chunks[k]);
        std::memset(chunk, 2, ChunkBytes);
        EXPECT_EQ(chunk[ChunkBytes - 1], 2);
    }
}

// Chunks given without their pages hold none, and come after every spare chunk that has pages,
// before the rest of a block never written; written again, they take new samples.
TEST(SampleChunkPool, ChunksGivenWithoutPagesComeAfterThoseWithPages) {
    const SmallPagesOnly smallPages;
    SampleChunkPool pool(ChunkBytes);
    std::vector<char*> chunks;
    for (std::size_t k = 0; k < 6; ++k) {
        chunks.push_back(static_cast<char*>(pool.Take()));
        std::memset(chunks.back(), 1, ChunkBytes);
    }
    pool.Give(chunks[0]);
    pool.GiveWithoutPages({chunks[1], chunks[2]});
    pool.Give(chunks[3]);
    pool.GiveWithoutPages({chunks[4]});
    for (const std::size_t k : {1, 2, 4})
        EXPECT_FALSE(IsResident(chunks[k], ChunkBytes)) << "chunk " << k;
    for (const std::size_t k : {0, 3})
        EXPECT_TRUE(IsResident(chunks[k], ChunkBytes)) << "chunk " << k;

    EXPECT_EQ(pool.Take(), chunks[3]);
    EXPECT_EQ(pool.Take(), chunks[0]);
    std::vector<char*> unmapped;
    for (std::size_t k = 0; k < 3; ++k)
        unmapped.push_back(static_cast<char*>(pool.Take()));
    std::sort(unmapped.begin(), unmapped.end());
    EXPECT_EQ(unmapped, (std::vector<char*>{chunks[1], chunks[2], chunks[4]}));
    EXPECT_EQ(pool.Take(), chunks[5] + ChunkBytes);
    for (char* chunk : unmapped) {
        std::memset(chunk, 2, ChunkBytes);
        EXPECT_EQ(chunk[0], 2);
        EXPECT_EQ(chunk[ChunkBytes - 1], 2);
    }
}

} // namespace
