#include "core/HugePages.h"

#include "core/Parallel.h"
#include "core/Team.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Vorel {

namespace {

constexpr std::uintptr_t HugePage = HugePageBytes;
constexpr std::size_t MappedFrom = std::size_t(1) << 20;
// Below this many pages not mapped yet, the calling thread takes the faults sooner than the team
// wakes up for them.
constexpr std::uintptr_t FewestFreshPages = 16;

// The whole pages of `page` bytes (a power of two) inside [data, data + bytes): [begin, end),
// empty when end <= begin.
struct PageRange {
    std::uintptr_t begin;
    std::uintptr_t end;

    std::uintptr_t Count(std::uintptr_t page) const {
        return end > begin ? (end - begin) / page : 0;
    }
};

PageRange WholePages(const void* data, std::size_t bytes, std::uintptr_t page) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
    return {(at + page - 1) & ~(page - 1), (at + bytes) & ~(page - 1)};
}

#ifdef MADV_POPULATE_WRITE
// Maps pages [first, last) of the range; with touch, also writes a zero byte into each, for a
// virtual machine that shadows the page tables and would fault again on the first write.
void MapPages(const PageRange& range, std::uintptr_t page, std::uintptr_t first,
              std::uintptr_t last, bool touch) {
    // A kernel without the request leaves the faults to the first writes.
    madvise(reinterpret_cast<void*>(range.begin + first * page), (last - first) * page,
            MADV_POPULATE_WRITE);
    if (touch)
        for (std::uintptr_t p = first; p < last; ++p)
            *reinterpret_cast<volatile unsigned char*>(range.begin + p * page) = 0;
}

// How many pages of the range are not mapped yet, counted up to enough. Storage the heap hands
// out again is mapped already; what the kernel cannot tell counts as fresh.
std::uintptr_t FreshPages(const PageRange& range, std::uintptr_t page, std::uintptr_t enough) {
    unsigned char resident[512];
    std::uintptr_t fresh = 0;
    for (std::uintptr_t at = range.begin; at < range.end && fresh < enough;) {
        const std::uintptr_t count =
            std::min<std::uintptr_t>(sizeof(resident), (range.end - at) / page);
        if (mincore(reinterpret_cast<void*>(at), count * page, resident) != 0)
            return enough;
        for (std::uintptr_t i = 0; i < count; ++i)
            fresh += (resident[i] & 1) == 0;
        at += count * page;
    }
    return fresh;
}
#endif

} // namespace

void AdviseHugePages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const PageRange pages = WholePages(data, bytes, HugePage);
    if (pages.end > pages.begin)
        madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void PopulatePages(Team& team, void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const PageRange range = WholePages(data, bytes, HugePage);
    const std::uintptr_t pages = range.Count(HugePage);
    if (pages == 0)
        return;
    const unsigned long jobs = std::min<std::uintptr_t>(team.Size(), pages);
    ParallelFor(team, 0, jobs, [&range, pages, jobs](unsigned long job) {
        MapPages(range, HugePage, pages * job / jobs, pages * (job + 1) / jobs, false);
    });
#else
    (void)team;
    (void)data;
    (void)bytes;
#endif
}

void PopulateFreshPages(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (page == 0 || (page & (page - 1)) != 0)
        return;
    const PageRange range = WholePages(data, bytes, page);
    const std::uintptr_t pages = range.Count(page);
    if (pages < FewestFreshPages ||
        FreshPages(range, page, FewestFreshPages) < FewestFreshPages)
        return;
    AdviseHugePages(data, bytes);
    if (InParallel()) {
        MapPages(range, page, 0, pages, true);
        return;
    }
    const unsigned long jobs = std::min<std::uintptr_t>(GetMaxThreads(), pages);
    ParallelFor(0, jobs, [&range, page, pages, jobs](unsigned long job) {
        MapPages(range, page, pages * job / jobs, pages * (job + 1) / jobs, true);
    });
#else
    (void)data;
    (void)bytes;
#endif
}

void MapPagesByWriting(void* data, std::size_t bytes) {
    if (bytes == 0)
        return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (page == 0 || (page & (page - 1)) != 0)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = begin + bytes;
    // An atomic or of nothing is a write that cannot lose a value, whatever the byte holds.
    for (std::uintptr_t at = begin; at < end; at = (at & ~(page - 1)) + page)
        __atomic_fetch_or(reinterpret_cast<unsigned char*>(at), 0, __ATOMIC_RELAXED);
}

void MapPagesByWritingOnTeam(const std::vector<MemorySpan>& spans) {
    std::vector<MemorySpan> pieces;
    for (const MemorySpan& span : spans) {
        auto at = reinterpret_cast<std::uintptr_t>(span.data);
        const std::uintptr_t end = at + span.bytes;
        while (at < end) {
            const std::uintptr_t next = std::min(end, (at & ~(HugePage - 1)) + HugePage);
            pieces.push_back({reinterpret_cast<void*>(at), std::size_t(next - at)});
            at = next;
        }
    }
    if (pieces.size() < 2 || InParallel()) {
        for (const MemorySpan& piece : pieces)
            MapPagesByWriting(piece.data, piece.bytes);
        return;
    }
    ParallelFor(0, pieces.size(), [&pieces](unsigned long i) {
        MapPagesByWriting(pieces[i].data, pieces[i].bytes);
    });
}

void* AllocateHugePageStorage(std::size_t bytes) {
    if (bytes < MappedFrom) {
        void* const data = std::malloc(bytes ? bytes : 1);
        if (!data)
            throw std::bad_alloc();
        return data;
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
    AdviseHugePages(reinterpret_cast<void*>(aligned), bytes);
    return reinterpret_cast<void*>(aligned);
}

void FreeHugePageStorage(void* data, std::size_t bytes) {
    if (bytes < MappedFrom)
        std::free(data);
    else
        munmap(data, (bytes + HugePage - 1) / HugePage * HugePage);
}

void ReturnFreedHeap() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

HugePageBlock::HugePageBlock(std::size_t bytes)
    : data_(AllocateHugePageStorage(bytes)), bytes_(bytes) {
    // Written anywhere, unlike a container's storage: its last huge page too.
    if (bytes_ >= MappedFrom)
        AdviseHugePages(data_, (bytes_ + HugePage - 1) / HugePage * HugePage);
}

void HugePageBlock::GiveBackFrom(std::size_t keptBytes) {
    if (bytes_ < MappedFrom || keptBytes >= bytes_)
        return;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data_);
    const std::uintptr_t from = (start + keptBytes + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t end = (start + bytes_ + HugePage - 1) & ~(HugePage - 1);
    if (from < end)
        madvise(reinterpret_cast<void*>(from), end - from, MADV_DONTNEED);
}

HugePageBlock::~HugePageBlock() {
    FreeHugePageStorage(data_, bytes_);
}

} // namespace Vorel
