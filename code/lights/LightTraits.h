#pragma once

#include "core/Colour.h"
#include "core/Vector.h"
#include "interface/LightProperties.h"
#include "maps/MapHolder.h"
#include "materials/LitMaterialSample.h"
#include "scene/Light.h"
#include "scene/ProbeRays.h"
#include "scene/SceneChangeInvalidation.h"

#include <cstdint>
#include <limits>

namespace Vorel {

class Context;
class Primitive;
class RandomNumberGenerator;
class SampleContext;

namespace LightTrait {

// Shadows and the settings of shadow rays.
class ShadowableLight {
public:
    // The light let through to a sample that is blocked or has a shadow sample; other samples
    // are shadowed by white.
    Colour ComputeShadowing(const SampleContext* ctx, const Light::SampleBase& sample) const;
    // The same for a sample's blocked flag and shadow sample (null for none).
    Colour ComputeShadowing(const SampleContext* ctx, bool isBlocked,
                            const WorldSpaceSample* shadow) const;
    // A ray from start towards the light that stops just short of it: distance along the
    // normalised direction, times 0.99999. It never starts nearer than shadowRayStart, and it is
    // marked as leaving the back side when the light lies behind the surface normal.
    ShadowRay GenerateShadowRay(const Point& start, const Vector& towardsLight,
                                const Normal& normal, const Primitive* originPrimitive,
                                float distance) const;
    // The same up to the light-side end point.
    ShadowRay GenerateShadowRay(const Point& start, const Point& end, const Normal& normal,
                                const Primitive* originPrimitive) const;
    // The shadow rays of one shading point differ only in where they aim, so a sized light
    // starts one ray and aims a copy at each position: making each anew cost a constructor call
    // and a square root for the origin's margin per position (CornellBench). The started ray
    // has its near distance, sides and origin primitive, and no direction yet.
    ShadowRay StartShadowRay(const Point& start, const Normal& normal,
                             const Primitive* originPrimitive) const;
    // Aims a started ray along unitDirection at a light distance away, with the normal it was
    // started with; its differentials are left as they are.
    static void AimShadowRay(ShadowRay& ray, const Vector& unitDirection, float distance,
                             const Normal& normal) {
        ray.direction = unitDirection;
        ray.farDistance = ShadowRayReach(distance);
        ray.lightBehind = IsLightBehind(normal, unitDirection);
    }
    // How far a shadow ray towards a light distance away looks: just short of the light.
    static float ShadowRayReach(float distance) {
        return static_cast<float>(static_cast<double>(distance) * 0.99999);
    }
    // The light is behind the surface: opacity must not block the ray, the hit material decides.
    static bool IsLightBehind(const Normal& normal, const Vector& unitDirection) {
        return Dot(normal, unitDirection) < 0.0f;
    }
    // Both leaving the primitive the lit sample hit, which the ray then never hits again.
    ShadowRay GenerateShadowRay(const Point& start, const Vector& towardsLight,
                                const Normal& normal, const LitMaterial::Sample& lit,
                                float distance) const;
    ShadowRay GenerateShadowRay(const Point& start, const Point& end, const Normal& normal,
                                const LitMaterial::Sample& lit) const;
    void SetFrom(const LightProperties::Shadowing& block);
    // A shadow colour or density that is not finite takes its default, with a log line naming
    // the light.
    void KeepShadowingFinite(const char* kind, std::uint32_t id);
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
    void SetFrom(const LightProperties::Area& block);
    // Width, height or depth: a light with a size is sampled over its rectangle.
    bool HasSize() const { return width * width + height * height + depth * depth > 0.0f; }
    SceneChangeInvalidation ReplaceWith(AreaLight& other);
    // A uniform point of the rectangle, in light space.
    Point GetRandomPhotonOrigin(RandomNumberGenerator& random) const;
    // The rectangle's point for (a, b) in [-0.5, 0.5)^2, in light space.
    Point RectanglePoint(float a, float b) const { return Point(a * width, b * height, 0); }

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
    // ComputeAttenuation of d[0] to d[count - 1] into a, in one loop without a call per
    // distance (CornellBench).
    void ComputeAttenuations(const float* d, float* a, std::uint32_t count) const;
    // The fades of a switched-off fade take the distances that let everything through.
    void SetFrom(const Interface::ColourAttenuation& block);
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
    // Everything but the hotspot and falloff, whose units depend on the light kind.
    void SetShapeFrom(const LightProperties::Directional& block);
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

// The light's colour and its projector: slot 0 holds a map that tints the light by direction.
class ColouredLight : public MapHolderImpl<1> {
public:
    // The colour sent towards a light-space direction (from the light to the lit point). A
    // projector with amount above 0 takes the map's colour times the light's, with the map's
    // alpha; the amount scales nothing.
    Colour GetDirectionalColour(const Vector& towardsPoint) const;
    // Without a projector the colour is the same towards every direction.
    bool IsUniform() const { return !SlotInUse(0); }
    SceneChangeInvalidation ReplaceWith(ColouredLight& other);

    Colour colour{1, 1, 1, 1};

protected:
    ~ColouredLight() = default;
};

// Lights that emit photons keep the colour one photon carries up to date with their settings
// and the number of photon paths.
class PhotonEmittingLight {
public:
    virtual void UpdateColourForPhotons() = 0;

    Colour photonColour{0, 0, 0, 1};

protected:
    ~PhotonEmittingLight() = default;
};

} // namespace LightTrait
} // namespace Vorel
