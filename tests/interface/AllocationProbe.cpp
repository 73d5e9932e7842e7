/*
 * Replaces the program's global operator new and delete so that a test can measure heap requests
 * or make large ones fail. Requests pass through Allocate, which consults atomics shared by the
 * whole process, and a probe merely resets and switches these. Other threads' requests therefore
 * count too, and two probes must not overlap, since each resets the other's figures.
 */
#include "AllocationProbe.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> probing{false};
std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> total{0};
std::atomic<std::size_t> failingFrom{SIZE_MAX};

void* Allocate(std::size_t size) {
    // Tested before counting, so a refused request enters neither figure.
    if (size >= failingFrom.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    if (probing.load(std::memory_order_relaxed)) {
        total.fetch_add(size, std::memory_order_relaxed);
        std::size_t seen = largest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen: with size 64 and seen 32, another thread storing 128
        // ends the loop.
        while (size > seen && !largest.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, which would look like exhausted memory.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
// Every non-aligned form is replaced, so no library pairs our new with another delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace Vorel::Testing {

AllocationProbe::AllocationProbe() {
    largest = 0;
    total = 0;
    probing = true;
}

AllocationProbe::~AllocationProbe() {
    probing = false;
    failingFrom = SIZE_MAX;
}

void AllocationProbe::FailRequestsFrom(std::size_t bytes) {
    failingFrom = bytes;
}

std::size_t AllocationProbe::LargestRequest() const {
    return largest.load();
}

std::size_t AllocationProbe::TotalRequested() const {
    return total.load();
}

} // namespace Vorel::Testing
