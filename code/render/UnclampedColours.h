#pragma once

#include "core/Colour.h"
#include "render/Grid.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vorel {

// Each pixel's display colour without the clamp, beside the clamped grid it is made with. The two
// differ only where a sample's display terms leave 0..1, and a row keeps colours of its own only
// once one of its pixels differs: until then it reads the clamped row. A grid of its own had
// been 16 bytes a pixel for pictures that never leave 0..1 (FrameBufferBench,
// PixelMemory/4096/1: 135 to 119 bytes a pixel); a row of a bright picture still takes them, and
// keeps them until the next Reset.
//
// Whoever writes row y of the clamped grid writes the same pixels here, right after, and no other
// row; any worker may read a pixel of another row that nobody writes meanwhile.
class UnclampedColours {
public:
    explicit UnclampedColours(const Grid<Colour>& clamped) : clamped_(clamped) {}
    ~UnclampedColours();
    UnclampedColours(const UnclampedColours&) = delete;
    UnclampedColours& operator=(const UnclampedColours&) = delete;

    // Every row reads the clamped grid again, which then has height rows. Only the rows' list
    // is allocated here.
    void Reset(std::uint64_t height);
    void Swap(UnclampedColours& other);
    Colour operator()(std::uint64_t x, std::uint64_t y) const { return Row(y)[x]; }
    // Pixel i of the grid in row order.
    Colour At(std::uint64_t i) const;
    // Row y: its own colours, or the clamped row.
    const Colour* Row(std::uint64_t y) const;
    // The clamped pixel (x, y) was just written; unclamped is its colour without the clamp.
    void Set(std::uint64_t x, std::uint64_t y, const Colour& unclamped);
    // Before the clamped grid is set to value: every row that reads it and holds another colour
    // takes a copy of its own, so that the unclamped colours stay as they are.
    void KeepBeforeClampedSet(const Colour& value);
    // Whether some row holds colours of its own.
    bool HoldsAnyRow() const { return holdsAny_.load(std::memory_order_relaxed); }
    std::uint64_t Width() const { return clamped_.width; }
    std::uint64_t Height() const { return height_; }

private:
    // Row y takes a copy of the clamped row and answers it.
    Colour* Own(std::uint64_t y);
    void Release();

    const Grid<Colour>& clamped_;
    // Null where the row reads the clamped grid. A row is made once and published to the
    // readers of other rows; only Reset and the destructor free rows, when nobody reads.
    std::unique_ptr<std::atomic<Colour*>[]> rows_;
    std::uint64_t height_ = 0;
    std::atomic<bool> holdsAny_{false};
};

} // namespace Vorel
