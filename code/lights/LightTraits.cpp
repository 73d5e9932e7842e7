#include "lights/LightTraits.h"

#include <algorithm>
#include <cmath>

namespace Vorel {
namespace LightTrait {

namespace {

float SmoothStep(float t) {
    return t * t * (3.0f - 2.0f * t);
}

// Clamped to [0, 1], NaN counting as 0.
float Unit(float t) {
    if (!(t > 0.0f))
        return 0.0f;
    return std::min(t, 1.0f);
}

} // namespace

float AttenuatedLight::ComputeAttenuation(float d) const {
    const float x = std::fabs(d);
    if (!(x > 0.0f))
        return 0.0f;
    float decay = 1.0f;
    if (decayAlways || x > decayStart)
        decay = static_cast<float>(
            std::pow(static_cast<double>(decayStart) / x, static_cast<double>(decayExponent)));
    const float a = Unit((x - nearFadeStart) / (nearFadeEnd - nearFadeStart));
    const float b = Unit((farFadeEnd - x) / (farFadeEnd - farFadeStart));
    return SmoothStep(a) * decay * SmoothStep(b);
}

SceneChangeInvalidation AttenuatedLight::ReplaceWith(AttenuatedLight& other) {
    SceneChangeInvalidation result;
    result += CompareAndSwap(decayExponent, other.decayExponent, GIUpdate);
    result += CompareAndSwap(decayStart, other.decayStart, GIUpdate);
    result += CompareAndSwap(nearFadeStart, other.nearFadeStart, GIUpdate);
    result += CompareAndSwap(nearFadeEnd, other.nearFadeEnd, GIUpdate);
    result += CompareAndSwap(farFadeStart, other.farFadeStart, GIUpdate);
    result += CompareAndSwap(farFadeEnd, other.farFadeEnd, GIUpdate);
    // Decay inside the start distance changes every lit point as much as the exponent does.
    result += CompareAndSwap(decayAlways, other.decayAlways, GIUpdate);
    return result;
}

void DirectionalLight::SetHotspot(float relativeHotspot) {
    hotspot = Unit(relativeHotspot);
    UpdateFalloffExponent();
}

void DirectionalLight::UpdateFalloffExponent() {
    // At hotspot 1 the exponent's limit is 0 (full light inside the beam); FalloffPast and
    // ComputeCollimation answer that case before reading it.
    if (exponentialFalloff && hotspot > 0.0f && hotspot < 1.0f)
        falloffExponent = static_cast<float>(std::log(0.5) / std::log(1.0 - hotspot));
    else
        falloffExponent = 0.0f;
}

float DirectionalLight::FalloffPast(float a) const {
    if (exponentialFalloff) {
        if (hotspot >= 1.0f)
            return 1.0f;
        if (falloffExponent == 0.0f)
            return 0.0f;
        return static_cast<float>(std::pow(1.0 - a, static_cast<double>(falloffExponent)));
    }
    return SmoothStep(1.0f - (a - hotspot) / (1.0f - hotspot));
}

float DirectionalLight::ComputeCollimation(float x, float y) const {
    const float h = hotspot;
    if (shape == Circle) {
        const float r = std::sqrt(x * x + y * y);
        if (!(r <= 1.0f))
            return 0.0f;
        if (exponentialFalloff)
            return FalloffPast(r);
        return r <= h ? 1.0f : FalloffPast(r);
    }
    if (shape == Rectangle) {
        const float ax = std::fabs(x);
        const float ay = std::fabs(y);
        if (!(ax <= 1.0f && ay <= 1.0f))
            return 0.0f;
        if (ax <= h && ay <= h)
            return 1.0f;
        if (ax > h && ay > h) {
            const float c = (1.0f - (ax - h) / (1.0f - h)) * (1.0f - (ay - h) / (1.0f - h));
            return SmoothStep(c);
        }
        return FalloffPast(ax > h ? ax : ay);
    }
    // An unknown shape: the coordinate counts as the beam edge, 0 raised to the exponent.
    return exponentialFalloff && falloffExponent == 0.0f ? 1.0f : 0.0f;
}

SceneChangeInvalidation DirectionalLight::ReplaceWith(DirectionalLight& other) {
    SceneChangeInvalidation result;
    result += CompareAndSwap(hotspot, other.hotspot, GIUpdate);
    result += CompareAndSwap(falloff, other.falloff, GIUpdate);
    result += CompareAndSwap(unboundedBeam, other.unboundedBeam, GIUpdate);
    result += CompareAndSwap(shape, other.shape, GIUpdate);
    result += CompareAndSwap(aspect, other.aspect, GIUpdate);
    result += CompareAndSwap(exponentialFalloff, other.exponentialFalloff, GIUpdate);
    // Infinite lights trace unbounded shadow rays, so what rays see changes.
    result += CompareAndSwap(infinite, other.infinite, FullRetrace);
    UpdateFalloffExponent();
    other.UpdateFalloffExponent();
    return result;
}

} // namespace LightTrait
} // namespace Vorel
