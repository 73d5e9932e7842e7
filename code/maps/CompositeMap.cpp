/*
 * Composites a stack of map layers into one premultiplied colour. The lookup walks the layers
 * upwards with a running result that is kept straight, not premultiplied; each layer is divided by
 * its alpha, weighted by opacity and mask, mixed with the result below by Blend, and merged by
 * coverage. Alpha is multiplied in only at the end. Modes and opacities are two lists indexed by
 * layer, while the maps sit in pairs of slots, so all three must keep the same layer order.
 */
#include "maps/CompositeMap.h"

#include "core/ColourHSV.h"
#include "interface/Maps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Vorel {

namespace {

// Each layer takes two slots, its map and its mask, so this must stay half of the 32 slots of the
// base class.
constexpr unsigned LayerCount = 16;

float Clamp01(float x) {
    return std::clamp(x, 0.0f, 1.0f);
}

float BlendChannel(CompositeBlendMode mode, float b, float s) {
    switch (mode) {
    case CompositeBlendMode::Normal:
        return s;
    case CompositeBlendMode::Average:
        return (b + s) / 2.0f;
    case CompositeBlendMode::Add:
        return b + s;
    case CompositeBlendMode::Subtract:
        return b - s;
    case CompositeBlendMode::Darken:
        return b > s ? s : b;
    case CompositeBlendMode::Multiply:
        return b * s;
    case CompositeBlendMode::ColourBurn:
        // A black layer channel would divide by zero, so it burns straight to 0. Otherwise b = 0.8
        // and s = 0.5 give 1 - 0.2 / 0.5 = 0.6.
        return s == 0.0f ? 0.0f : std::max(0.0f, 1.0f - (1.0f - b) / s);
    case CompositeBlendMode::LinearBurn:
        return std::max(0.0f, b + s - 1.0f);
    case CompositeBlendMode::Lighten:
        return s > b ? s : b;
    case CompositeBlendMode::Screen:
        return b + s - b * s;
    case CompositeBlendMode::ColourDodge: {
        // std::min would pass 0 / 0 on as 1.
        const float dodged = b / (1.0f - s);
        return std::isnan(dodged) ? 0.0f : std::min(1.0f, dodged);
    }
    case CompositeBlendMode::LinearDodge:
        return std::min(1.0f, b + s);
    case CompositeBlendMode::DoubleMultiply:
        return std::min(1.0f, 2.0f * s * b);
    case CompositeBlendMode::Brighten:
        return std::min(1.0f, b * s + b);
    case CompositeBlendMode::Overlay:
        // The same formula as HardLight, but the channel below chooses the branch instead of the
        // layer's.
        return Clamp01(b < 0.5f ? 2.0f * s * b : 1.0f - 2.0f * (1.0f - s) * (1.0f - b));
    case CompositeBlendMode::SoftLight:
        // Both branches meet at s = 0.5, where b is unchanged. A negative b makes the square root
        // NaN, which Blend turns into 0.
        return Clamp01(s < 0.5f ? b * (2.0f * s * (1.0f - b) + b)
                                : b + (2.0f * s - 1.0f) * (std::sqrt(b) - b));
    case CompositeBlendMode::HardLight:
        return Clamp01(s < 0.5f ? 2.0f * s * b : 1.0f - 2.0f * (1.0f - s) * (1.0f - b));
    case CompositeBlendMode::PinLight:
        // The layer shows only where it is light and lighter than b, or dark and darker: 0.7
        // replaces 0.4 but not 0.9.
        if (s > 0.5f && s > b)
            return s;
        if (s < 0.5f && b > s)
            return s;
        return b;
    case CompositeBlendMode::HardMix:
        return b + s > 1.0f ? 1.0f : 0.0f;
    case CompositeBlendMode::Difference:
        return std::abs(s - b);
    case CompositeBlendMode::Exclusion:
        return s + b - 2.0f * s * b;
    case CompositeBlendMode::Power:
        // The layer is the base and the channel below the exponent. Limiting the base to [0,
        // FLT_MAX] rules out roots of negative numbers, and this order of arguments turns a NaN
        // into 0.
        return std::pow(std::max(0.0f, std::min(s, FLT_MAX)), b);
    default:
        return 0.0f;
    }
}

Colour BlendHSV(CompositeBlendMode mode, const Colour& b, const Colour& s) {
    const ColourHSV hb(b);
    const ColourHSV hs(s);
    switch (mode) {
    case CompositeBlendMode::Hue:
        return Colour(ColourHSV(hs.hue, hb.saturation, hb.value));
    case CompositeBlendMode::Saturation:
        return Colour(ColourHSV(hb.hue, hs.saturation, hb.value));
    case CompositeBlendMode::HueAndSaturation:
        return Colour(ColourHSV(hs.hue, hs.saturation, hb.value));
    // Blend sends only the four HSV modes here, so this branch is Value.
    default:
        return Colour(ColourHSV(hb.hue, hb.saturation, hs.value));
    }
}

// ColourDodge at b = 0, s = 1 is 0 / 0 and Power of 0 to a negative power is infinite: such a
// channel would carry NaN into every layer above.
float Finite(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

std::vector<float> UsableOpacities(std::vector<float> opacities) {
    // Opacity 0 leaves the layer out, exactly as skipping it.
    for (float& opacity : opacities)
        if (!std::isfinite(opacity))
            opacity = 0.0f;
    return opacities;
}

} // namespace

CompositeMap::CompositeMap(const Interface::Maps::Composite& map, const SceneNodeMap&)
    : MultiMap(map), blendModes_(map.layerModes), opacities_(UsableOpacities(map.layerOpacities)) {}

Colour CompositeMap::Blend(std::int32_t mode, const Colour& b, const Colour& s) {
    const auto m = CompositeBlendMode(mode);
    Colour result;
    // Relies on Hue to Value being neighbours in the enum; Power comes after them and is blended
    // by channel.
    if (m >= CompositeBlendMode::Hue && m <= CompositeBlendMode::Value)
        result = BlendHSV(m, b, s);
    else
        result = Colour(BlendChannel(m, b.r, s.r), BlendChannel(m, b.g, s.g),
                        BlendChannel(m, b.b, s.b), 1.0f);
    return Colour(Finite(result.r), Finite(result.g), Finite(result.b), 1.0f);
}

Colour CompositeMap::operator()(const ShadingContext& context) const {
    Colour r(0, 0, 0, 0);
    // The lists may differ in length, so only layers present in both are read.
    const std::size_t described = std::min(blendModes_.size(), opacities_.size());
    for (unsigned i = 0; i < LayerCount && i < described; ++i) {
        if (!SlotInUse(2 * i) || opacities_[i] == 0.0f)
            continue;
        Colour s = (*SlotMap(2 * i))(context);
        // Skipped because the next step divides by this alpha.
        if (s.a == 0.0f)
            continue;
        s /= s.a;
        const float mask =
            SlotInUse(2 * i + 1) ? MakeMonoChannel((*SlotMap(2 * i + 1))(context)) : 1.0f;
        const float as = opacities_[i] / 100.0f * mask * s.a;
        // Over a fully transparent result wB and wR are 0, so the first visible layer shows its
        // own colour whatever its mode.
        const Colour B = Blend(blendModes_[i], r, s);
        const float ab = r.a;
        const float ao = as + (1.0f - as) * ab;
        if (ao == 0.0f)
            continue;
        // The weights cover layer alone, both, and result alone, and add up to ao: with as = ab =
        // 0.5 each is 0.25 and ao is 0.75, so dividing by ao keeps the colour straight.
        const float wS = (1.0f - ab) * as;
        const float wB = as * ab;
        const float wR = (1.0f - as) * ab;
        r = Colour((s.r * wS + B.r * wB + r.r * wR) / ao, (s.g * wS + B.g * wB + r.g * wR) / ao,
                   (s.b * wS + B.b * wB + r.b * wR) / ao, ao);
    }
    return Colour(r.r * r.a, r.g * r.a, r.b * r.a, r.a);
}

SceneChangeInvalidation CompositeMap::ReplaceNodeWith(SceneNode* other) {
    CompositeMap* same = SameKind(*this, other);
    // The base may delete this map here, so its answer is returned without touching a member.
    if (!same)
        return ColourMap2D::ReplaceNodeWith(other);
    SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
    change += CompareAndSwap(blendModes_, same->blendModes_, FullRetrace);
    change += CompareAndSwap(opacities_, same->opacities_, FullRetrace);
    return ReportChange(change);
}

} // namespace Vorel
