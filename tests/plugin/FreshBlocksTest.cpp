#include "plugin/FreshBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using KorvaneRubyExtension::FreshBlocks;

namespace {

// Waits for the helper thread's block; the limit only keeps a broken helper from hanging the
// test.
void* TakeWhenReady(FreshBlocks& blocks) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        if (void* block = blocks.Take())
            return block;
        if (std::chrono::steady_clock::now() > limit)
            return nullptr;
        std::this_thread::yield();
    }
}

} // namespace

// Each block is whole, writable, freed by the taker, and handed out once, also past the blocks
// prepared at once; a supply let go with a block on its way or ready leaks nothing (the sanitizer
// build checks).
TEST(FreshBlocks, HandsOutEachPreparedBlockOnce) {
    FreshBlocks blocks;
    blocks.Prepare();
    std::vector<void*> taken;
    for (std::size_t i = 0; i <= FreshBlocks::Depth; ++i) {
        void* block = TakeWhenReady(blocks);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::count(taken.begin(), taken.end(), block), 0);
        std::memset(block, int(i), FreshBlocks::BlockBytes);
        taken.push_back(block);
    }
    for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char*>(taken[i])[FreshBlocks::BlockBytes - 1], i);
        std::free(taken[i]);
    }
}

TEST(FreshBlocks, ATakeBeforeAnyPrepareWaitsForNothing) {
    FreshBlocks blocks;
    EXPECT_EQ(blocks.Take(), nullptr); // and it starts the next block
    void* block = TakeWhenReady(blocks);
    ASSERT_NE(block, nullptr);
    std::free(block);
}
