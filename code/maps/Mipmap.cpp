/*
 * Pages texels from cache files into memory block by block and frees the blocks that have gone
 * unread. MipmapsCache hands out a shared vector of levels; a level with a file only sizes its
 * block list, and the first read inside a block fills it through PopulateCacheBlock. Reads stamp a
 * block with the frame-buffer update counter, which the purge compares with its threshold. The
 * cache holds levels by weak_ptr, so their holders decide how long they live. Readers take no lock
 * on a loaded block, so a purge must not overlap texel reads.
 */
#include "maps/Mipmap.h"

#include "core/Colour.h"
#include "core/Colour8.h"

#include <algorithm>
#include <cmath>

namespace Vorel {

namespace {

// Declared without a body, so a texel type that lacks a specialisation fails to link instead of
// getting an arbitrary fill.
template <class T> T DefaultTexel();
template <> Colour8 DefaultTexel<Colour8>() {
    return Colour8(0u);
}
template <> Colour DefaultTexel<Colour>() {
    return Colour(0, 0, 0, 1);
}

template <class T> T TransparentBlack();
template <> Colour8 TransparentBlack<Colour8>() {
    return Colour8(0u);
}
template <> Colour TransparentBlack<Colour>() {
    return Colour(0, 0, 0, 0);
}

template <class T> std::unique_ptr<TextureCacheBlock<T>> DefaultBlock() {
    auto block = std::make_unique<TextureCacheBlock<T>>();
    block->texels.fill(DefaultTexel<T>());
    return block;
}

} // namespace

// The atomics hold raw owning pointers: destroying the array alone would leak the blocks.
template <class T> CacheBlockUser<T>::~CacheBlockUser() {
    FreeBlocks();
}

template <class T> void CacheBlockUser<T>::FreeBlocks() {
    for (std::uint32_t i = 0; i < count_; ++i)
        delete blocks_[i].exchange(nullptr, std::memory_order_relaxed);
}

template <class T> void CacheBlockUser<T>::ResizeCacheBlockList(std::uint32_t n) {
    // Must come first, while count_ still matches the old array.
    FreeBlocks();
    blocks_ = std::make_unique<std::atomic<TextureCacheBlock<T>*>[]>(n);
    for (std::uint32_t i = 0; i < n; ++i)
        blocks_[i].store(nullptr, std::memory_order_relaxed);
    locks_ = std::make_unique<std::mutex[]>(n);
    count_ = n;
}

template <class T>
TextureCacheBlock<T>* CacheBlockUser<T>::PopulateCacheBlock(std::uint32_t block,
                                                            std::uint32_t level) const {
    // One lock per block, so different blocks load in parallel. A thread that waited here while
    // another loaded the same block finds it in the check below and does not read the file again.
    std::lock_guard<std::mutex> lock(locks_[block]);
    if (TextureCacheBlock<T>* loaded = blocks_[block].load(std::memory_order_acquire))
        return loaded;
    auto fresh = DefaultBlock<T>();
    // A failed read keeps default texels where nothing arrived, until a purge frees the block.
    if (cacheFile_)
        cacheFile_->FillCacheBlock(block, level, fresh->texels.data());
    TextureCacheBlock<T>* published = fresh.release();
    blocks_[block].store(published, std::memory_order_release);
    return published;
}

template <class T>
std::uint32_t CacheBlockUser<T>::PurgeUnusedBlocksAndGetUsedCount(std::uint32_t threshold) {
    std::uint32_t used = 0;
    for (std::uint32_t i = 0; i < count_; ++i) {
        std::lock_guard<std::mutex> lock(locks_[i]);
        TextureCacheBlock<T>* loaded = blocks_[i].load(std::memory_order_relaxed);
        if (!loaded)
            continue;
        // Strictly older: with a threshold of 10, a block stamped 9 goes and one stamped 10 stays.
        // A threshold of 0 frees nothing.
        if (loaded->lastUse.load(std::memory_order_relaxed) < threshold) {
            blocks_[i].store(nullptr, std::memory_order_relaxed);
            delete loaded;
        } else {
            ++used;
        }
    }
    return used;
}

template <class T>
Mipmap<T>::Mipmap(std::shared_ptr<const TextureCacheFile> cacheFile, std::int32_t level)
    : level_(level) {
    // The at() call throws std::out_of_range for a level the index lacks; a negative one converts
    // to a huge size_t and throws too.
    const MipmapIndex& record = cacheFile->GetIndex().at(std::size_t(level));
    width_ = record.width;
    height_ = record.height;
    blocksAcross_ = CalculateNumCacheBlocks(std::uint32_t(width_));
    blocksDown_ = CalculateNumCacheBlocks(std::uint32_t(height_));
    this->cacheFile_ = std::move(cacheFile);
    // Row by row, the order GetTexel assumes: with 3 blocks across, texel (70, 130) lies in block
    // 2 * 3 + 1 = 7.
    this->ResizeCacheBlockList(blocksAcross_ * blocksDown_);
}

template <class T> Mipmap<T>::Mipmap() {
    this->ResizeCacheBlockList(1);
    TextureCacheBlock<T>* block = this->PopulateCacheBlock(0, 0);
    // A new block carries stamp 0 until Texel reads it, so without this any purge with a threshold
    // above 0 would free it at once.
    block->lastUse.store(Globals::frameBufferUpdateCounter.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
    block->texels[0] = TransparentBlack<T>();
}

template <class T>
std::shared_ptr<MipmapLevels<T>>
MipmapsCache<T>::CreateEntry(const std::wstring& path,
                             const std::shared_ptr<const TextureCacheFile>& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = table_.find(path);
    if (it != table_.end()) {
        if (std::shared_ptr<MipmapLevels<T>> living = it->second.lock()) {
            const TextureCacheFile* theirs =
                living->empty() ? nullptr : living->front()->GetCacheFile().get();
            // The path alone is not enough, since a file replaced on disk keeps its name but gets
            // another inode. Default levels have no cache file and so are never reused here.
            if (theirs && file && theirs->GetDevice() == file->GetDevice() &&
                theirs->GetInode() == file->GetInode())
                return living;
        }
    }
    return CreateEntryWithoutLocks(path, file);
}

template <class T>
std::shared_ptr<MipmapLevels<T>>
MipmapsCache<T>::ForceEntryCreation(const std::wstring& path,
                                    const std::shared_ptr<const TextureCacheFile>& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CreateEntryWithoutLocks(path, file);
}

template <class T> std::shared_ptr<MipmapLevels<T>> MipmapsCache<T>::CreateDefaultLevels() {
    auto levels = std::make_shared<MipmapLevels<T>>();
    levels->push_back(std::make_shared<Mipmap<T>>());
    std::lock_guard<std::mutex> lock(mutex_);
    Register(levels);
    return levels;
}

// The caller holds mutex_, which is not recursive, so locking it here again would deadlock.
template <class T>
std::shared_ptr<MipmapLevels<T>>
MipmapsCache<T>::CreateEntryWithoutLocks(const std::wstring& path,
                                         const std::shared_ptr<const TextureCacheFile>& file) {
    auto levels = std::make_shared<MipmapLevels<T>>();
    if (file && file->IsLoaded()) {
        for (std::uint32_t i = 0; i < file->GetHeader().levelCount; ++i)
            levels->push_back(std::make_shared<Mipmap<T>>(file, std::int32_t(i)));
    } else {
        levels->push_back(std::make_shared<Mipmap<T>>());
    }
    // Replaces only the table's weak reference. An older set under this path stays in living_
    // while someone holds it, so the full purge still reaches it.
    table_[path] = levels;
    Register(levels);
    return levels;
}

template <class T> void MipmapsCache<T>::Register(const std::shared_ptr<MipmapLevels<T>>& levels) {
    // Dropping dead entries on each insertion keeps the register from growing between purges.
    living_.erase(std::remove_if(living_.begin(), living_.end(),
                                 [](const auto& entry) { return entry.expired(); }),
                  living_.end());
    living_.push_back(levels);
}

template <class T>
std::uint32_t MipmapsCache<T>::PurgeCacheBlocksAndGetUsedCount(const std::wstring& path,
                                                               std::uint32_t threshold) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = table_.find(path);
    if (it == table_.end())
        return 0;
    // The strong reference keeps the levels alive through the loop even if their last holder lets
    // go meanwhile.
    const std::shared_ptr<MipmapLevels<T>> levels = it->second.lock();
    if (!levels)
        return 0;
    std::uint32_t used = 0;
    for (const auto& level : *levels)
        used += level->PurgeUnusedBlocksAndGetUsedCount(threshold);
    return used;
}

template <class T>
std::uint32_t MipmapsCache<T>::PurgeAllCacheBlocksAndGetUsedCount(std::uint32_t threshold) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t used = 0;
    for (auto it = living_.begin(); it != living_.end();) {
        if (const std::shared_ptr<MipmapLevels<T>> levels = it->lock()) {
            for (const auto& level : *levels)
                used += level->PurgeUnusedBlocksAndGetUsedCount(threshold);
            ++it;
        } else {
            it = living_.erase(it);
        }
    }
    for (auto it = table_.begin(); it != table_.end();)
        it = it->second.expired() ? table_.erase(it) : std::next(it);
    return used;
}

float GetMipmapLevel(std::int32_t width, std::int32_t height, float footprint, float maxLevel) {
    const float side = float(std::min(width, height)) * footprint;
    // Base-2 logarithm of the texels the footprint spans: 1024 by 512 with a footprint of 1/64
    // spans 8, which gives level 3.
    const auto level = float(std::log(double(side)) * (1.0 / std::log(2.0)));
    // Written as a negation so that NaN also lands here, along with spans under one texel and the
    // minus infinity of a zero footprint.
    if (!(level >= 0.0f))
        return 0.0f;
    return std::min(maxLevel, level);
}

// The template bodies are visible only in this source file, so another texel type needs its own
// instantiations here.
template class CacheBlockUser<Colour8>;
template class CacheBlockUser<Colour>;
template class Mipmap<Colour8>;
template class Mipmap<Colour>;
template class MipmapsCache<Colour8>;
template class MipmapsCache<Colour>;

} // namespace Vorel
