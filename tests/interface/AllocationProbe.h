#pragma once

#include <cstddef>

namespace Vorel::Testing {

// Records the largest single operator-new request, and the sum of all requests, made while a probe
// is alive, so a test can prove that a reader did not trust a count from the stream, or that it
// sized a container once; or fails large requests, so that a test can run out of memory.
class AllocationProbe {
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    std::size_t LargestRequest() const;
    std::size_t TotalRequested() const;
    // From now until the probe goes, any single request of at least this many bytes throws
    // std::bad_alloc, as it would past an address-space limit.
    void FailRequestsFrom(std::size_t bytes);
};

} // namespace Vorel::Testing
