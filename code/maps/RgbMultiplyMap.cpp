/*
 * Multiplies two slot maps into one colour, with the alpha source chosen by a mode that a
 * replacement compares as well.
 */
#include "maps/RgbMultiplyMap.h"

#include "interface/Maps.h"

namespace Vorel {

RgbMultiplyMap::RgbMultiplyMap(const Interface::Maps::RgbMultiply& map, const SceneNodeMap&)
    : MultiMap(map), alphaMode_(std::int32_t(map.alphaMode)) {}

Colour RgbMultiplyMap::operator()(const ShadingContext& context) const {
    const Colour c1 = SlotInUse(0) ? (*SlotMap(0))(context) : Colour(0, 0, 0, 1);
    const Colour c2 = SlotInUse(1) ? (*SlotMap(1))(context) : Colour(0, 0, 0, 1);
    const float alpha = alphaMode_ == 1 ? c2.a : alphaMode_ == 2 ? c1.a * c2.a : c1.a;
    return Colour(c1.r * c2.r, c1.g * c2.g, c1.b * c2.b, alpha);
}

SceneChangeInvalidation RgbMultiplyMap::ReplaceNodeWith(SceneNode* other) {
    RgbMultiplyMap* same = SameKind(*this, other);
    if (!same)
        return ColourMap2D::ReplaceNodeWith(other);
    SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
    change += CompareAndSwap(alphaMode_, same->alphaMode_, FullRetrace);
    return ReportChange(change);
}

} // namespace Vorel
