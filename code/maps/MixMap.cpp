#include "maps/MixMap.h"

#include "interface/Maps.h"

namespace Vorel {

namespace {

// Below the lower bound 0, from the upper bound on 1, so equal bounds never divide by zero.
// Between them x^2 / (3 - 2x), a quotient rather than the smoothstep product: kept so that
// scenes mix as they always have.
float Curve(float t, float lower, float upper) {
    if (lower > t)
        return 0.0f;
    if (t >= upper)
        return 1.0f;
    const float x = (t - lower) / (upper - lower);
    return x * x / (3.0f - 2.0f * x);
}

} // namespace

MixMap::MixMap(const Interface::Maps::Mix& map, const SceneNodeMap&)
    : MultiMap(map), mixAmount_(map.amount), curveLower_(map.curveLower),
      curveUpper_(map.curveUpper), useCurve_(map.useCurve), colour1_(map.colour1),
      colour2_(map.colour2) {}

Colour MixMap::operator()(const ShadingContext& context) const {
    const Colour a = SlotInUse(0) ? (*SlotMap(0))(context) : colour1_;
    const Colour b = SlotInUse(1) ? (*SlotMap(1))(context) : colour2_;
    float t = SlotInUse(2) ? MakeMonoChannel((*SlotMap(2))(context)) : mixAmount_;
    if (useCurve_)
        t = Curve(t, curveLower_, curveUpper_);
    const float s = 1.0f - t;
    return Colour(a.r * s + b.r * t, a.g * s + b.g * t, a.b * s + b.b * t, a.a * s + b.a * t);
}

SceneChangeInvalidation MixMap::ReplaceNodeWith(SceneNode* other) {
    MixMap* same = SameKind(*this, other);
    if (!same)
        return ColourMap2D::ReplaceNodeWith(other);
    SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
    change += CompareAndSwap(mixAmount_, same->mixAmount_, FullRetrace);
    change += CompareAndSwap(curveLower_, same->curveLower_, FullRetrace);
    change += CompareAndSwap(curveUpper_, same->curveUpper_, FullRetrace);
    change += CompareAndSwap(useCurve_, same->useCurve_, FullRetrace);
    change += CompareAndSwap(colour1_, same->colour1_, FullRetrace);
    change += CompareAndSwap(colour2_, same->colour2_, FullRetrace);
    return ReportChange(change);
}

} // namespace Vorel
