/*
 * Starts from the memory the system reports as available and, when the address space is limited,
 * lowers it to the unmapped rest of that limit.
 */
#include "core/ProcessMemory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace Vorel {

namespace {

// The process's mapped size (VmSize), which the address-space limit bounds.
std::uint64_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    const long pageSize = sysconf(_SC_PAGESIZE);
    // The first field of statm counts pages. Returning 0 on failure makes the whole limit count as
    // left.
    if (!(statm >> pages) || pageSize <= 0)
        return 0;
    return pages * std::uint64_t(pageSize);
}

// MemAvailable: what the kernel can give without swapping, free pages and reclaimable cache.
std::uint64_t AvailableBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    std::uint64_t kilobytes = 0;
    std::string unit;
    while (meminfo >> name >> kilobytes) {
        // Drops the rest of the line, with its unit if any, so that the next read starts at a
        // name.
        std::getline(meminfo, unit);
        if (name == "MemAvailable:")
            return kilobytes * 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return UINT64_MAX;
    return std::uint64_t(pages) * std::uint64_t(pageSize);
}

} // namespace

std::uint64_t GetMemoryLeftToProcess() {
    std::uint64_t left = AvailableBytes();
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t mapped = MappedBytes();
        const auto most = std::uint64_t(limit.rlim_cur);
        // Compared before subtracting, since the unsigned difference would wrap if more were
        // mapped than the limit. With 4 GB allowed, 1 GB mapped and 8 GB available, 3 GB are left.
        left = std::min(left, most > mapped ? most - mapped : 0);
    }
    return left;
}

} // namespace Vorel
