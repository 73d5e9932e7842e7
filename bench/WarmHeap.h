#pragma once

#include <malloc.h>

// While it lives, glibc keeps freed memory mapped and hands it out again, as a renderer that has
// received meshes before has it: arrays up to 32 MiB come from the heap instead of fresh
// mappings, and the heap is not trimmed. First-touch page faults, which a virtual machine can make
// cost more than the copy itself, are measured apart (the fresh-memory benchmarks).
class WarmHeap {
public:
    WarmHeap() {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    ~WarmHeap() {
        // Back to glibc's start-up values, and the held memory returned.
        mallopt(M_MMAP_THRESHOLD, 128 << 10);
        mallopt(M_TRIM_THRESHOLD, 128 << 10);
        malloc_trim(0);
    }
    WarmHeap(const WarmHeap&) = delete;
    WarmHeap& operator=(const WarmHeap&) = delete;
};
