#include "core/ElementColours.h"

namespace Vorel {

namespace {

// A tie keeps the first value (visible only with signed zeros and NaN).
float Larger(float mine, float theirs) {
    return mine >= theirs ? mine : theirs;
}

} // namespace

Colour ElementColours::Max(Element e, const ElementColours& other) const {
    if (const Colour* full = FullColour(e)) {
        const Colour& theirs = *other.FullColour(e);
        return Colour(Larger(full->r, theirs.r), Larger(full->g, theirs.g),
                      Larger(full->b, theirs.b), Larger(full->a, theirs.a));
    }
    if (IsAlphaElement(e)) {
        const float m = Larger(colourA_.a, other.colourA_.a);
        return Colour(m, m, m, m);
    }
    if (const unsigned i = Element2ColourRGBElement(e); i < 9)
        return Vorel::Max(rgb_[i], other.rgb_[i]);
    if (const unsigned j = Element2FloatElement(e); j < 4) {
        const float m = Larger(grey_[j].GetValue(), other.grey_[j].GetValue());
        return Colour(m, m, m, 1.0f);
    }
    return Colour();
}

ElementColours Max(const ElementColours& a, const ElementColours& b) {
    // Element 3 comes between 0 and 15, so colour A ends with the larger A alpha and colour B
    // with the larger B alpha.
    ElementColours result;
    for (unsigned e = 0; e < ElementCount; ++e)
        result.SetElement(Element(e), a.Max(Element(e), b));
    return result;
}

} // namespace Vorel
