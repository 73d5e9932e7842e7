#pragma once

#include "core/HugePages.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Vorel {

// Where a sample store's logs take their chunks: blocks of whole huge pages, carved into chunks.
// A log's chunks from the general heap came as fresh 4 KiB pages, each faulted in on its first
// write, and on a virtual machine those faults were most of the time a pass took to attach its
// samples (RenderBench, Headless/16). A chunk a log lets go waits here for the next log that
// grows; the blocks go back to the system only when the pool is emptied or dies, though a spare
// chunk's pages may go back before (GiveBackSpareBeyond).
class SampleChunkPool {
public:
    // Chunks of chunkBytes each, left unset.
    explicit SampleChunkPool(std::size_t chunkBytes);
    ~SampleChunkPool();
    SampleChunkPool(const SampleChunkPool&) = delete;
    SampleChunkPool& operator=(const SampleChunkPool&) = delete;

    // From any thread.
    void* Take();
    void Give(void* chunk);
    // Chunks whose pages go back to the system first: they are handed out after every spare
    // chunk that has pages, and fault in again when written.
    void GiveWithoutPages(const std::vector<void*>& chunks);
    // Maps the pages of the next `chunks` chunks that Take hands out, on the calling thread (in
    // a loop of the team too), so that the workers that write them first do not wait for them.
    void MapAhead(std::size_t chunks);
    // The next `chunks` chunks that Take hands out, in runs of adjacent ones, with a new block
    // added where the spare ones run short: for the caller to map.
    std::vector<MemorySpan> RunsAhead(std::size_t chunks);
    std::size_t SpareCount();
    // Gives the pages of the spare chunks back to the system but for the `kept` that Take hands
    // out next; the chunks stay spare, and fault in again when written.
    void GiveBackSpareBeyond(std::size_t kept);
    // Lets every block go: only when no chunk of this pool is in use.
    void Release();
    std::size_t GetChunkBytes() const { return chunkBytes_; }
    std::size_t GetChunksPerBlock() const { return chunksPerBlock_; }

private:
    // Under mutex_: a new block, its chunks handed out after every spare chunk, from its start.
    void AddBlock();
    void GivePagesBack(void* chunk) const;

    const std::size_t chunkBytes_;
    const std::size_t chunksPerBlock_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<HugePageBlock>> blocks_;
    std::vector<void*> spare_;
    // Under mutex_: spare_[0, unmapped_) hold no pages (fresh blocks' chunks, chunks given back).
    std::size_t unmapped_ = 0;
};

} // namespace Vorel
