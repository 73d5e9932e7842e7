#include "render/SampleChunkPool.h"

#include "core/HugePages.h"

#include <algorithm>

namespace Vorel {

namespace {

// Seven huge pages, which a log's chunks of 2048 samples of 28 bytes fill exactly: blocks of
// one huge page had left 32 KiB of each unused but resident, 8 MB of a 512 MB store
// (FrameBufferBench, Memory/1920/1080/512). A block's pages are mapped only as its chunks are
// first written.
constexpr std::size_t BlockBytes = std::size_t(14) << 20;

} // namespace

SampleChunkPool::SampleChunkPool(std::size_t chunkBytes)
    : chunkBytes_(chunkBytes), chunksPerBlock_(std::max<std::size_t>(BlockBytes / chunkBytes, 1)) {}

SampleChunkPool::~SampleChunkPool() = default;

void* SampleChunkPool::Take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) {
        blocks_.push_back(std::make_unique<HugePageBlock>(chunksPerBlock_ * chunkBytes_));
        char* const block = static_cast<char*>(blocks_.back()->Data());
        // Handed out from the block's start, so that its pages fill in order.
        for (std::size_t c = chunksPerBlock_; c-- > 0;)
            spare_.push_back(block + c * chunkBytes_);
    }
    void* const chunk = spare_.back();
    spare_.pop_back();
    return chunk;
}

void SampleChunkPool::Give(void* chunk) {
    const std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(chunk);
}

void SampleChunkPool::Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    spare_.clear();
    spare_.shrink_to_fit();
    blocks_.clear();
}

} // namespace Vorel
