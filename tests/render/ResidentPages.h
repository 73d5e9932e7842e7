#pragma once

// What chunk and store tests ask of the pages under their memory: whether they are mapped, seen
// without touching them, and small pages only, so that a chunk left unmapped is not hidden.

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KorvaneTest {

// Whether every page of [data, data + bytes) is mapped, without touching it.
inline bool IsResident(const void* data, std::size_t bytes) {
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + bytes;
    std::vector<unsigned char> resident((end - begin + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0)
        return false;
    return std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
}

// Pages of 4 KiB for this process while it lives: a huge page would map the chunks beside
// the ones asked for too, and hide a chunk left out.
class SmallPagesOnly {
public:
    SmallPagesOnly() { prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0); }
    ~SmallPagesOnly() { prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0); }
    SmallPagesOnly(const SmallPagesOnly&) = delete;
    SmallPagesOnly& operator=(const SmallPagesOnly&) = delete;
};

} // namespace KorvaneTest
