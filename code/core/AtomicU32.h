#pragma once

#include <atomic>
#include <cstdint>

namespace Vorel {

// A counter that workers raise concurrently; increments carry no ordering, so readers that need
// to see other writes must pair it with MemBarrier().
class AtomicU32 {
public:
    explicit AtomicU32(unsigned int value = 0) : value_(value) {}

    operator unsigned int() const { return value_.load(std::memory_order_relaxed); }
    void Increment() { value_.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> value_;
};

} // namespace Vorel
