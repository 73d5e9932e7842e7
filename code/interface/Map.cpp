/*
 * Compares two sets of mapping coordinates field by field, exactly and without a tolerance.
 */
#include "interface/Map.h"

namespace Vorel::Interface {

// A field added to CoordinateParams must be added here too, or sets that differ only in it will
// compare equal. Values that differ by a rounding error count as different.
bool operator==(const CoordinateParams& a, const CoordinateParams& b) {
    return a.mappingValue1 == b.mappingValue1 && a.mappingValue2 == b.mappingValue2 &&
           a.environmentMapping == b.environmentMapping && a.uvwSource == b.uvwSource &&
           a.mapChannel == b.mapChannel && a.checkRearProjection == b.checkRearProjection &&
           a.rotateAboutOrigin == b.rotateAboutOrigin && a.offsetU == b.offsetU &&
           a.offsetV == b.offsetV && a.offsetW == b.offsetW && a.scaleU == b.scaleU &&
           a.scaleV == b.scaleV && a.scaleW == b.scaleW && a.rotationU == b.rotationU &&
           a.rotationV == b.rotationV && a.rotationW == b.rotationW && a.mirrorU == b.mirrorU &&
           a.mirrorV == b.mirrorV && a.tileU == b.tileU && a.tileV == b.tileV && a.blur == b.blur &&
           a.blurOffset == b.blurOffset && a.uvwPlane == b.uvwPlane;
}

bool operator!=(const CoordinateParams& a, const CoordinateParams& b) {
    // Derived from the equality above, so the two cannot disagree.
    return !(a == b);
}

} // namespace Vorel::Interface
