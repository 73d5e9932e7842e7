/*
 * Checks how a mipmap level is picked from a footprint, how blocks of texels are loaded on first
 * read and dropped once unread for long enough, and how sets of levels are shared between users of
 * one cache file. A read stamps its block with Globals::frameBufferUpdateCounter, and a purge
 * compares that stamp with a stage derived from the same counter. The counter is process-wide, so
 * tests that move it must put it back to 0. A set of levels lives as long as somebody holds it, so
 * the pointers kept by the tests matter.
 */
#include "maps/Mipmap.h"

#include "core/Colour.h"
#include "core/Colour8.h"
#include "core/Globals.h"
#include "maps/TextureMap2D.h"
#include "maps/TextureVisitor.h"

#include "TextureTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using namespace Vorel;
using namespace KorvaneTest;

TEST(MipmapLevel, FromTheSmallerSide) {
    struct Case {
        float footprint;
        float level;
    };
    // The expected levels match log2(footprint * 512), kept within 0 to 10. A footprint of 1/128
    // covers 4 texels of the shorter side and gives 2, where the side of 1024 would give 3. A
    // footprint of 4 comes to 11 and is cut to 10; 1/1024 comes to -1 and is raised to 0. Zero,
    // negative and NaN footprints have no usable logarithm and give level 0.
    const Case cases[] = {{1.0f / 512, 0},  {1.0f / 128, 2}, {4, 10},
                          {0, 0},          {-1, 0},         {std::nanf(""), 0},
                          {1.0f / 1024, 0}, {1.0f / 256, 1}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(GetMipmapLevel(1024, 512, c.footprint, 10), c.level) << c.footprint;
}

TEST(DefaultMipmap, OneTransparentTexelLoadedAtOnce) {
    Globals::frameBufferUpdateCounter = 7;
    const Mipmap<Colour> floats;
    const Mipmap<Colour8> bytes;
    EXPECT_EQ(floats.GetWidth(), 1);
    EXPECT_EQ(floats.GetHeight(), 1);
    // Asked before the first GetTexel, so the block must be there from construction and not from a
    // read.
    EXPECT_TRUE(floats.IsCacheBlockLoaded(0));
    const Colour texel = floats.GetTexel(0, 0);
    EXPECT_EQ(texel.a, 0.0f);
    EXPECT_EQ(texel.r + texel.g + texel.b, 0.0f);
    EXPECT_EQ(bytes.GetTexel(0, 0).word, 0u);
    // This test has no fixture to restore the counter for the tests after it.
    Globals::frameBufferUpdateCounter = 0;
}

class CacheBlocks : public TextureFolderTest {
protected:
    // A 200 by 100 8-bit image in a cache file: 4 by 2 blocks at level 0.
    std::shared_ptr<const TextureCacheFile> MakeFile(const std::string& name, std::uint8_t red) {
        WritePNG(Path(name), 200, 100, [red](unsigned x, unsigned y) {
            // Each texel spells out its origin: red names the image, green is x and blue is y.
            // Both coordinates fit a byte, as they stop at 199 and 99.
            return Rgba8{red, std::uint8_t(x), std::uint8_t(y), 255};
        });
        auto file = std::make_shared<TextureCacheFile>();
        // A fatal ASSERT would not compile here, since it needs a function that returns void.
        EXPECT_TRUE(file->MakeFromImage(WidePath(name)));
        return file;
    }
    // Runs even when a test stops early at a failed ASSERT, so a moved counter cannot leak into
    // the next test.
    void TearDown() override {
        Globals::frameBufferUpdateCounter = 0;
        TextureFolderTest::TearDown();
    }
};

TEST_F(CacheBlocks, ManyThreadsFirstTouchingABlockLoadItOnce) {
    const auto file = MakeFile("shared.png", 9);
    const Mipmap<Colour8> level(file, 0);
    constexpr int Threads = 16;
    std::atomic<int> waiting{Threads};
    // Each thread writes only its own slot and the slots are read after the joins, so these
    // vectors need no lock.
    std::vector<const void*> loaded(Threads);
    std::vector<std::uint32_t> texels(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            // Everyone asks once all are ready, so the first touches meet.
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            // With blocks 64 texels wide, (130, 70) is in column 2 of row 1, which is block 1 * 4
            // + 2 = 6, the same one that PopulateCacheBlock asks for.
            texels[std::size_t(t)] = level.GetTexel(130, 70).word;
            loaded[std::size_t(t)] = level.PopulateCacheBlock(6, 0);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(loaded[std::size_t(t)], loaded[0]);
        // Red 9, x 130 (0x82), y 70 (0x46) and alpha 255.
        EXPECT_EQ(texels[std::size_t(t)], 0x098246FFu);
    }
}

TEST_F(CacheBlocks, PurgeFreesBlocksUnreadForFiveUpdates) {
    const auto file = MakeFile("purged.png", 1);
    // The purge walks the process-wide tables of the texture nodes.
    const auto levels = TextureMap2D::m_sharedMipmapsLDR.CreateEntry(L"purged.png", file);
    const Mipmap<Colour8>& top = *levels->front();

    // The counter is set before the read because the read stamps the block with it. The stage is
    // the counter less 5, and blocks stamped below the stage are freed: at 5 the stage is 0 and
    // the block stays, at 6 it is 1 and the block goes. IsCacheBlockLoaded must not renew the
    // stamp, or the checks in the loop would keep the block alive.
    Globals::frameBufferUpdateCounter = 0;
    top.GetTexel(0, 0);
    for (std::uint32_t counter = 0; counter <= 5; ++counter) {
        Globals::frameBufferUpdateCounter = counter;
        TextureVisitor().PurgeTextureCache();
        EXPECT_TRUE(top.IsCacheBlockLoaded(0)) << counter;
    }
    Globals::frameBufferUpdateCounter = 6;
    TextureVisitor().PurgeTextureCache();
    EXPECT_FALSE(top.IsCacheBlockLoaded(0));

    // The same limit from a later start: x 70 falls in block 1, stamped 10, which survives stage
    // 10 at counter 15 and goes at stage 11.
    Globals::frameBufferUpdateCounter = 10;
    top.GetTexel(70, 0);
    for (std::uint32_t counter = 10; counter <= 15; ++counter) {
        Globals::frameBufferUpdateCounter = counter;
        TextureVisitor().PurgeTextureCache();
        EXPECT_TRUE(top.IsCacheBlockLoaded(1)) << counter;
    }
    Globals::frameBufferUpdateCounter = 16;
    TextureVisitor().PurgeTextureCache();
    EXPECT_FALSE(top.IsCacheBlockLoaded(1));
    EXPECT_EQ(TextureVisitor().GetDeleteStageNumber(), 11u);
    // Below 5 the stage stays at 0 instead of wrapping round as an unsigned difference would.
    Globals::frameBufferUpdateCounter = 3;
    EXPECT_EQ(TextureVisitor().GetDeleteStageNumber(), 0u);
}

TEST_F(CacheBlocks, EveryLivingGenerationIsPurgedAndCountedOnce) {
    MipmapsCache<Colour8> cache;
    const auto older = MakeFile("generations.png", 1);
    const auto levels = cache.CreateEntry(L"generations.png", older);
    // A second user of the same file shares the levels; counting must not double them.
    EXPECT_EQ(cache.CreateEntry(L"generations.png", older), levels);
    const auto newer = MakeFile("generations-new.png", 2);
    const auto replaced = cache.ForceEntryCreation(L"generations.png", newer);
    EXPECT_NE(replaced, levels);

    // The older set, still held by levels, gets blocks 0 and 7 and the newer one its block 0,
    // which makes 3. All are stamped 3, so stage 3 keeps them and stage 4 frees them.
    Globals::frameBufferUpdateCounter = 3;
    levels->front()->GetTexel(0, 0);
    levels->front()->GetTexel(199, 99);
    replaced->front()->GetTexel(0, 0);
    EXPECT_EQ(cache.PurgeAllCacheBlocksAndGetUsedCount(3), 3u);
    // Only the path's current levels are reached through the path.
    EXPECT_EQ(cache.PurgeCacheBlocksAndGetUsedCount(L"generations.png", 3), 1u);
    EXPECT_EQ(cache.PurgeAllCacheBlocksAndGetUsedCount(4), 0u);
    EXPECT_FALSE(levels->front()->IsCacheBlockLoaded(0));
    EXPECT_FALSE(replaced->front()->IsCacheBlockLoaded(0));
    EXPECT_EQ(cache.PurgeCacheBlocksAndGetUsedCount(L"nothing here", 0), 0u);
}

TEST_F(CacheBlocks, LevelsAreSharedOnlyWhileAliveAndOfOneFile) {
    MipmapsCache<Colour8> cache;
    const auto file = MakeFile("shared.png", 1);
    auto first = cache.CreateEntry(L"shared.png", file);
    first->front()->GetTexel(0, 0);
    // Another object opened on the same file shares the levels.
    auto sameFile = std::make_shared<TextureCacheFile>();
    ASSERT_TRUE(sameFile->MakeFromImage(WidePath("shared.png")));
    EXPECT_FALSE(sameFile->WasRegenerated());
    auto second = cache.CreateEntry(L"shared.png", sameFile);
    EXPECT_EQ(second, first);
    // Once every holder is gone, the path gets new levels.
    first.reset();
    // Both pointers have to go, since either one would keep the old set alive.
    second.reset();
    const auto fresh = cache.CreateEntry(L"shared.png", file);
    EXPECT_FALSE(fresh->front()->IsCacheBlockLoaded(0));
    // A file of another image under the same path is never read through these levels.
    const auto other = MakeFile("other.png", 2);
    // The levels in fresh are still held here, so they are passed over because the file differs
    // and not because they have expired.
    const auto separate = cache.CreateEntry(L"shared.png", other);
    EXPECT_NE(separate, fresh);
    EXPECT_EQ(separate->front()->GetCacheFile(), other);
    // A node without a file gets a default level of its own.
    EXPECT_NE(cache.CreateDefaultLevels(), cache.CreateDefaultLevels());
}

} // namespace
