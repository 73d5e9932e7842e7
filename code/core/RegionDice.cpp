#include "core/RegionDice.h"

namespace Vorel {
namespace Pixel {

namespace {

std::uint64_t CeilDivide(std::uint64_t length, std::uint64_t tile) {
    return tile == 0 ? 0 : length / tile + (length % tile != 0 ? 1 : 0);
}

} // namespace

RegionDice::RegionDice(const Region& diced, std::uint64_t tileWidth_, std::uint64_t tileHeight_)
    : columns(0), rows(0), tileWidth(tileWidth_), tileHeight(tileHeight_), region(diced) {
    columns = CeilDivide(region.max.x - region.min.x, tileWidth);
    rows = CeilDivide(region.max.y - region.min.y, tileHeight);
}

RegionDiceIterator RegionDice::begin() const {
    // An empty grid starts at its end, so no tile is ever made from a zero count.
    return columns == 0 || rows == 0 ? end() : RegionDiceIterator(this, 0, 0);
}

RegionDiceIterator RegionDice::end() const {
    return RegionDiceIterator(this, 0, rows);
}

Region RegionDiceIterator::operator*() const {
    const Region& r = dice->region;
    const Region tile(r.min.x + column * dice->tileWidth, r.min.y + row * dice->tileHeight,
                      r.min.x + (column + 1) * dice->tileWidth,
                      r.min.y + (row + 1) * dice->tileHeight);
    return Intersect(tile, r);
}

} // namespace Pixel
} // namespace Vorel
