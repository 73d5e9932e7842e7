#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vorel {

// An identity, not a pool: the frame buffer starts a new heap for each tracing pass, and every
// allocator of that pass holds it. No memory is taken from the heap object itself.
class Heap {};

// Where shading samples get their memory. Small blocks come from core's SmallBlockPool, which
// takes them back on whichever worker frees the tree; larger ones from the general heap.
// Every block handed out by New goes back through Delete of an allocator of the same kind.
class SampleAllocator {
public:
    // An empty heap pointer takes the process's default heap.
    explicit SampleAllocator(std::shared_ptr<Heap> heap = nullptr);
    virtual ~SampleAllocator() = default;
    SampleAllocator(const SampleAllocator&) = default;
    SampleAllocator& operator=(const SampleAllocator&) = default;

    // Never returns null: throws std::bad_alloc instead.
    virtual void* New(std::size_t size);
    virtual void Delete(void* memory);

    static std::shared_ptr<Heap> NewSampleHeap();

    const std::shared_ptr<Heap>& GetHeap() const { return heap_; }
    // Printed by the sample dump after "Memory:"; nothing changes it yet.
    std::uint16_t GetMemoryValue() const { return memoryValue_; }

private:
    std::shared_ptr<Heap> heap_;
    std::uint16_t memoryValue_ = 0;
};

// The allocator of global-illumination samples, which cached light cuts keep beyond any pass:
// plain operator new and delete, with no heap of a pass behind them.
class PassThroughAllocator : public SampleAllocator {
public:
    PassThroughAllocator() = default;
    void* New(std::size_t size) override;
    void Delete(void* memory) override;
};

} // namespace Vorel
