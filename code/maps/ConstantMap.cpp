/*
 * Holds one fixed colour, which a replacement of the same kind swaps in after the shared
 * parameters are compared.
 */
#include "maps/ConstantMap.h"

#include "interface/Maps.h"

namespace Vorel {

ConstantMap::ConstantMap(const Interface::Maps::Constant& map, const SceneNodeMap&)
    : ColourMap2D(map), colour_(map.colour) {}

ConstantMap::ConstantMap(const Colour& colour) : colour_(colour) {}

SceneChangeInvalidation ConstantMap::ReplaceNodeWith(SceneNode* other) {
    ConstantMap* same = SameKind(*this, other);
    // The base may delete this map, so nothing may follow this call.
    if (!same)
        return ColourMap2D::ReplaceNodeWith(other);
    SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
    change += CompareAndSwap(colour_, same->colour_, FullRetrace);
    return ReportChange(change);
}

} // namespace Vorel
