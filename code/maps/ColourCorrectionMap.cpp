/*
 * Turns the protocol map's flat array of corrections into scaled members, then runs one colour,
 * from the slot's map or the fixed one, through Correct at each lookup. Correct works in a set
 * order: channels are picked first, hue, saturation and tint follow in HSL, one of the two
 * lightness models runs in RGB, and the clamp comes last, so values in between may leave [0, 1].
 * Lookups only read the members; ReplaceNodeWith rewrites them by swapping with a map of the same
 * kind.
 */
#include "maps/ColourCorrectionMap.h"

#include "core/ColourHSL.h"
#include "interface/Maps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vorel {

namespace {

// The protocol object holds every four-byte value of the correction block as a float; the
// channel codes and the exposure mode travel as 32-bit integers in those bytes.
std::int32_t IntegerBits(float value) {
    // The bits must be copied, not cast: the integer 1 arrives as a float of about 1.4e-45, which
    // a cast would turn into 0.
    std::int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The column order is exposure, gamma, range, offset, and only the exposure is scaled: {150, 2, 1,
// 0} becomes 1.5, 2, 1, 0.
ExposureParam Exposure(const float (&column)[4]) {
    return {column[0] / 100.0f, column[1], column[2], column[3]};
}

float ModifyChannel(std::int32_t code, const Colour& c) {
    switch (code) {
    case 0:
        return c.r;
    case 1:
        return c.g;
    case 2:
        return c.b;
    case 3:
        return c.a;
    case 4:
        return 1.0f - c.r;
    case 5:
        return 1.0f - c.g;
    case 6:
        return 1.0f - c.b;
    case 7:
        return 1.0f - c.a;
    case 8:
        return (c.r + c.g + c.b) / 3.0f;
    case 9:
        return 1.0f;
    // An unknown code gives 0, so in the alpha position it makes the result fully transparent.
    default:
        return 0.0f;
    }
}

float ClampUnit(float x) {
    // std::clamp hands NaN back unchanged, because both of its comparisons fail, so NaN needs this
    // test of its own.
    if (std::isnan(x))
        return 1.0f;
    return std::clamp(x, 0.0f, 1.0f);
}

} // namespace

bool operator==(const ExposureParam& a, const ExposureParam& b) {
    return a.exposure == b.exposure && a.gamma == b.gamma && a.range == b.range &&
           a.offset == b.offset;
}

ColourCorrectionMap::ColourCorrectionMap(const Interface::Maps::ColourCorrectionMap& map,
                                         const SceneNodeMap&)
    : MultiMap(map),
      colour_(map.corrections[0], map.corrections[1], map.corrections[2], map.corrections[3]),
      redChannel_(IntegerBits(map.corrections[4])), greenChannel_(IntegerBits(map.corrections[5])),
      blueChannel_(IntegerBits(map.corrections[6])), alphaChannel_(IntegerBits(map.corrections[7])),
      hueShift_(map.corrections[8] / 360.0f), saturation_(map.corrections[9] / 100.0f),
      tint_(map.corrections[10], map.corrections[11], map.corrections[12], map.corrections[13]),
      tintAmount_(map.corrections[14] / 100.0f), lightnessMode_(std::int32_t(map.curveMode)),
      brightness_(map.linearValue1 / 100.0f), contrast_(map.linearValue2 / 100.0f),
      exposureMode_(IntegerBits(map.curveValue)), allChannels_(Exposure(map.curveTable[0])),
      exposureBase_(map.curveFinal) {
    // A channel whose flag is off keeps an empty optional, and AdvancedLightnessModel then gives
    // it the shared curve alone.
    if (map.curveChannel1)
        red_ = Exposure(map.curveTable[1]);
    if (map.curveChannel2)
        green_ = Exposure(map.curveTable[2]);
    if (map.curveChannel3)
        blue_ = Exposure(map.curveTable[3]);
}

Colour ColourCorrectionMap::operator()(const ShadingContext& context) const {
    return Correct(SlotMap(0) ? (*SlotMap(0))(context) : colour_);
}

Colour ColourCorrectionMap::Correct(const Colour& x) const {
    const Colour c(ModifyChannel(redChannel_, x), ModifyChannel(greenChannel_, x),
                   ModifyChannel(blueChannel_, x), ModifyChannel(alphaChannel_, x));
    ColourHSL hsl(c);
    // Hue counts in turns, so a shift of 90 degrees adds 0.25, and 0.9 wraps from 1.15 to 0.15.
    // One step each way is enough only while the shift stays within a full turn.
    hsl.hue += hueShift_;
    if (hsl.hue >= 1.0f)
        hsl.hue -= 1.0f;
    if (hsl.hue < 0.0f)
        hsl.hue += 1.0f;
    hsl.saturation = std::clamp(hsl.saturation + saturation_, 0.0f, 1.0f);
    const float tintHue = ColourHSL(tint_).hue;
    // Only the tint's hue is used, not its saturation or lightness: hue 0.2 with a tint hue of 0.6
    // and an amount of 0.5 becomes 0.4.
    hsl.hue += (tintHue - hsl.hue) * tintAmount_;
    Colour rgb(hsl);
    rgb = lightnessMode_ == 0 ? StandardLightnessModel(rgb) : AdvancedLightnessModel(rgb);
    // Alpha comes from the rearranged colour c, so neither the trip through HSL nor the lightness
    // model can alter it.
    return Colour(ClampUnit(rgb.r), ClampUnit(rgb.g), ClampUnit(rgb.b), ClampUnit(c.a));
}

Colour ColourCorrectionMap::StandardLightnessModel(const Colour& c) const {
    const auto adjust = [this](float x) {
        // Contrast stretches about 0.5: with contrast 1 and brightness 0.1, 0.75 becomes 0.25 * 2
        // + 0.5 + 0.1 = 1.1, which Correct later clamps to 1.
        return (x - 0.5f) * (contrast_ + 1.0f) + 0.5f + brightness_;
    };
    return Colour(adjust(c.r), adjust(c.g), adjust(c.b), c.a);
}

Colour ColourCorrectionMap::AdvancedLightnessModel(const Colour& c) const {
    Colour out(Curve(allChannels_, c.r), Curve(allChannels_, c.g), Curve(allChannels_, c.b), c.a);
    // A channel's own curve takes the output of the shared curve as its input, so the order of the
    // two matters.
    if (red_)
        out.r = Curve(*red_, out.r);
    if (green_)
        out.g = Curve(*green_, out.g);
    if (blue_)
        out.b = Curve(*blue_, out.b);
    return out;
}

float ColourCorrectionMap::Curve(const ExposureParam& p, float x) const {
    // In mode 1 an exposure of 1 gives gain 2; x = 0.25 with range 1, gamma 2 and offset 0 then
    // yields the square root of 0.5, about 0.71. An unknown mode returns 0 without adding the
    // offset.
    double gain;
    switch (exposureMode_) {
    case 0:
        gain = p.exposure;
        break;
    case 1:
        gain = std::pow(2.0, double(p.exposure));
        break;
    case 2:
        gain = std::pow(double(exposureBase_), double(p.exposure));
        break;
    default:
        return 0.0f;
    }
    const double range = p.range;
    return float(p.offset + range * std::pow(gain * x / range, 1.0 / p.gamma));
}

SceneChangeInvalidation ColourCorrectionMap::ReplaceNodeWith(SceneNode* other) {
    ColourCorrectionMap* same = SameKind(*this, other);
    // The base may delete this map when other is null or of another kind, so no member may be
    // touched after that call.
    if (!same)
        return ColourMap2D::ReplaceNodeWith(other);
    // The shared parameters go first and ReportChange last, so the users are asked once, when
    // every field already has its new value.
    SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
    change += CompareAndSwap(colour_, same->colour_, FullRetrace);
    change += CompareAndSwap(redChannel_, same->redChannel_, FullRetrace);
    change += CompareAndSwap(greenChannel_, same->greenChannel_, FullRetrace);
    change += CompareAndSwap(blueChannel_, same->blueChannel_, FullRetrace);
    change += CompareAndSwap(alphaChannel_, same->alphaChannel_, FullRetrace);
    change += CompareAndSwap(hueShift_, same->hueShift_, FullRetrace);
    change += CompareAndSwap(saturation_, same->saturation_, FullRetrace);
    change += CompareAndSwap(tint_, same->tint_, FullRetrace);
    change += CompareAndSwap(tintAmount_, same->tintAmount_, FullRetrace);
    change += CompareAndSwap(lightnessMode_, same->lightnessMode_, FullRetrace);
    change += CompareAndSwap(brightness_, same->brightness_, FullRetrace);
    change += CompareAndSwap(contrast_, same->contrast_, FullRetrace);
    change += CompareAndSwap(exposureMode_, same->exposureMode_, FullRetrace);
    change += CompareAndSwap(allChannels_, same->allChannels_, FullRetrace);
    change += CompareAndSwap(red_, same->red_, FullRetrace);
    change += CompareAndSwap(green_, same->green_, FullRetrace);
    change += CompareAndSwap(blue_, same->blue_, FullRetrace);
    change += CompareAndSwap(exposureBase_, same->exposureBase_, FullRetrace);
    return ReportChange(change);
}

} // namespace Vorel
