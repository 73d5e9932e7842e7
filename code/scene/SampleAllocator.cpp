#include "scene/SampleAllocator.h"

#include <cstdlib>
#include <new>

namespace Vorel {

namespace {

// Built on first use rather than at start-up, and never destroyed before the last allocator.
const std::shared_ptr<Heap>& DefaultHeap() {
    static const std::shared_ptr<Heap> heap = std::make_shared<Heap>();
    return heap;
}

} // namespace

SampleAllocator::SampleAllocator(std::shared_ptr<Heap> heap)
    : heap_(heap ? std::move(heap) : DefaultHeap()) {}

void* SampleAllocator::New(std::size_t size) {
    // malloc(0) may return null, which a sample's constructor would then write through.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

void SampleAllocator::Delete(void* memory) {
    std::free(memory);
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
