#include "render/SampleChunkPool.h"

#include "core/HugePages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <vector>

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

void SampleChunkPool::AddBlock() {
    blocks_.push_back(std::make_unique<HugePageBlock>(chunksPerBlock_ * chunkBytes_));
    char* const block = static_cast<char*>(blocks_.back()->Data());
    // Handed out from the block's start, so that its pages fill in order.
    std::vector<void*> chunks(chunksPerBlock_);
    for (std::size_t c = 0; c < chunksPerBlock_; ++c)
        chunks[chunksPerBlock_ - 1 - c] = block + c * chunkBytes_;
    spare_.insert(spare_.begin(), chunks.begin(), chunks.end());
    unmapped_ += chunksPerBlock_;
}

void* SampleChunkPool::Take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty())
        AddBlock();
    void* const chunk = spare_.back();
    spare_.pop_back();
    unmapped_ = std::min(unmapped_, spare_.size());
    return chunk;
}

// A fresh block's pages fault in as its chunks are first written, by the workers that copy a
// pass's samples into their logs, which wait for each other's faults: in the first render of a
// process that copy took 8 to 28 ms more than in the next (RenderBench, Headless/1 and /4, local
// timers). Mapped beside the pass's tracing, the pages are ready when it attaches. Only the
// chunks the attach takes are mapped, and memory no log holds is never made resident ahead. They
// are mapped by writing (MapPagesByWriting), which leaves the workers free to grow their heaps.
void SampleChunkPool::MapAhead(std::size_t chunks) {
    for (const MemorySpan& run : RunsAhead(chunks))
        MapPagesByWriting(run.data, run.bytes);
}

std::vector<MemorySpan> SampleChunkPool::RunsAhead(std::size_t chunks) {
    std::vector<char*> next;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        while (spare_.size() < chunks)
            AddBlock();
        next.reserve(chunks);
        for (std::size_t i = 0; i < chunks; ++i)
            next.push_back(static_cast<char*>(spare_[spare_.size() - 1 - i]));
        unmapped_ = std::min(unmapped_, spare_.size() - chunks);
    }
    // Chunks of one block come in address order: each run of them is one span.
    std::vector<MemorySpan> runs;
    for (std::size_t i = 0; i < next.size();) {
        std::size_t j = i + 1;
        while (j < next.size() && next[j] == next[j - 1] + chunkBytes_)
            ++j;
        runs.push_back({next[i], (j - i) * chunkBytes_});
        i = j;
    }
    return runs;
}

std::size_t SampleChunkPool::SpareCount() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return spare_.size();
}

// A melt's freed chunks had stayed resident as spare ones, up to the largest the logs had been,
// and a later pass's working memory came on top of them: resident memory passed the memory limit
// by an eighth (FrameBufferBench, Memory/1920/1080/512). Those Take hands out last go first.
void SampleChunkPool::GiveBackSpareBeyond(std::size_t kept) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t end = spare_.size() > kept ? spare_.size() - kept : 0;
    for (std::size_t i = unmapped_; i < end; ++i)
        GivePagesBack(spare_[i]);
    unmapped_ = std::max(unmapped_, end);
}

void SampleChunkPool::Give(void* chunk) {
    const std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(chunk);
}

// A melt frees chunks while its bands take new fold sums and scratch
// (FrameBuffer::MeltIfOverLimit).
void SampleChunkPool::GiveWithoutPages(const std::vector<void*>& chunks) {
    for (void* const chunk : chunks)
        GivePagesBack(chunk);
    const std::lock_guard<std::mutex> lock(mutex_);
    spare_.insert(spare_.begin() + std::ptrdiff_t(unmapped_), chunks.begin(), chunks.end());
    unmapped_ += chunks.size();
}

void SampleChunkPool::GivePagesBack(void* chunk) const {
    // Only the whole pages inside the chunk: a page may hold the ends of two chunks.
    constexpr std::uintptr_t Page = 4096;
    const auto start = reinterpret_cast<std::uintptr_t>(chunk);
    const std::uintptr_t from = (start + Page - 1) & ~(Page - 1);
    const std::uintptr_t to = (start + chunkBytes_) & ~(Page - 1);
    if (from < to)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void SampleChunkPool::Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    spare_.clear();
    spare_.shrink_to_fit();
    unmapped_ = 0;
    blocks_.clear();
}

} // namespace Vorel
