/*
 * Keeps unclamped colours copy-on-write by row: a null entry in rows_ sends readers to the clamped
 * grid, and the first differing pixel makes Set copy the row through Own. The copy takes the
 * clamped row as it stands, so KeepBeforeClampedSet has to run before that grid is overwritten.
 * Reset comes before any pixel access, as it allocates rows_.
 */
#include "render/UnclampedColours.h"

#include "core/Parallel.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vorel {

namespace {

bool SameBits(const Colour& a, const Colour& b) {
    // Compares bits, not values: -0 differs from +0, and a NaN equals its own copy.
    return std::memcmp(&a, &b, sizeof(Colour)) == 0;
}

} // namespace

UnclampedColours::~UnclampedColours() {
    Release();
}

void UnclampedColours::Release() {
    for (std::uint64_t y = 0; rows_ && y < height_; ++y)
        delete[] rows_[y].load(std::memory_order_relaxed);
    holdsAny_.store(false, std::memory_order_relaxed);
}

void UnclampedColours::Reset(std::uint64_t height) {
    std::unique_ptr<std::atomic<Colour*>[]> rows(new std::atomic<Colour*>[height]);
    for (std::uint64_t y = 0; y < height; ++y)
        rows[y].store(nullptr, std::memory_order_relaxed);
    // Only after the new list is allocated, so a throwing allocation leaves the old rows intact.
    Release();
    rows_ = std::move(rows);
    height_ = height;
}

void UnclampedColours::Swap(UnclampedColours& other) {
    // clamped_ is a reference and stays put, so rows without their own colours still read this
    // object's clamped grid.
    std::swap(rows_, other.rows_);
    std::swap(height_, other.height_);
    const bool holdsAny = holdsAny_.load(std::memory_order_relaxed);
    holdsAny_.store(other.holdsAny_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.holdsAny_.store(holdsAny, std::memory_order_relaxed);
}

const Colour* UnclampedColours::Row(std::uint64_t y) const {
    const Colour* own = rows_[y].load(std::memory_order_acquire);
    return own ? own : &clamped_(0, y);
}

Colour UnclampedColours::At(std::uint64_t i) const {
    if (!HoldsAnyRow())
        return clamped_.data[i];
    const std::uint64_t y = i / clamped_.width;
    return Row(y)[i - y * clamped_.width];
}

Colour* UnclampedColours::Own(std::uint64_t y) {
    const std::uint64_t width = clamped_.width;
    Colour* row = new Colour[width];
    std::memcpy(row, &clamped_(0, y), width * sizeof(Colour));
    // Pairs with the acquire in Row: a reader that sees the pointer also sees the copied colours.
    rows_[y].store(row, std::memory_order_release);
    holdsAny_.store(true, std::memory_order_relaxed);
    return row;
}

void UnclampedColours::Set(std::uint64_t x, std::uint64_t y, const Colour& unclamped) {
    Colour* row = rows_[y].load(std::memory_order_relaxed);
    if (!row) {
        if (SameBits(unclamped, clamped_(x, y)))
            return;
        row = Own(y);
    }
    // An owned row takes even colours equal to the clamped ones, since readers no longer look
    // there.
    row[x] = unclamped;
}

void UnclampedColours::KeepBeforeClampedSet(const Colour& value) {
    ParallelFor(0, height_, [&](unsigned long y) {
        if (rows_[y].load(std::memory_order_relaxed))
            return;
        const Colour* clamped = &clamped_(0, y);
        if (std::any_of(clamped, clamped + clamped_.width,
                        [&](const Colour& c) { return !SameBits(c, value); }))
            Own(y);
    });
}

} // namespace Vorel
