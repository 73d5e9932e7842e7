/*
 * Converts 8-bit colours and compares corrections by type.
 */
#include "core/DefaultColourCorrection.h"

namespace Vorel {
namespace ColourCorrection {

Colour DefaultColourCorrection::BitmapInToLinearColour(const Colour8& c) const {
    return GetColourFromColour8(c);
}

// There are no fields to compare, so an object of this class or one derived from it is equal.
bool DefaultColourCorrection::operator==(const ColourCorrectionManager& other) const {
    return dynamic_cast<const DefaultColourCorrection*>(&other) != nullptr;
}

} // namespace ColourCorrection
} // namespace Vorel
