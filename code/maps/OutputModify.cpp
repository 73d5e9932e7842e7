/*
 * Turns the colour or scalar of a lookup into its final output value. Construction picks one
 * conversion table and copies the modifier's numbers; both Apply overloads then send their input
 * through that table and through the same run of level, offset, amount, inversion and clamp. Each
 * step works on the result of the one before, so changing their order changes the output.
 */
#include "maps/OutputModify.h"

#include "interface/TextureBlocks.h"

namespace Vorel {

namespace {

// NaN becomes 1, as the host's clamp always made it.
float ClampUnit(float x) {
    if (x < 0.0f)
        return 0.0f;
    return x <= 1.0f ? x : 1.0f;
}

std::unique_ptr<ColourCorrection::ColourConversionTable> TableFor(const OutputModifier& m) {
    using namespace ColourCorrection;
    // perChannelCurve counts only together with useCurve; without useCurve the default table is
    // chosen whatever the curves hold.
    if (m.useCurve && m.perChannelCurve)
        return std::make_unique<ColourConversionTableRGB>(CurveTable(m.curveR), CurveTable(m.curveG),
                                                          CurveTable(m.curveB));
    if (m.useCurve)
        return std::make_unique<ColourConversionTableMono>(CurveTable(m.curveMono));
    return std::make_unique<DefaultColourConversionTable>();
}

} // namespace

OutputModify::OutputModify()
    : table_(std::make_unique<ColourCorrection::DefaultColourConversionTable>()) {}

OutputModify::OutputModify(const OutputModifier& modifier)
    : table_(TableFor(modifier)), clamp_(modifier.clamp), invert_(modifier.invert),
      alphaFromRGB_(modifier.alphaFromRGB), outputAmount_(modifier.outputAmount),
      rgbOffset_(modifier.rgbOffset), rgbLevel_(modifier.rgbLevel),
      bumpAmount_(modifier.bumpAmount) {}

Colour OutputModify::Apply(const Colour& c) const {
    Colour r = table_->Convert(c);
    // Alpha bypasses the curve: whatever the table returned for it is replaced by the input's.
    r.a = c.a;
    if (rgbLevel_ != 1.0f) {
        r.r *= rgbLevel_;
        r.g *= rgbLevel_;
        r.b *= rgbLevel_;
    }
    if (rgbOffset_ != 0.0f) {
        // Weighted by alpha, so a fully transparent colour gains nothing: offset 0.2 at alpha 0.5
        // adds 0.1.
        const float offset = rgbOffset_ * c.a;
        r.r += offset;
        r.g += offset;
        r.b += offset;
    }
    if (!(outputAmount_ == 1.0f)) {
        r.r *= outputAmount_;
        r.g *= outputAmount_;
        r.b *= outputAmount_;
        // Alpha is scaled along with the colour and held to 0..1 here even when clamp_ is off.
        r.a = ClampUnit(r.a * outputAmount_);
    }
    if (invert_) {
        r.r = 1.0f - r.r;
        r.g = 1.0f - r.g;
        r.b = 1.0f - r.b;
    }
    if (clamp_) {
        r.r = ClampUnit(r.r);
        r.g = ClampUnit(r.g);
        r.b = ClampUnit(r.b);
        r.a = ClampUnit(r.a);
    }
    // Comes last so that alpha is the mean of the finished channels, after inversion and clamp.
    // With clamp_ off it can leave 0..1.
    if (alphaFromRGB_)
        r.a = (r.r + r.g + r.b) / 3.0f;
    return r;
}

// Runs x through the table as an opaque grey and averages the channels, since per-channel curves
// can make them differ. A converted 0.5 with level 2, offset 0.1, amount 0.5 and inversion goes 1,
// 1.1, 0.55, 0.45.
float OutputModify::Apply(float x) const {
    const Colour converted = table_->Convert(Colour(x, x, x, 1.0f));
    float v = (converted.r + converted.g + converted.b) / 3.0f;
    if (rgbLevel_ != 1.0f)
        v *= rgbLevel_;
    if (rgbOffset_ != 0.0f)
        v += rgbOffset_;
    if (outputAmount_ != 1.0f)
        v *= outputAmount_;
    if (invert_)
        v = 1.0f - v;
    if (clamp_)
        v = ClampUnit(v);
    return v;
}

// A NaN in a compared number makes a stage unequal even to itself.
bool operator==(const OutputModify& a, const OutputModify& b) {
    return *a.table_ == *b.table_ && a.clamp_ == b.clamp_ && a.invert_ == b.invert_ &&
           a.alphaFromRGB_ == b.alphaFromRGB_ && a.outputAmount_ == b.outputAmount_ &&
           a.rgbOffset_ == b.rgbOffset_ && a.rgbLevel_ == b.rgbLevel_ &&
           a.bumpAmount_ == b.bumpAmount_;
}

} // namespace Vorel
