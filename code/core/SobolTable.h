#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace Vorel {

// 65,536 two-dimensional Sobol points centred on 0, so that area and portal lights read
// consecutive points from a random base instead of calling a generator per light sample.
class SobolTable {
public:
    static constexpr std::uint32_t Size = 65536;

    // Seeded from the `seed` option when one is set, else from the clock.
    SobolTable();

    // Pair base + index, wrapping past the end; both coordinates in [-0.5, 0.5).
    std::pair<float, float> Get(std::uint16_t base, std::uint16_t index) const {
        const std::uint32_t i = (std::uint32_t(base) + index) & (Size - 1);
        return {values_[2 * i], values_[2 * i + 1]};
    }
    // Asks the processor to fetch the first count pairs from base, as far as the first few
    // cache lines: a random base misses the cache, and the first read stalled each shading
    // point's sized light (CornellBench). Out of line: inline, the compiler took it for a call
    // without effect and dropped it.
    void Prefetch(std::uint16_t base, std::uint16_t count) const;
    // A uniform base index from the calling thread's generator.
    static std::uint16_t NewBaseIndex();

private:
    std::vector<float> values_;
};

} // namespace Vorel
