#pragma once

#include "interface/Maps.h"
#include "maps/MapHolder.h"

namespace Vorel {

// gain * max(0, base) ^ (input * exponent) per colour channel, over the map in slot 0 or over
// white with alpha 0 when the slot is empty.
class ExponentialMap : public MultiMap<1> {
public:
    ExponentialMap(const Interface::Maps::Exponential& map, const SceneNodeMap& nodes);

    Colour operator()(const ShadingContext& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

private:
    Interface::Maps::Exponential parameters_;
};

} // namespace Vorel
