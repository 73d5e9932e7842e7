#pragma once

#include "maps/MapHolder.h"

#include <cstdint>

namespace Vorel {

namespace Interface::Maps {
class RgbMultiply;
}

// The product of the maps in slots 0 and 1, channel by channel; a slot without a map, or at
// amount 0, gives opaque black. Alpha from the first (mode 0 and unknown modes), the second
// (1) or both multiplied (2).
class RgbMultiplyMap : public MultiMap<2> {
public:
    RgbMultiplyMap(const Interface::Maps::RgbMultiply& map, const SceneNodeMap& nodes);

    Colour operator()(const ShadingContext& context) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

private:
    std::int32_t alphaMode_;
};

} // namespace Vorel
