/*
 * Applies the modifier curves to colours and compares tables through their base class. Convert
 * looks each channel up in its curve with GetValueLerp and copies alpha. Equality first checks the
 * other table's kind, then its curve entries.
 */
#include "core/ColourConversionTable.h"

namespace Vorel {
namespace ColourCorrection {

namespace {

// Element by element with ==, so a NaN entry never compares equal.
bool SameEntries(const CurveTable& a, const CurveTable& b) {
    return a.GetTable() == b.GetTable();
}

} // namespace

bool DefaultColourConversionTable::operator==(const ColourConversionTable& other) const {
    // Without curves the kind alone decides. The cast takes a pointer, so another kind yields null
    // instead of throwing std::bad_cast.
    return dynamic_cast<const DefaultColourConversionTable*>(&other) != nullptr;
}

Colour ColourConversionTableMono::Convert(const Colour& c) const {
    return Colour(curve_.GetValueLerp(c.r), curve_.GetValueLerp(c.g), curve_.GetValueLerp(c.b),
                  c.a);
}

bool ColourConversionTableMono::operator==(const ColourConversionTable& other) const {
    const auto* mono = dynamic_cast<const ColourConversionTableMono*>(&other);
    return mono != nullptr && SameEntries(curve_, mono->curve_);
}

Colour ColourConversionTableRGB::Convert(const Colour& c) const {
    return Colour(red_.GetValueLerp(c.r), green_.GetValueLerp(c.g), blue_.GetValueLerp(c.b), c.a);
}

bool ColourConversionTableRGB::operator==(const ColourConversionTable& other) const {
    const auto* rgb = dynamic_cast<const ColourConversionTableRGB*>(&other);
    // The null test must come first, since the comparisons after it read through rgb.
    return rgb != nullptr && SameEntries(red_, rgb->red_) && SameEntries(green_, rgb->green_) &&
           SameEntries(blue_, rgb->blue_);
}

} // namespace ColourCorrection
} // namespace Vorel
