#pragma once

#include "core/Colour.h"
#include "scene/Light.h"
#include "scene/SceneChangeInvalidation.h"

#include <cstdint>
#include <limits>

namespace Vorel {

class Context;
class SampleContext;

namespace LightTrait {

// Shadows and the settings of shadow rays.
class ShadowableLight {
public:
    // The light let through to a sample that is blocked or has a shadow sample; other samples
    // are shadowed by white.
    Colour ComputeShadowing(const SampleContext* ctx, const Light::SampleBase& sample) const;
    SceneChangeInvalidation ReplaceWith(ShadowableLight& other);

    std::uint8_t castShadows = 1;
    std::uint8_t spareFlag1 = 0;
    Colour shadowColour;
    float shadowDensity = 1.0f;
    std::uint8_t colouredShadows = 0;
    float spareValue1 = 0, spareValue2 = 0;
    float shadowRayStart = 0;
    std::uint8_t shadowBothSides = 0;
    std::uint8_t spareFlag2 = 0;
};

// The emitting rectangle of a light with a size: x in [-width/2, width/2], y in
// [-height/2, height/2] of the plane z = 0.
class AreaLight {
public:
    // More samples per shading point than this buy nothing visible and cost memory per path.
    static constexpr std::uint32_t MostSamples = 4096;

    // The samples one shading point takes: maxSamples scaled by the path's importance, at
    // least 1.
    std::uint32_t GetNumberOfSamples(const Context& context) const;
    void SetMaxSamples(std::uint32_t count);
    std::uint32_t GetMaxSamples() const { return maxSamples; }
    SceneChangeInvalidation ReplaceWith(AreaLight& other);

    float width = 0, height = 0, depth = 0;

private:
    std::uint32_t maxSamples = 0;
};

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
