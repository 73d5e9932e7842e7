#pragma once

#include "maps/MapHolder.h"

#include <array>
#include <cstdint>

namespace Vorel {

namespace Interface::Maps {
class Marble;
class PerlinMarble;
class Swirl;
class Tile;
} // namespace Interface::Maps

// The host's marble, Perlin-marble, swirl and tile patterns. They are received, held, slotted
// and replaced like every map, keep the pattern values they arrive with, and show their first
// colour everywhere: the renderer draws none of the patterns. Only that colour (and, for the
// Perlin marble, the coordinate block) takes part in a replacement.
class PatternMap : public MultiMap<2> {
public:
    Colour operator()(const ShadingContext&) const override { return first_; }

    const Colour& GetFirstColour() const { return first_; }
    const Colour& GetSecondColour() const { return second_; }

protected:
    PatternMap(const Colour& first, const Colour& second) : first_(first), second_(second) {}
    PatternMap(const Interface::Map& map, const Colour& first, const Colour& second)
        : MultiMap(map), first_(first), second_(second) {}

    template <class Kind> SceneChangeInvalidation ReplaceFirstColour(Kind& self, SceneNode* other) {
        Kind* same = SameKind(self, other);
        if (!same)
            return ColourMap2D::ReplaceNodeWith(other);
        SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
        change += CompareAndSwap(first_, same->first_, FullRetrace);
        return ReportChange(change);
    }

    Colour first_;
    Colour second_;
};

// Default coordinates: the protocol's coordinate block is not used.
class MarbleMap : public PatternMap {
public:
    MarbleMap(const Interface::Maps::Marble& map, const SceneNodeMap& nodes);
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

private:
    std::array<float, 2> values_;
};

// Keeps the first two of its four values.
class PerlinMarbleMap : public PatternMap {
public:
    PerlinMarbleMap(const Interface::Maps::PerlinMarble& map, const SceneNodeMap& nodes);
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

private:
    std::array<float, 2> values_;
};

// The first colour is the protocol's colour2: the swirl shows it everywhere. Default
// coordinates.
class SwirlMap : public PatternMap {
public:
    SwirlMap(const Interface::Maps::Swirl& map, const SceneNodeMap& nodes);
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

private:
    std::array<float, 8> values_;
    std::uint32_t integerValue_;
    float finalValue_;
};

// Default coordinates; the flags, values and counts are kept as they arrive.
class TileMap : public PatternMap {
public:
    TileMap(const Interface::Maps::Tile& map, const SceneNodeMap& nodes);
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

private:
    std::array<bool, 2> patternFlags_;
    std::array<float, 11> patternValues_;
    std::uint32_t tileCountA_;
    std::uint32_t tileCountB_;
    float tileValue1_;
    float tileValue2_;
    std::array<bool, 2> tileFlags_;
};

} // namespace Vorel
