#include "plugin/FreshBlocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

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

// Each block is whole, writable, freed by the taker, and handed out once; a supply let go with a
// block on its way or ready leaks nothing (the sanitizer build checks).
TEST(FreshBlocks, HandsOutEachPreparedBlockOnce) {
    FreshBlocks blocks;
    blocks.Prepare();
    void* first = TakeWhenReady(blocks);
    ASSERT_NE(first, nullptr);
    void* second = TakeWhenReady(blocks);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    std::memset(first, 0xab, FreshBlocks::BlockBytes);
    std::memset(second, 0xcd, FreshBlocks::BlockBytes);
    EXPECT_EQ(static_cast<unsigned char*>(first)[FreshBlocks::BlockBytes - 1], 0xab);
    std::free(first);
    std::free(second);
}

TEST(FreshBlocks, ATakeBeforeAnyPrepareWaitsForNothing) {
    FreshBlocks blocks;
    EXPECT_EQ(blocks.Take(), nullptr); // and it starts the next block
    void* block = TakeWhenReady(blocks);
    ASSERT_NE(block, nullptr);
    std::free(block);
}
