#include "scene/SampleAllocator.h"

#include "core/SmallBlockPool.h"

#include <limits>
#include <new>

namespace Vorel {

namespace {

// Built on first use rather than at start-up, and never destroyed before the last allocator.
const std::shared_ptr<Heap>& DefaultHeap() {
    static const std::shared_ptr<Heap> heap = std::make_shared<Heap>();
    return heap;
}

// Each block starts with a header holding its pool size, or 0 for a block too big for the pool,
// since Delete is not told the size. 16 bytes keep the sample after it aligned as malloc would.
constexpr std::size_t HeaderBytes = 16;

} // namespace

SampleAllocator::SampleAllocator(std::shared_ptr<Heap> heap)
    : heap_(heap ? std::move(heap) : DefaultHeap()) {}

void* SampleAllocator::New(std::size_t size) {
    if (size <= SmallBlockPool::MaxSize - HeaderBytes) {
        char* const block = static_cast<char*>(SmallBlockPool::Allocate(size + HeaderBytes));
        *reinterpret_cast<std::size_t*>(block) = size + HeaderBytes;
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
    else
        SmallBlockPool::Free(block, total);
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
