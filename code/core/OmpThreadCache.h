#pragma once

#include "core/Parallel.h"

#include <cstddef>
#include <vector>

namespace Vorel {

// One slot per worker, indexed by GetThreadNum() inside a loop body; after the loop, ForEach
// gathers the per-worker results. Slots sit on their own cache lines so that workers writing
// their own slot in a tight loop do not contend.
template <typename T> class OmpThreadCache {
public:
    explicit OmpThreadCache(const T& prototype = T()) : slots_(GetMaxThreads(), Slot{prototype}) {}

    T& operator[](std::size_t thread) { return slots_[thread].value; }
    const T& operator[](std::size_t thread) const { return slots_[thread].value; }
    std::size_t size() const { return slots_.size(); }

    template <typename Function> void ForEach(Function&& function) {
        for (Slot& slot : slots_)
            function(slot.value);
    }
    template <typename Function> void ForEach(Function&& function) const {
        for (const Slot& slot : slots_)
            function(slot.value);
    }

private:
    struct alignas(64) Slot {
        T value;
    };
    std::vector<Slot> slots_;
};

} // namespace Vorel
