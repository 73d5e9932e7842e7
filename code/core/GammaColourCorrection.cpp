/*
 * Converts colours between linear light and gamma-encoded values by raising red, green and blue to
 * a power. Float colours are clamped before pow; 8-bit colours go through a table built once from
 * the input gamma. Encoding uses the reciprocal of a gamma and decoding the gamma itself, while
 * alpha is never raised.
 */
#include "core/GammaColourCorrection.h"

#include <cmath>
#include <limits>

namespace Vorel {
namespace ColourCorrection {

namespace {

float ClampChannel(float x, float upper) {
    // Written negated so that NaN, for which <= is false, lands here too.
    if (!(x <= upper))
        return upper;
    return x > 0.0f ? x : 0.0f;
}

Colour RaiseRGB(const Colour& c, float power) {
    return Colour(std::pow(c.r, power), std::pow(c.g, power), std::pow(c.b, power), c.a);
}

} // namespace

Colour ClampColour(const Colour& c) {
    const float most = std::numeric_limits<float>::max();
    return Colour(ClampChannel(c.r, most), ClampChannel(c.g, most), ClampChannel(c.b, most),
                  ClampChannel(c.a, 1.0f));
}

// All three gammas must be non-zero, as each is divided by below.
GammaColourCorrection::GammaColourCorrection(float deviceGamma, float bitmapInputGamma,
                                             float bitmapOutputGamma)
    : deviceGamma_(deviceGamma), bitmapInputGamma_(bitmapInputGamma),
      bitmapOutputGamma_(bitmapOutputGamma), inputTable_(bitmapInputGamma) {}

Colour GammaColourCorrection::LinearToDeviceColour(const Colour& c) const {
    return RaiseRGB(ClampColour(c), 1.0f / deviceGamma_);
}

Colour GammaColourCorrection::LinearToBitmapOutColour(const Colour& c) const {
    return RaiseRGB(ClampColour(c), 1.0f / bitmapOutputGamma_);
}

Colour GammaColourCorrection::BitmapInToLinearColour(const Colour& c) const {
    return RaiseRGB(ClampColour(c), bitmapInputGamma_);
}

Colour GammaColourCorrection::BitmapInToLinearColour(const Colour8& c) const {
    // Red sits in the top byte: 0xFF800040 looks up 255, 128 and 0, and gives alpha 64 / 255,
    // about 0.25.
    return Colour(inputTable_.Convert((c.word >> 24) & 0xFF),
                  inputTable_.Convert((c.word >> 16) & 0xFF),
                  inputTable_.Convert((c.word >> 8) & 0xFF), float(c.word & 0xFF) / 255.0f);
}

Colour GammaColourCorrection::ReverseBitmapIn(const Colour& c) const {
    // Undoes the float decoding: with 2.2, 0.5 decodes to about 0.218 and comes back as 0.5.
    return RaiseRGB(ClampColour(c), 1.0f / bitmapInputGamma_);
}

bool GammaColourCorrection::operator==(const ColourCorrectionManager& other) const {
    if (&other == this)
        return true;
    const auto* gamma = dynamic_cast<const GammaColourCorrection*>(&other);
    return gamma != nullptr && gamma->deviceGamma_ == deviceGamma_ &&
           gamma->bitmapInputGamma_ == bitmapInputGamma_ &&
           gamma->bitmapOutputGamma_ == bitmapOutputGamma_;
}

} // namespace ColourCorrection
} // namespace Vorel
