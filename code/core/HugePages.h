#pragma once

// Memory for large tables and trees that are written once. Fresh memory costs a page fault per
// 4 KiB page on first touch; where faults are dear (on virtual machines, microseconds each) they
// took a third of a million-triangle kd-tree build and more than filling a summed-area table,
// and concurrent faults serialise the workers. Asking for transparent huge pages makes a fault
// map 2 MiB. All of it is advice: a kernel without huge pages leaves ordinary ones.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <vector>

namespace Vorel {

class Team;

// The size of a transparent huge page on x86-64, the unit a HugePageBlock is mapped in.
constexpr std::size_t HugePageBytes = std::size_t(2) << 20;

// Asks for huge pages over the whole huge pages inside [data, data + bytes), before anything
// is written there. Changes no contents.
void AdviseHugePages(const void* data, std::size_t bytes);

// Maps the whole huge pages inside a fresh buffer now, a slice per worker of the team, so that
// the thread that writes first does not take every fault alone.
void PopulatePages(Team& team, void* data, std::size_t bytes);

// The same for fresh storage of any size, before any object lives in it: each whole page inside
// is mapped and then written once (a zero byte), since a virtual machine that shadows the page
// tables faults again on the first write from the program. Done on the worker team, or on the
// calling thread while some loop runs (loops do not nest); not at all where fewer than 16 pages
// are fresh (storage the heap hands out again is mapped already). The whole huge pages inside
// are advised first: 64 MB of 4 KiB pages took 130 ms to map and write on a virtual machine
// that shadows the page tables, as huge pages 4 ms, and the pages mapped are the same ones.
void PopulateFreshPages(void* data, std::size_t bytes);

// Maps every page that [data, data + bytes) lies on, on the calling thread, by a write that keeps
// the contents: a fault holds the lock of its own mapping only, where PopulateFreshPages holds
// the lock of the process's whole memory map while the kernel zeroes. Beside a pass, the
// workers' heaps growing on their first samples (mmap, mprotect) waited for that lock, 4 to 12 ms
// of the first pass of a process (RenderBench, Headless/1, local timers). With huge pages
// advised, a page's first write maps all 2 MiB around it, once.
void MapPagesByWriting(void* data, std::size_t bytes);

// A range of memory, [data, data + bytes).
struct MemorySpan {
    void* data;
    std::size_t bytes;
};

// MapPagesByWriting over the spans, a huge page of them to a task of the worker team, or on the
// calling thread while some loop runs. Fresh huge pages are zeroed side by side: one thread
// mapping a first pass's storage alone took 1 to 13 ms of the first render of a process, most of
// it with the workers waiting, where the system backs a page only once it is first written
// (RenderBench, Headless/1, first iteration).
void MapPagesByWritingOnTeam(const std::vector<MemorySpan>& spans);

// values.resize(count), with any storage it must take anew mapped first (PopulateFreshPages):
// the values it has are moved there, the rest value-initialised, by the calling thread.
template <class T> void ResizeOnMappedPages(std::vector<T>& values, std::size_t count) {
    if (count > values.capacity()) {
        std::vector<T> grown;
        // Room as resize would make (twice the values kept, at least): storage made exactly to
        // size for a batch that grows every pass was taken anew every pass, and the heap kept
        // what each let go, 11 MB at 512 x 512 x 16 (FrameBufferBench, Memory/512/512/0).
        grown.reserve(std::max(count, 2 * values.size()));
        PopulateFreshPages(grown.data(), count * sizeof(T));
        grown.assign(std::make_move_iterator(values.begin()),
                     std::make_move_iterator(values.end()));
        values.swap(grown);
    }
    values.resize(count);
}

// Raw memory for a table of millions of plain entries, left uninitialised. Blocks of 1 MiB and
// more are mapped on their own, aligned to 2 MiB and advised for huge pages.
class HugePageBlock {
public:
    explicit HugePageBlock(std::size_t bytes);
    ~HugePageBlock();
    HugePageBlock(const HugePageBlock&) = delete;
    HugePageBlock& operator=(const HugePageBlock&) = delete;

    void* Data() const { return data_; }
    // The whole huge pages past the first keptBytes go back to the system, which maps them
    // afresh, zeroed, when they are written again; the first keptBytes keep their contents and
    // stay mapped. A block on the heap (below 1 MiB) keeps everything.
    void GiveBackFrom(std::size_t keptBytes);

private:
    void* data_;
    std::size_t bytes_;
};

// Storage for a container of millions of entries: from 1 MiB on, mapped on its own at a huge page
// boundary, so that all but the last part-filled huge page of it can be populated as huge pages
// (PopulateFreshPages); the heap's large blocks start anywhere, and a grid of 2 to 5 MB got one
// huge page or none. Whole huge pages inside are advised; the rest stays 4 KiB pages, so a part
// never written is never resident.
void* AllocateHugePageStorage(std::size_t bytes);
void FreeHugePageStorage(void* data, std::size_t bytes);

// Gives the free memory of every heap arena back to the system (glibc's malloc_trim). A block
// freed on a worker stays resident in that worker's arena, and one freed on any thread stays in
// its arena once freeing large blocks has raised the heap's mapping threshold: resident memory
// that no accounting of ours sees. Walks every arena, and what it gives back faults in again.
void ReturnFreedHeap();

template <class T> struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <class U> HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(std::size_t n) { return static_cast<T*>(AllocateHugePageStorage(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { FreeHugePageStorage(p, n * sizeof(T)); }

    template <class U> bool operator==(const HugePageAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const HugePageAllocator<U>&) const { return false; }
};

template <typename T> class HugePageArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "entries are left unset and never destroyed");

public:
    explicit HugePageArray(std::size_t count) : block_(count * sizeof(T)) {}

    T* Data() const { return static_cast<T*>(block_.Data()); }
    T& operator[](std::size_t i) const { return Data()[i]; }
    // Entries from keptCount on may read as zero afterwards (HugePageBlock::GiveBackFrom).
    void GiveBackFrom(std::size_t keptCount) { block_.GiveBackFrom(keptCount * sizeof(T)); }

private:
    HugePageBlock block_;
};

} // namespace Vorel
