#pragma once

#include "maps/MapHolder.h"

namespace Vorel {

namespace Interface::Maps {
class Mask;
}

// The map in slot 0 scaled by the mono channel of the mask in slot 1 (times the input's alpha),
// inverted on request. Its own coordinates are the defaults: the protocol map's are not used.
class MaskMap : public MultiMap<2> {
public:
    MaskMap(const Interface::Maps::Mask& map, const SceneNodeMap& nodes);

    Colour operator()(const ShadingContext& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

private:
    bool invert_;
};

} // namespace Vorel
