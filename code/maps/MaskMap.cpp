/*
 * Multiplies a colour, alpha included, by a mask factor; with slot 0 not in use the colour is
 * opaque black, so only alpha can vary.
 */
#include "maps/MaskMap.h"

#include "interface/Maps.h"

namespace Vorel {

MaskMap::MaskMap(const Interface::Maps::Mask& map, const SceneNodeMap&) : invert_(map.invertMask) {
    SetID(map.id);
}

Colour MaskMap::operator()(const ShadingContext& context) const {
    const Colour c = SlotInUse(0) ? (*SlotMap(0))(context) : Colour(0, 0, 0, 1);
    float m = SlotInUse(1) ? MakeMonoChannel((*SlotMap(1))(context)) * c.a : 1.0f;
    // With no mask in use m is 1, so inverting gives 0 and the result is black with alpha 0.
    if (invert_)
        m = 1.0f - m;
    return Colour(c.r * m, c.g * m, c.b * m, c.a * m);
}

SceneChangeInvalidation MaskMap::ReplaceNodeWith(SceneNode* other) {
    MaskMap* same = SameKind(*this, other);
    if (!same)
        return ColourMap2D::ReplaceNodeWith(other);
    SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
    change += CompareAndSwap(invert_, same->invert_, FullRetrace);
    return ReportChange(change);
}

} // namespace Vorel
