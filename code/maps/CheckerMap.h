#pragma once

#include "maps/MapHolder.h"

namespace Vorel {

namespace Interface::Maps {
class Checker;
}

// A two-by-two checkerboard over the unit square of the transformed coordinates, each square a
// colour or the map in its slot (0 for colour1, 1 for colour2), with an edge filtered over the
// lookup's footprint widened by the softness. colour1 shows where exactly one coordinate lies
// above 0.5.
class CheckerMap : public MultiMap<2> {
public:
    // A softness that is not finite is 0.
    CheckerMap(const Interface::Maps::Checker& map, const SceneNodeMap& nodes);

    Colour operator()(const ShadingContext& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

    // The fraction of [x - width / 2, x + width / 2] that lies in the upper halves of the unit
    // cells; 0.5 when the width is not finite.
    static float Coverage(float x, float width);

private:
    Colour colour1_;
    Colour colour2_;
    float softness_;
};

} // namespace Vorel
