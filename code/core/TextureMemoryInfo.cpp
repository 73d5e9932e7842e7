/*
 * Two atomic block counts hold all the state: the setters overwrite them, and the getters turn
 * them into whole mebibytes at each call.
 */
#include "core/TextureMemoryInfo.h"

#include <atomic>

namespace Vorel {

namespace {

// An HDR block is 65536 bytes, so 16 make a mebibyte; an LDR block is 16384, so 64 do.
constexpr std::uint32_t HDRBlockBytes = 64 * 64 * 16;
constexpr std::uint32_t LDRBlockBytes = 64 * 64 * 4;

// Written by the render thread and read by the status display on another.
std::atomic<std::uint32_t> gHDRBlocks{0};
std::atomic<std::uint32_t> gLDRBlocks{0};

} // namespace

void TextureMemoryInfo::SetHDRCacheBlocksUsed(std::uint32_t blocks) {
    gHDRBlocks.store(blocks, std::memory_order_relaxed);
}

void TextureMemoryInfo::SetLDRCacheBlocksUsed(std::uint32_t blocks) {
    gLDRBlocks.store(blocks, std::memory_order_relaxed);
}

std::uint32_t TextureMemoryInfo::GetHDRTextureMemoryUsage() {
    return gHDRBlocks.load(std::memory_order_relaxed) * HDRBlockBytes / (1u << 20);
}

std::uint32_t TextureMemoryInfo::GetLDRTextureMemoryUsage() {
    return gLDRBlocks.load(std::memory_order_relaxed) * LDRBlockBytes / (1u << 20);
}

// Each part is rounded down before the sum: 15 HDR and 63 LDR blocks report 0, though together
// they hold almost 2 MiB.
std::uint32_t TextureMemoryInfo::GetTextureMemoryUsage() {
    return GetHDRTextureMemoryUsage() + GetLDRTextureMemoryUsage();
}

} // namespace Vorel
