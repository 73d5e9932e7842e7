#include "core/RegionDice.h"

namespace Vorel {
namespace Pixel {

RegionDiceIterator RegionDice::begin() const {
    // An empty grid starts at its end, so no tile is ever made from a zero count.
    return columns == 0 || rows == 0 ? end() : RegionDiceIterator(0, 0, this);
}

RegionDiceIterator RegionDice::end() const {
    return RegionDiceIterator(0, rows, this);
}

Region RegionDiceIterator::operator*() const {
    const Region& r = dice->area;
    const Region tile(r.min.x + column * dice->tileWidth, r.min.y + row * dice->tileHeight,
                      r.min.x + (column + 1) * dice->tileWidth,
                      r.min.y + (row + 1) * dice->tileHeight);
    return Intersect(tile, r);
}

} // namespace Pixel
} // namespace Vorel
