#pragma once

#include "maps/MapHolder.h"

namespace Vorel {

namespace Interface::Maps {
class Mix;
}

// A blend of two colours or of the maps in slots 0 and 1, by a fixed amount or by the mono
// channel of the map in slot 2, optionally through a curve.
class MixMap : public MultiMap<3> {
public:
    MixMap(const Interface::Maps::Mix& map, const SceneNodeMap& nodes);

    Colour operator()(const ShadingContext& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

private:
    float mixAmount_;
    float curveLower_;
    float curveUpper_;
    bool useCurve_;
    Colour colour1_;
    Colour colour2_;
};

} // namespace Vorel
