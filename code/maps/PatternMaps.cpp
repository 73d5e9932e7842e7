/*
 * Builds the marble, Perlin marble, swirl and tile maps from their interface blocks and replaces
 * them. The constructors differ in what reaches the base: either the two colours alone, with the
 * ID then set by hand, or the whole block. Each ReplaceNodeWith passes its own concrete type to
 * the shared template, which is how only a node of the same kind has its first colour compared.
 */
#include "maps/PatternMaps.h"

#include "interface/Maps.h"

namespace Vorel {

MarbleMap::MarbleMap(const Interface::Maps::Marble& map, const SceneNodeMap&)
    : PatternMap(map.colour1, map.colour2), values_(map.values) {
    SetID(map.id);
}

SceneChangeInvalidation MarbleMap::ReplaceNodeWith(SceneNode* other) {
    return ReplaceFirstColour(*this, other);
}

// The base receives the block itself here, so this constructor makes no SetID call of its own.
PerlinMarbleMap::PerlinMarbleMap(const Interface::Maps::PerlinMarble& map, const SceneNodeMap&)
    : PatternMap(map, map.colour1, map.colour2), values_{map.values[0], map.values[1]} {}

SceneChangeInvalidation PerlinMarbleMap::ReplaceNodeWith(SceneNode* other) {
    return ReplaceFirstColour(*this, other);
}

// The colours go in swapped, which makes colour2 the one that lookups return and replacements
// compare.
SwirlMap::SwirlMap(const Interface::Maps::Swirl& map, const SceneNodeMap&)
    : PatternMap(map.colour2, map.colour1), values_(map.values), integerValue_(map.integerValue),
      finalValue_(map.finalValue) {
    SetID(map.id);
}

SceneChangeInvalidation SwirlMap::ReplaceNodeWith(SceneNode* other) {
    return ReplaceFirstColour(*this, other);
}

TileMap::TileMap(const Interface::Maps::Tile& map, const SceneNodeMap&)
    : PatternMap(map.colour1, map.colour2), patternFlags_{map.patternFlag1, map.patternFlag2},
      patternValues_(map.patternValues), tileCountA_(map.tileCountA), tileCountB_(map.tileCountB),
      tileValue1_(map.tileValue1),
      tileValue2_(map.tileValue2), tileFlags_{map.tileFlag1, map.tileFlag2} {
    SetID(map.id);
}

SceneChangeInvalidation TileMap::ReplaceNodeWith(SceneNode* other) {
    return ReplaceFirstColour(*this, other);
}

} // namespace Vorel
