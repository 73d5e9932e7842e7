#include "core/HugePages.h"

#include "core/Parallel.h"
#include "core/Team.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Vorel {

namespace {

constexpr std::uintptr_t HugePage = std::uintptr_t(2) << 20;
constexpr std::size_t MappedFrom = std::size_t(1) << 20;

// The whole huge pages inside [data, data + bytes): [begin, end), empty when end <= begin.
struct PageRange {
    std::uintptr_t begin;
    std::uintptr_t end;
};

PageRange WholeHugePages(const void* data, std::size_t bytes) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
    return {(at + HugePage - 1) & ~(HugePage - 1), (at + bytes) & ~(HugePage - 1)};
}

} // namespace

void AdviseHugePages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const PageRange pages = WholeHugePages(data, bytes);
    if (pages.end > pages.begin)
        madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void PopulatePages(Team& team, void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const PageRange range = WholeHugePages(data, bytes);
    if (range.end <= range.begin)
        return;
    const std::uintptr_t begin = range.begin;
    const std::uintptr_t pages = (range.end - range.begin) / HugePage;
    const unsigned long jobs = std::min<std::uintptr_t>(team.Size(), pages);
    ParallelFor(team, 0, jobs, [begin, pages, jobs](unsigned long job) {
        const std::uintptr_t first = begin + pages * job / jobs * HugePage;
        const std::uintptr_t last = begin + pages * (job + 1) / jobs * HugePage;
        // A kernel without the request leaves the faults to the first writes.
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    });
#else
    (void)team;
    (void)data;
    (void)bytes;
#endif
}

void PopulateFreshPages(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (bytes < MappedFrom)
        return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (page == 0 || (page & (page - 1)) != 0)
        return;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
    const std::uintptr_t end = (at + bytes) & ~(page - 1);
    if (end <= begin)
        return;
    const std::uintptr_t pages = (end - begin) / page;
    const auto populate = [begin, page](std::uintptr_t first, std::uintptr_t last) {
        // A kernel without the request leaves it all to the writes.
        madvise(reinterpret_cast<void*>(begin + first * page), (last - first) * page,
                MADV_POPULATE_WRITE);
        for (std::uintptr_t p = first; p < last; ++p)
            *reinterpret_cast<volatile unsigned char*>(begin + p * page) = 0;
    };
    if (InParallel()) {
        populate(0, pages);
        return;
    }
    const unsigned long jobs = std::min<std::uintptr_t>(GetMaxThreads(), pages);
    ParallelFor(0, jobs, [&](unsigned long job) {
        populate(pages * job / jobs, pages * (job + 1) / jobs);
    });
#else
    (void)data;
    (void)bytes;
#endif
}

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
    AdviseHugePages(data_, mappedBytes_);
}

HugePageBlock::~HugePageBlock() {
    if (mappedBytes_)
        munmap(data_, mappedBytes_);
    else
        std::free(data_);
}

} // namespace Vorel
