#pragma once

#include "scene/SceneChangeInvalidation.h"

#include <cstdint>
#include <limits>

namespace Vorel {
namespace LightTrait {

// Distance decay and near and far fades. With a fade switched off its distances are 0 and 0
// (near) or the largest float (far), so it lets every positive finite distance through.
class AttenuatedLight {
public:
    // The factor at distance d (its absolute value counts). Distance 0 is never lit: with
    // decayAlways the decay alone would be infinite there.
    float ComputeAttenuation(float d) const;
    SceneChangeInvalidation ReplaceWith(AttenuatedLight& other);

    float decayExponent = 0.0f;
    float decayStart = 0.0f;
    float nearFadeStart = 0.0f;
    float nearFadeEnd = 0.0f;
    float farFadeStart = std::numeric_limits<float>::max();
    float farFadeEnd = std::numeric_limits<float>::max();
    std::uint8_t decayAlways = 0;
};

// The beam's shape: full light out to the hotspot, then a smooth or exponential falloff to the
// edge at 1 in beam units.
class DirectionalLight {
public:
    enum Shape : std::int32_t { Circle = 0, Rectangle = 1 };

    // Takes the hotspot relative to the edge, clamped to [0, 1] (NaN counts as 0).
    void SetHotspot(float relativeHotspot);
    // The beam factor at (x, y) in beam units; 0 outside the beam and for coordinates that are
    // not numbers (a beam of width 0 or NaN).
    float ComputeCollimation(float x, float y) const;
    SceneChangeInvalidation ReplaceWith(DirectionalLight& other);

    float GetHotspot() const { return hotspot; }
    float GetFalloffExponent() const { return falloffExponent; }

    float falloff = 0.0f;
    std::uint8_t unboundedBeam = 0;
    std::int32_t shape = Circle;
    float aspect = 1.0f;
    std::uint8_t exponentialFalloff = 0;
    std::uint8_t infinite = 0;

private:
    void UpdateFalloffExponent();
    // The factor of one coordinate past the hotspot: a in (hotspot, 1].
    float FalloffPast(float a) const;

    float hotspot = 0.0f;
    float falloffExponent = 0.0f;
};

} // namespace LightTrait
} // namespace Vorel
