#pragma once

#include <cstddef>

namespace Vorel {

// Stand-in for the shading subsystem's memory source of shading samples.
class SampleAllocator {
public:
    virtual ~SampleAllocator() = default;
    virtual void* New(std::size_t size) = 0;
    virtual void Delete(void* memory) = 0;
};

} // namespace Vorel
