#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Vorel {

class HugePageBlock;

// Where a sample store's logs take their chunks: blocks of whole huge pages, carved into chunks.
// A log's chunks from the general heap came as fresh 4 KiB pages, each faulted in on its first
// write, and on a virtual machine those faults were most of the time a pass took to attach its
// samples (RenderBench, Headless/16). A chunk a log lets go waits here for the next log that
// grows; the blocks go back to the system only when the pool is emptied or dies. The huge pages
// under the chunks taken from a new block are mapped by MapTaken, before the chunks are written:
// written first by the workers attaching a pass, each page had cost 2 to 3 ms of faulting while
// the others waited for it, 70 ms of a process's first render at 16 samples per pixel
// (RenderBench, Headless/16, first_ms).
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
    // The huge pages under the chunks taken since the last call that no chunk had touched
    // before, mapped on the worker team; the pages past the last chunk taken stay unmapped.
    // Changes no contents. Not while Release runs.
    void MapTaken();
    // Lets every block go: only when no chunk of this pool is in use.
    void Release();
    std::size_t GetChunkBytes() const { return chunkBytes_; }
    std::size_t GetChunksPerBlock() const { return chunksPerBlock_; }

private:
    const std::size_t chunkBytes_;
    const std::size_t chunksPerBlock_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<HugePageBlock>> blocks_;
    std::vector<void*> spare_;
    // The newest block, [newest_, newestEnd_): its chunks are taken in order, and its huge pages
    // up to marked_ are mapped or in unmapped_, as [begin, end) ranges of whole huge pages.
    char* newest_ = nullptr;
    char* newestEnd_ = nullptr;
    char* marked_ = nullptr;
    std::vector<std::pair<char*, char*>> unmapped_;
};

} // namespace Vorel
