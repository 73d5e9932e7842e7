#pragma once

#include "core/Globals.h"
#include "maps/TextureCacheFile.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vorel {

// 64 by 64 texels as they lie in the cache file, with the frame-buffer update that last read one.
template <class T> struct TextureCacheBlock {
    std::array<T, TexelsPerCacheBlock> texels;
    std::atomic<std::uint32_t> lastUse{0};
};

// The blocks of one mip level, paged in from the cache file on first use and freed by the purge.
// A block pointer is published with release order after the block is filled, so a worker that
// sees it sees every texel; readers take no lock.
template <class T> class CacheBlockUser {
public:
    CacheBlockUser() = default;
    virtual ~CacheBlockUser();
    CacheBlockUser(const CacheBlockUser&) = delete;
    CacheBlockUser& operator=(const CacheBlockUser&) = delete;

    // n empty entries and n locks; what was loaded is freed.
    void ResizeCacheBlockList(std::uint32_t n);
    // Loads the block once however many threads ask; returns it.
    TextureCacheBlock<T>* PopulateCacheBlock(std::uint32_t block, std::uint32_t level) const;
    // Frees the blocks last read before the threshold; the count of those that stay.
    std::uint32_t PurgeUnusedBlocksAndGetUsedCount(std::uint32_t threshold);

    bool IsCacheBlockLoaded(std::uint32_t block) const {
        return blocks_[block].load(std::memory_order_acquire) != nullptr;
    }
    std::uint32_t GetNumCacheBlocks() const { return count_; }
    const std::shared_ptr<const TextureCacheFile>& GetCacheFile() const { return cacheFile_; }

protected:
    // The read path: no lock once the block is in, and the stamp written only when it changes,
    // so that workers reading one block do not fight over its cache line.
    const T& Texel(std::uint32_t block, std::uint32_t position, std::uint32_t level) const {
        TextureCacheBlock<T>* loaded = blocks_[block].load(std::memory_order_acquire);
        if (!loaded)
            loaded = PopulateCacheBlock(block, level);
        const std::uint32_t now = Globals::frameBufferUpdateCounter.load(std::memory_order_relaxed);
        if (loaded->lastUse.load(std::memory_order_relaxed) != now)
            loaded->lastUse.store(now, std::memory_order_relaxed);
        return loaded->texels[position];
    }

    std::shared_ptr<const TextureCacheFile> cacheFile_;

private:
    void FreeBlocks();

    std::uint32_t count_ = 0;
    std::unique_ptr<std::atomic<TextureCacheBlock<T>*>[]> blocks_;
    std::unique_ptr<std::mutex[]> locks_;
};

// One level of a texture. A level reads only the cache file it was made with.
template <class T> class Mipmap : public CacheBlockUser<T> {
public:
    Mipmap(std::shared_ptr<const TextureCacheFile> cacheFile, std::int32_t level);
    // 1 by 1 without a file: one block of default texels, loaded at once, its first texel
    // transparent black.
    Mipmap();

    // (x, y) inside the level, y from the top row.
    const T& GetTexel(std::int32_t x, std::int32_t y) const {
        const auto ux = std::uint32_t(x);
        const auto uy = std::uint32_t(y);
        return this->Texel((uy / CacheBlockSide) * blocksAcross_ + ux / CacheBlockSide,
                           (uy % CacheBlockSide) * CacheBlockSide + ux % CacheBlockSide,
                           std::uint32_t(level_));
    }

    std::int32_t GetWidth() const { return width_; }
    std::int32_t GetHeight() const { return height_; }
    std::int32_t GetLevel() const { return level_; }

private:
    std::int32_t width_ = 1;
    std::int32_t height_ = 1;
    std::int32_t level_ = 0;
    std::uint32_t blocksAcross_ = 1;
    std::uint32_t blocksDown_ = 1;
};

template <class T> using MipmapLevels = std::vector<std::shared_ptr<Mipmap<T>>>;

// The levels of each texture path, shared by every texture node that reads the same cache file,
// and a register of every set of levels still alive, so that the purge reaches each once: older
// generations and textures deleted from the scene but still held by slots included.
template <class T> class MipmapsCache {
public:
    // The path's living levels when they read this very file; new levels otherwise.
    std::shared_ptr<MipmapLevels<T>>
    CreateEntry(const std::wstring& path, const std::shared_ptr<const TextureCacheFile>& file);
    std::shared_ptr<MipmapLevels<T>>
    ForceEntryCreation(const std::wstring& path,
                       const std::shared_ptr<const TextureCacheFile>& file);
    // A node without a usable file gets a default level of its own, never one that a valid node
    // of the same path could be handed.
    std::shared_ptr<MipmapLevels<T>> CreateDefaultLevels();

    // Purges the path's current levels only.
    std::uint32_t PurgeCacheBlocksAndGetUsedCount(const std::wstring& path,
                                                  std::uint32_t threshold);
    // Purges every living set of levels once; the blocks that stay.
    std::uint32_t PurgeAllCacheBlocksAndGetUsedCount(std::uint32_t threshold);

private:
    std::shared_ptr<MipmapLevels<T>>
    CreateEntryWithoutLocks(const std::wstring& path,
                            const std::shared_ptr<const TextureCacheFile>& file);
    void Register(const std::shared_ptr<MipmapLevels<T>>& levels);

    std::mutex mutex_;
    std::map<std::wstring, std::weak_ptr<MipmapLevels<T>>> table_;
    std::vector<std::weak_ptr<MipmapLevels<T>>> living_;
};

// The fractional level whose texels match a footprint given as a fraction of the texture, from
// the smaller side; never below 0 (NaN gives 0) nor above maxLevel.
float GetMipmapLevel(std::int32_t width, std::int32_t height, float footprint, float maxLevel);

} // namespace Vorel
