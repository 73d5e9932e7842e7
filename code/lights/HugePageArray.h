#pragma once

#include <cstddef>
#include <type_traits>

namespace Vorel {

// Raw memory for a table of millions of plain entries that is written once, left uninitialised.
// Blocks of 1 MiB and more are mapped on their own, aligned to 2 MiB and offered to the kernel for
// transparent huge pages: a summed-area table of a 1024 x 1024 map otherwise takes thousands of
// first-touch page faults, which cost more than filling it (EnvironmentLightBench build, page
// faults about 12 x fewer). Where huge pages are not offered the mapping works as any other.
class HugePageBlock {
public:
    explicit HugePageBlock(std::size_t bytes);
    ~HugePageBlock();
    HugePageBlock(const HugePageBlock&) = delete;
    HugePageBlock& operator=(const HugePageBlock&) = delete;

    void* Data() const { return data_; }

private:
    void* data_ = nullptr;
    std::size_t mappedBytes_ = 0;
};

template <typename T> class HugePageArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "entries are left unset and never destroyed");

public:
    explicit HugePageArray(std::size_t count) : block_(count * sizeof(T)) {}

    T* Data() const { return static_cast<T*>(block_.Data()); }
    T& operator[](std::size_t i) const { return Data()[i]; }

private:
    HugePageBlock block_;
};

} // namespace Vorel
