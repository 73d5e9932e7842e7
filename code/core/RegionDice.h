#pragma once

#include "core/Pixel.h"

#include <cstdint>

namespace Vorel {
namespace Pixel {

class RegionDiceIterator;

// A region cut into a grid of equal tiles; the last column and row are cut at the region's edge.
struct RegionDice {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    std::uint64_t tileWidth = 0;
    std::uint64_t tileHeight = 0;
    Region area;

    RegionDice() = default;
    // The counts are the caller's: the render settings derive them from the area and tile size.
    RegionDice(std::uint64_t columns_, std::uint64_t rows_, std::uint64_t tileWidth_,
               std::uint64_t tileHeight_, const Region& area_)
        : columns(columns_), rows(rows_), tileWidth(tileWidth_), tileHeight(tileHeight_),
          area(area_) {}

    // Tiles come left to right within a row of tiles, and rows of tiles from the top down.
    RegionDiceIterator begin() const;
    RegionDiceIterator end() const;
};

// Walks a dice it does not own; the dice must outlive it.
class RegionDiceIterator {
public:
    std::uint64_t column = 0;
    std::uint64_t row = 0;
    const RegionDice* dice = nullptr;

    RegionDiceIterator() = default;
    RegionDiceIterator(std::uint64_t column_, std::uint64_t row_, const RegionDice* dice_)
        : column(column_), row(row_), dice(dice_) {}

    Region operator*() const;

    RegionDiceIterator& operator++() {
        if (++column >= dice->columns) {
            column = 0;
            ++row;
        }
        return *this;
    }
    RegionDiceIterator operator++(int) {
        RegionDiceIterator before = *this;
        ++*this;
        return before;
    }
};

inline bool operator==(const RegionDiceIterator& a, const RegionDiceIterator& b) {
    return a.dice == b.dice && a.column == b.column && a.row == b.row;
}
inline bool operator!=(const RegionDiceIterator& a, const RegionDiceIterator& b) {
    return !(a == b);
}

} // namespace Pixel
} // namespace Vorel
