/*
 * Shades a two-colour checker, filtered over the lookup's footprint. Each lookup turns u and v
 * separately into the share of their footprint in a cell's upper half, then joins both shares into
 * one blend weight between two colours or sub-maps.
 */
#include "maps/CheckerMap.h"

#include "interface/Maps.h"

#include <algorithm>
#include <cmath>

namespace Vorel {

namespace {

// The integral from 0 to y of the indicator of the upper cell halves.
float UpperHalfIntegral(float y) {
    // Whole cells below y add one half each, the current one only what lies past its midpoint: y =
    // 2.75 gives 1 + 0.25 = 1.25.
    const float cell = std::floor(y);
    return cell / 2.0f + std::max(0.0f, y - cell - 0.5f);
}

} // namespace

CheckerMap::CheckerMap(const Interface::Maps::Checker& map, const SceneNodeMap&)
    : MultiMap(map), colour1_(map.colour1), colour2_(map.colour2),
      softness_(std::isfinite(map.softness) ? map.softness : 0.0f) {}

float CheckerMap::Coverage(float x, float width) {
    // An infinite footprint covers both halves alike; as written it would give inf - inf.
    if (!std::isfinite(width))
        return 0.5f;
    const float h = width / 2.0f;
    const bool touchesNoEdge = x > h && x + h < 1.0f && std::abs(x - 0.5f) > h;
    // Zero width must leave here, as the division below would be 0 / 0.
    if (width == 0.0f || touchesNoEdge)
        return x > 0.5f ? 1.0f : 0.0f;
    return (UpperHalfIntegral(x + h) - UpperHalfIntegral(x - h)) / width;
}

Colour CheckerMap::operator()(const ShadingContext& context) const {
    UVWParameter p = GetUVWParameter(context);
    if (!TransformCoordinates(p, true))
        return Colour(0, 0, 0, 0);
    const float tu = Coverage(p.uvw.u, p.widthU + softness_);
    const float tv = Coverage(p.uvw.v, p.widthV + softness_);
    // The second colour's weight, high where u and v lie in like halves: tu = 0.75 and tv = 1 give
    // 0.75 + 0 = 0.75.
    const float k = tu * tv + (1.0f - tu) * (1.0f - tv);
    // Sub-maps count whatever their amount.
    const Colour a = SlotMap(0) ? (*SlotMap(0))(context) : colour1_;
    if (k == 0.0f)
        return a;
    const Colour b = SlotMap(1) ? (*SlotMap(1))(context) : colour2_;
    if (k == 1.0f)
        return b;
    const float s = 1.0f - k;
    return Colour(a.r * s + b.r * k, a.g * s + b.g * k, a.b * s + b.b * k, b.a);
}

SceneChangeInvalidation CheckerMap::ReplaceNodeWith(SceneNode* other) {
    CheckerMap* same = SameKind(*this, other);
    // A node of another kind has no checker settings to compare, so the base class alone handles
    // it.
    if (!same)
        return ColourMap2D::ReplaceNodeWith(other);
    SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
    change += CompareAndSwap(colour1_, same->colour1_, FullRetrace);
    change += CompareAndSwap(colour2_, same->colour2_, FullRetrace);
    change += CompareAndSwap(softness_, same->softness_, FullRetrace);
    return ReportChange(change);
}

} // namespace Vorel
