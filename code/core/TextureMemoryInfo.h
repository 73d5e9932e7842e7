#pragma once

#include <cstdint>

namespace Vorel {

// The texture-cache blocks in use, set by the cache purge and reported in whole mebibytes.
class TextureMemoryInfo {
public:
    static void SetHDRCacheBlocksUsed(std::uint32_t blocks);
    static void SetLDRCacheBlocksUsed(std::uint32_t blocks);

    // 32-bit arithmetic, so the figures wrap at 4 GiB as the status line always showed them.
    static std::uint32_t GetHDRTextureMemoryUsage();
    static std::uint32_t GetLDRTextureMemoryUsage();
    static std::uint32_t GetTextureMemoryUsage();
};

} // namespace Vorel
