#pragma once

#include "maps/ColourMap2D.h"

namespace Vorel {

namespace Interface::Maps {
class Constant;
}

// One colour wherever it is looked up.
class ConstantMap : public ColourMap2D {
public:
    ConstantMap(const Interface::Maps::Constant& map, const SceneNodeMap& nodes);
    // Default coordinates: the sky's environment override and the light cuts' black background.
    explicit ConstantMap(const Colour& colour);

    Colour operator()(const ShadingContext&) const override { return colour_; }
    Colour operator()(const UVWParameter&) const { return colour_; }
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

private:
    Colour colour_;
};

} // namespace Vorel
