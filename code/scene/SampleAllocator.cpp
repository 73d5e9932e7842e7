#include "scene/SampleAllocator.h"

#include "core/SmallBlockPool.h"

#include <limits>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_LARGE_CACHE_BYPASSED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_LARGE_CACHE_BYPASSED 1
#endif
#endif

namespace Vorel {

namespace {

// Built on first use rather than at start-up, and never destroyed before the last allocator.
const std::shared_ptr<Heap>& DefaultHeap() {
    static const std::shared_ptr<Heap> heap = std::make_shared<Heap>();
    return heap;
}

// Each block starts with a header holding its size class in bytes (a small-block pool size, or a
// larger cached class), or 0 for a block from the general heap, since Delete is not told the
// size. 16 bytes keep the sample after it aligned as malloc would.
constexpr std::size_t HeaderBytes = 16;

// Blocks above the small-block pool's sizes and up to 16 KiB (the sky's and the portals' arrays
// for one shading point: one or two per point) are kept on the freeing thread, in power-of-two
// classes, for the next point instead of going back to malloc. A thread keeps at most
// CachedPerClass blocks of a class; more go back to the heap, so a thread that only frees holds
// a bounded amount, and nothing is shared between threads. EnvironmentLightBench room: two heap
// allocations per shading point.
constexpr std::size_t SmallestClassBytes = 512;
constexpr std::size_t LargeClasses = 6;  // 512 B to 16 KiB
constexpr std::size_t LargestClassBytes = SmallestClassBytes << (LargeClasses - 1);
constexpr std::size_t CachedPerClass = 32;

static_assert(SmallestClassBytes / 2 >= SmallBlockPool::MaxSize,
              "the classes start above the small-block pool");

std::size_t LargeClassOf(std::size_t total) {
    std::size_t c = 0;
    while ((SmallestClassBytes << c) < total)
        ++c;
    return c;
}

#if defined(KORVANE_LARGE_CACHE_BYPASSED)

// Under AddressSanitizer every block comes from the heap, so that use after free and overflows
// of samples are still caught.
void* TakeLarge(std::size_t c) {
    return ::operator new(SmallestClassBytes << c);
}

void GiveLarge(void* block, std::size_t) noexcept {
    ::operator delete(block);
}

#else

struct FreeBlock {
    FreeBlock* next;
};

// Plain data, usable at any time in the thread's life, even after the flusher below has run.
struct ThreadCache {
    FreeBlock* heads[LargeClasses];
    std::size_t counts[LargeClasses];
    bool exiting;
};

thread_local ThreadCache cache{};

// Returns a thread's blocks to the heap when the thread ends.
struct Flusher {
    ~Flusher() {
        cache.exiting = true;
        for (std::size_t c = 0; c < LargeClasses; ++c)
            while (FreeBlock* block = cache.heads[c]) {
                cache.heads[c] = block->next;
                ::operator delete(block);
            }
    }
};

thread_local Flusher flusher;

void* TakeLarge(std::size_t c) {
    if (FreeBlock* block = cache.heads[c]) {
        cache.heads[c] = block->next;
        --cache.counts[c];
        return block;
    }
    return ::operator new(SmallestClassBytes << c);
}

void GiveLarge(void* memory, std::size_t c) noexcept {
    if (cache.exiting || cache.counts[c] == CachedPerClass) {
        ::operator delete(memory);
        return;
    }
    (void)&flusher;  // makes sure the blocks kept here go back when the thread ends
    auto* block = static_cast<FreeBlock*>(memory);
    block->next = cache.heads[c];
    cache.heads[c] = block;
    ++cache.counts[c];
}

#endif

} // namespace

SampleAllocator::SampleAllocator(std::shared_ptr<Heap> heap)
    : heap_(heap ? std::move(heap) : DefaultHeap()) {}

void* SampleAllocator::New(std::size_t size) {
    if (size <= SmallBlockPool::MaxSize - HeaderBytes) {
        char* const block = static_cast<char*>(SmallBlockPool::Allocate(size + HeaderBytes));
        *reinterpret_cast<std::size_t*>(block) = size + HeaderBytes;
        return block + HeaderBytes;
    }
    if (size <= LargestClassBytes - HeaderBytes) {
        const std::size_t c = LargeClassOf(size + HeaderBytes);
        char* const block = static_cast<char*>(TakeLarge(c));
        *reinterpret_cast<std::size_t*>(block) = SmallestClassBytes << c;
        return block + HeaderBytes;
    }
    if (size > std::numeric_limits<std::size_t>::max() - HeaderBytes)
        throw std::bad_alloc();
    char* const block = static_cast<char*>(::operator new(size + HeaderBytes));
    *reinterpret_cast<std::size_t*>(block) = 0;
    return block + HeaderBytes;
}

void SampleAllocator::Delete(void* memory) {
    if (!memory)
        return;
    char* const block = static_cast<char*>(memory) - HeaderBytes;
    const std::size_t total = *reinterpret_cast<const std::size_t*>(block);
    if (total == 0)
        ::operator delete(block);
    else if (total <= SmallBlockPool::MaxSize)
        SmallBlockPool::Free(block, total);
    else
        GiveLarge(block, LargeClassOf(total));
}

std::shared_ptr<Heap> SampleAllocator::NewSampleHeap() {
    return std::make_shared<Heap>();
}

void* PassThroughAllocator::New(std::size_t size) {
    return ::operator new(size);
}

void PassThroughAllocator::Delete(void* memory) {
    ::operator delete(memory);
}

} // namespace Vorel
