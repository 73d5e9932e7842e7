#include "core/SmallBlockPool.h"

#include <cassert>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_POOL_BYPASSED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_POOL_BYPASSED 1
#endif
#endif

namespace Vorel {
namespace SmallBlockPool {

#if defined(KORVANE_POOL_BYPASSED)

void* Allocate(std::size_t size) {
    assert(size <= MaxSize);
    return ::operator new(size);
}

void Free(void* block, std::size_t) noexcept {
    ::operator delete(block);
}

#else

namespace {

constexpr std::size_t Granule = 16;
constexpr std::size_t Classes = MaxSize / Granule;
constexpr std::size_t ChunkBytes = 64 * 1024;
// Blocks a thread hands to the depot, or takes from it, at once.
constexpr std::size_t BatchBlocks = 256;

struct FreeBlock {
    FreeBlock* next;
};

struct Batch {
    FreeBlock* head;
    std::size_t count;
};

// Shared by every thread. Never destroyed, so that threads may still free blocks while the
// process ends; the chunks stay reachable from it for leak checkers.
struct Depot {
    std::mutex mutex;
    std::vector<Batch> batches[Classes];
    std::vector<void*> chunks;
};

Depot& TheDepot() {
    static Depot* const depot = new Depot;
    return *depot;
}

// Plain data, so that it is usable at any time in the thread's life, even after the flusher
// below has run.
struct ThreadLists {
    FreeBlock* heads[Classes];
    std::size_t counts[Classes];
    char* carve[Classes];
    char* carveEnd[Classes];
    bool exiting;
};

thread_local ThreadLists lists{};

void GiveToDepot(std::size_t c, FreeBlock* head, std::size_t count) {
    if (!head)
        return;
    Depot& depot = TheDepot();
    const std::lock_guard<std::mutex> lock(depot.mutex);
    depot.batches[c].push_back({head, count});
}

// Hands a thread's lists to the depot when the thread ends.
struct Flusher {
    ~Flusher() {
        lists.exiting = true;
        for (std::size_t c = 0; c < Classes; ++c) {
            GiveToDepot(c, lists.heads[c], lists.counts[c]);
            lists.heads[c] = nullptr;
            lists.counts[c] = 0;
        }
    }
};

thread_local Flusher flusher;

std::size_t ClassOf(std::size_t size) {
    return size == 0 ? 0 : (size - 1) / Granule;
}

// The slow path: a batch from the depot, else blocks carved from a fresh chunk.
void* Refill(std::size_t c) {
    (void)&flusher;  // makes sure this thread's lists are flushed when it ends
    const std::size_t blockBytes = (c + 1) * Granule;
    if (lists.carve[c] && lists.carve[c] + blockBytes <= lists.carveEnd[c]) {
        void* block = lists.carve[c];
        lists.carve[c] += blockBytes;
        return block;
    }
    Depot& depot = TheDepot();
    {
        const std::lock_guard<std::mutex> lock(depot.mutex);
        if (!depot.batches[c].empty()) {
            const Batch batch = depot.batches[c].back();
            depot.batches[c].pop_back();
            lists.heads[c] = batch.head->next;
            lists.counts[c] = batch.count - 1;
            return batch.head;
        }
        depot.chunks.reserve(depot.chunks.size() + 1);
    }
    char* chunk = static_cast<char*>(::operator new(ChunkBytes));
    {
        const std::lock_guard<std::mutex> lock(depot.mutex);
        depot.chunks.push_back(chunk);  // cannot throw: reserved above
    }
    lists.carve[c] = chunk + blockBytes;
    lists.carveEnd[c] = chunk + ChunkBytes;
    return chunk;
}

} // namespace

void* Allocate(std::size_t size) {
    assert(size <= MaxSize);
    const std::size_t c = ClassOf(size);
    if (FreeBlock* block = lists.heads[c]) {
        lists.heads[c] = block->next;
        --lists.counts[c];
        return block;
    }
    return Refill(c);
}

void Free(void* memory, std::size_t size) noexcept {
    if (!memory)
        return;
    const std::size_t c = ClassOf(size);
    auto* block = static_cast<FreeBlock*>(memory);
    if (lists.exiting) {
        block->next = nullptr;
        try {
            GiveToDepot(c, block, 1);
        } catch (...) {
            // No room to record it: the block stays in its chunk, unused.
        }
        return;
    }
    if (!lists.heads[c])
        (void)&flusher;  // a thread that only frees must hand its blocks on when it ends too
    block->next = lists.heads[c];
    lists.heads[c] = block;
    if (++lists.counts[c] < 2 * BatchBlocks)
        return;
    // Keep one batch here and hand the other to the depot, for threads that allocate more than
    // they free.
    FreeBlock* last = block;
    for (std::size_t i = 1; i < BatchBlocks; ++i)
        last = last->next;
    FreeBlock* const rest = last->next;
    last->next = nullptr;
    try {
        GiveToDepot(c, rest, lists.counts[c] - BatchBlocks);
        lists.counts[c] = BatchBlocks;
    } catch (...) {
        last->next = rest;  // the depot could not grow: keep them here
    }
}

#endif

} // namespace SmallBlockPool
} // namespace Vorel
