#pragma once

#include <cstddef>

namespace Vorel::Testing {

// Records the largest single operator-new request, and the sum of all requests, made while a probe
// is alive, so a test can prove that a reader did not trust a count from the stream, or that it
// sized a container once.
class AllocationProbe {
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    std::size_t LargestRequest() const;
    std::size_t TotalRequested() const;
};

} // namespace Vorel::Testing
