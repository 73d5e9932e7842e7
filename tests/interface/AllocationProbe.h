#pragma once

#include <cstddef>

namespace Vorel::Testing {

// Records the largest single operator-new request made while a probe is alive, so a test can
// prove that a reader did not trust a count from the stream.
class AllocationProbe {
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    std::size_t LargestRequest() const;
};

} // namespace Vorel::Testing
