#include "lights/HugePageArray.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace Vorel {

namespace {

constexpr std::size_t HugePage = std::size_t(2) << 20;
constexpr std::size_t MappedFrom = std::size_t(1) << 20;

} // namespace

HugePageBlock::HugePageBlock(std::size_t bytes) {
    if (bytes < MappedFrom) {
        data_ = std::malloc(bytes ? bytes : 1);
        if (!data_)
            throw std::bad_alloc();
        return;
    }
    const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    // One huge page more than needed, so that an aligned start lies inside; the rest goes back.
    const std::size_t asked = rounded + HugePage;
    void* mapping =
        mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (start + HugePage - 1) / HugePage * HugePage;
    if (aligned > start)
        munmap(mapping, aligned - start);
    if (const std::size_t tail = start + asked - (aligned + rounded))
        munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    data_ = reinterpret_cast<void*>(aligned);
    mappedBytes_ = rounded;
    // Advice only: a kernel without huge pages leaves ordinary ones.
    madvise(data_, mappedBytes_, MADV_HUGEPAGE);
}

HugePageBlock::~HugePageBlock() {
    if (mappedBytes_)
        munmap(data_, mappedBytes_);
    else
        std::free(data_);
}

} // namespace Vorel
