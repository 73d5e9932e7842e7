#pragma once

#include "core/AlignedMalloc.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace Vorel {

// A standard allocator over AlignedMalloc, for arrays read per ray that must start on a cache
// line (the mesh's triangle records use alignment 64).
template <typename T, std::uint32_t Alignment> class AlignedAllocator {
public:
    using value_type = T;
    template <typename U> struct rebind { using other = AlignedAllocator<U, Alignment>; };

    AlignedAllocator() noexcept = default;
    template <typename U> AlignedAllocator(const AlignedAllocator<U, Alignment>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<unsigned long>::max() / sizeof(T))
            throw BadAlloc();
        return static_cast<T*>(AlignedMalloc(count * sizeof(T), Alignment));
    }
    void deallocate(T* pointer, std::size_t) noexcept { AlignedFree(pointer); }

    template <typename U> bool operator==(const AlignedAllocator<U, Alignment>&) const noexcept {
        return true;
    }
    template <typename U> bool operator!=(const AlignedAllocator<U, Alignment>&) const noexcept {
        return false;
    }
};

} // namespace Vorel
