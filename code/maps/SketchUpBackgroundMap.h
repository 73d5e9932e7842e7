#pragma once

#include "maps/ColourMap2D.h"

#include <optional>

namespace Vorel {

namespace Interface::Maps {
class SketchUpBackground;
}

// The host's background: a plain colour, or a sky above the horizon and a ground below it, each
// fading towards a lighter tone at the horizon. The horizon's height in the image follows the
// active camera (its pitch, projection and eye height); lookups read v as the image height.
class SketchUpBackgroundMap : public ColourMap2D {
public:
    SketchUpBackgroundMap(const Interface::Maps::SketchUpBackground& map,
                          const SceneNodeMap& nodes);

    // Without an active camera, or with one that puts the horizon nowhere (a height that is not
    // finite), every lookup gives the background colour.
    Colour operator()(const ShadingContext& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

private:
    Colour backgroundColour_;
    std::optional<Colour> skyColour_;
    std::optional<Colour> groundColour_;
};

} // namespace Vorel
