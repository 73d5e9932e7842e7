#pragma once

#include "interface/ValueEncoding.h"

#include <cstdint>

// Parameter blocks shared by the light items: plain values with no code and no id, streamed
// member by member in the order declared here.

namespace Vorel::Interface {

// Colour and fall-off with distance.
class ColourAttenuation {
public:
    Colour colour{1, 1, 1, 1};
    float decayExponent = 1;
    float decayStart = 40;
    bool farFade = false;
    float farFadeStart = 80;
    float farFadeEnd = 200;
    bool nearFade = false;
    float nearFadeStart = 0;
    float nearFadeEnd = 40;
    // Also decays closer than decayStart.
    bool decayInsideStart = false;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, colour, decayExponent, decayStart, farFade, farFadeStart, farFadeEnd,
                     nearFade, nearFadeStart, nearFadeEnd, decayInsideStart);
    }
};

// Contribution flags of a light.
class AdvancedEffects {
public:
    float effectValue1 = 0;
    float effectValue2 = 0;
    bool affectsDiffuse = true;
    bool affectsSpecular = true;
    bool effectFlag3 = false;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, effectValue1, effectValue2, affectsDiffuse, affectsSpecular,
                     effectFlag3);
    }
};

} // namespace Vorel::Interface

namespace Vorel::LightProperties {

class Shadowing {
public:
    bool castsShadows = true;
    bool shadowFlag2 = false;
    Colour shadowColour{0, 0, 0, 1};
    float shadowDensity = 1;
    bool useShadowColour = false;
    float shadowValue1 = 0;
    float shadowValue2 = 0;
    // Shadow rays accept no hit nearer to their origin than this.
    float shadowBias = 0.2f;
    bool shadowsBothSides = true;
    bool shadowFlag3 = true;

    Shadowing() = default;
    Shadowing(bool casts, bool flag2, const Colour& colour, float density, bool useColour,
              float value1, float value2, float bias, bool bothSides, bool flag3);

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, castsShadows, shadowFlag2, shadowColour, shadowDensity,
                     useShadowColour, shadowValue1, shadowValue2, shadowBias, shadowsBothSides,
                     shadowFlag3);
    }
};

// The cone of a spot light or the beam of a directional light.
class Directional {
public:
    enum class Shape : std::int32_t { Circular = 0, Rectangular = 1 };

    float hotspot = 0;
    float falloff = 0;
    bool overshoot = false;
    Shape shape = Shape::Circular;
    float aspect = 1;
    bool directionalFlag = false;
    bool noAttenuation = false;

    Directional() = default;
    // The plug-in's argument order, which is not the stream order.
    Directional(float hotspotAngle, float falloffAngle, bool overshoots, bool flag, Shape coneShape,
                float coneAspect, bool withoutAttenuation);

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, hotspot, falloff, overshoot, shape, aspect, directionalFlag,
                     noAttenuation);
    }
};

// The size of an emitting area; all zero for a point light.
class Area {
public:
    float width = 0;
    float height = 0;
    float depth = 0;
    std::uint32_t maxSamples = 0;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, width, height, depth, maxSamples);
    }
};

class SkyLight {
public:
    Point rotation{0, 0, 0};
    float multiplier = 1;
    // 0: the scene background; anything else: the sky light's own map slot 0 and skyColour.
    std::uint32_t environmentSource = 1;
    Colour skyColour{0, 0, 0, 1};
    bool castsShadows = true;
    std::uint32_t raysPerSample = 4;
    float skyValue1 = 1;
    float skyValue2 = 0;
    bool overrideEnvironment = false;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, rotation, multiplier, environmentSource, skyColour, castsShadows,
                     raysPerSample, skyValue1, skyValue2, overrideEnvironment);
    }
};

} // namespace Vorel::LightProperties
