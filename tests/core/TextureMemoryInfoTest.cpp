/*
 * Checks that cache block counts are reported as whole mebibytes, with byte totals wrapping at 32
 * bits.
 */
#include "core/TextureMemoryInfo.h"

#include <gtest/gtest.h>

namespace {

using Vorel::TextureMemoryInfo;

TEST(TextureMemoryInfo, WholeMebibytesWrappingAtFourGibibytes) {
    struct Case {
        std::uint32_t hdrBlocks, ldrBlocks, hdrMiB, ldrMiB;
    };
    // HDR blocks are 64 KiB, LDR blocks 16 KiB.
    const Case cases[] = {{0, 0, 0, 0},      {32, 64, 2, 1},      {15, 63, 0, 0},
                          {65536, 0, 0, 0},  {65535, 0, 4095, 0}, {65537, 262144, 0, 0},
                          {100, 1000, 6, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hdrBlocks << " HDR, " << c.ldrBlocks << " LDR");
        TextureMemoryInfo::SetHDRCacheBlocksUsed(c.hdrBlocks);
        TextureMemoryInfo::SetLDRCacheBlocksUsed(c.ldrBlocks);
        EXPECT_EQ(TextureMemoryInfo::GetHDRTextureMemoryUsage(), c.hdrMiB);
        EXPECT_EQ(TextureMemoryInfo::GetLDRTextureMemoryUsage(), c.ldrMiB);
        EXPECT_EQ(TextureMemoryInfo::GetTextureMemoryUsage(), c.hdrMiB + c.ldrMiB);
    }
}

} // namespace
