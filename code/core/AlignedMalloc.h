#pragma once

#include <cstdint>
#include <new>

namespace Vorel {

class BadAlloc : public std::bad_alloc {
public:
    const char* what() const noexcept override;
};

// A block of at least size bytes at a multiple of max(alignment, 16). Throws BadAlloc for a
// zero size, an alignment that is not 0 or a power of two (errno is then EINVAL), a size that
// overflows with the alignment added, or an exhausted heap; never returns null.
void* AlignedMalloc(unsigned long size, std::uint32_t alignment);
// Releases a block from AlignedMalloc; null is ignored.
void AlignedFree(void* pointer);

} // namespace Vorel
