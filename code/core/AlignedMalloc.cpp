#include "core/AlignedMalloc.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Vorel {

const char* BadAlloc::what() const noexcept {
    return "AlignedMalloc(size_t, unsigned int) failed to allocate memory";
}

void* AlignedMalloc(unsigned long size, std::uint32_t alignment) {
    if (alignment != 0 && (alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        throw BadAlloc();
    }
    if (size == 0)
        throw BadAlloc();
    const unsigned long a = std::max<std::uint32_t>(alignment, 16);
    if (size > std::numeric_limits<unsigned long>::max() - a)
        throw BadAlloc();
    void* block = std::malloc(size + a);
    if (block == nullptr)
        throw BadAlloc();
    // Rounding block + a down leaves at least 8 bytes below the result (the heap aligns to 8 or
    // more), where the block's own address is kept for AlignedFree.
    const std::uintptr_t result = (reinterpret_cast<std::uintptr_t>(block) + a) & ~(a - 1);
    std::memcpy(reinterpret_cast<void*>(result - sizeof(void*)), &block, sizeof(void*));
    return reinterpret_cast<void*>(result);
}

void AlignedFree(void* pointer) {
    if (pointer == nullptr)
        return;
    void* block;
    std::memcpy(&block, static_cast<char*>(pointer) - sizeof(void*), sizeof(void*));
    std::free(block);
}

} // namespace Vorel
