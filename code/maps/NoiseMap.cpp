#include "maps/NoiseMap.h"

#include "interface/Maps.h"
#include "maps/Noise.h"

#include <cmath>

namespace Vorel {

namespace {

constexpr float MaxSmoothWidth = 0.4f;

// A NaN here would pass every threshold test below and blend NaN colours.
float FiniteOr(float value, float fallback) {
    return std::isfinite(value) ? value : fallback;
}

} // namespace

NoiseMap::NoiseMap(const Interface::Maps::Noise& map, const SceneNodeMap&)
    : MultiMap(map), colour1_(map.colour1), colour2_(map.colour2),
      phase_(FiniteOr(map.phase, 0.0f)), size_(FiniteOr(map.size, 25.0f)),
      thresholdLow_(FiniteOr(map.thresholdLow, 0.0f)),
      thresholdHigh_(FiniteOr(map.thresholdHigh, 1.0f)), levels_(FiniteOr(map.levels, 3.0f)),
      noiseType_(std::int32_t(map.noiseType)) {}

float NoiseMap::CalculateSmoothWidth(const UVWParameter& p) const {
    const double mean = (std::abs(double(p.widthV)) + 2.0 * std::abs(double(p.widthU))) / 3.0;
    const float e = float(mean) / size_;
    // Also catches 0 / 0 and infinity (a size of 0).
    return e <= MaxSmoothWidth ? e : MaxSmoothWidth;
}

float NoiseMap::NoiseValue(float x, float y) const {
    switch (noiseType_) {
    case 0:
        return Noise::PerlinNoise(x, y, 0.0f, phase_) * 0.5f + 0.5f;
    case 1:
        return Noise::FBm(x, y, 0.0f, phase_, 0.5f, levels_, false) * 0.5f + 0.5f;
    case 2:
        return Noise::FBm(x, y, 0.0f, phase_, 0.5f, levels_, true);
    default:
        return 0.5f;
    }
}

float NoiseMap::BlendFactor(float d, float e) const {
    const float L = thresholdLow_;
    const float H = thresholdHigh_;
    // Thresholds that meet or cross leave no ramp: a hard step at the low one.
    if (H <= L)
        return d < L ? 0.0f : 1.0f;
    if (d < L - e)
        return 0.0f;
    if (d > H + e)
        return 1.0f;
    if (d < L + e) {
        const float t = (d - (L - e)) / ((L + e) - (L - e));
        return (d - L) * (3.0f - 2.0f * t) * t * t / (H - L);
    }
    if (d < H - e)
        return (d - L) / (H - L);
    // Here d lies in [H - e, H + e]. With no edge width that is d = H exactly, where the ramp
    // reaches 1: the value either side agrees with, not 0 / 0.
    const float band = (H + e) - (H - e);
    if (band == 0.0f)
        return 1.0f;
    const float t = (d - (H - e)) / band;
    const float s = (3.0f - 2.0f * t) * t * t;
    return (d - L) * (1.0f - s) / (H - L) + s;
}

Colour NoiseMap::operator()(const ShadingContext& context) const {
    const UVWParameter p = GetUVWParameter(context);
    const float d = NoiseValue(p.uvw.u / size_, p.uvw.v / size_);
    const float A = BlendFactor(d, CalculateSmoothWidth(p));
    // Sub-maps count whatever their amount.
    const Colour c1 = SlotMap(0) ? (*SlotMap(0))(context) : colour1_;
    const Colour c2 = SlotMap(1) ? (*SlotMap(1))(context) : colour2_;
    const float s = 1.0f - A;
    return Colour(c1.r * s + c2.r * A, c1.g * s + c2.g * A, c1.b * s + c2.b * A, c1.a);
}

SceneChangeInvalidation NoiseMap::ReplaceNodeWith(SceneNode* other) {
    NoiseMap* same = SameKind(*this, other);
    if (!same)
        return ColourMap2D::ReplaceNodeWith(other);
    SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
    change += CompareAndSwap(colour1_, same->colour1_, FullRetrace);
    change += CompareAndSwap(colour2_, same->colour2_, FullRetrace);
    change += CompareAndSwap(phase_, same->phase_, FullRetrace);
    change += CompareAndSwap(size_, same->size_, FullRetrace);
    change += CompareAndSwap(thresholdLow_, same->thresholdLow_, FullRetrace);
    change += CompareAndSwap(thresholdHigh_, same->thresholdHigh_, FullRetrace);
    change += CompareAndSwap(levels_, same->levels_, FullRetrace);
    change += CompareAndSwap(noiseType_, same->noiseType_, FullRetrace);
    return ReportChange(change);
}

} // namespace Vorel
