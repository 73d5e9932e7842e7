#pragma once

#include "core/Colour.h"
#include "interface/LightProperties.h"
#include "scene/Light.h"
#include "scene/SampleContext.h"

#include <gtest/gtest.h>

namespace KorvaneTest {

// Colour (1, 0.5, 0.25), exponent 2, decay from distance r0 on, also inside it: the light's
// channel 1 is then C (r0 / d)^2 at distance d.
inline Vorel::Interface::ColourAttenuation InverseSquare(float r0) {
    Vorel::Interface::ColourAttenuation block;
    block.colour = Vorel::Colour(1, 0.5f, 0.25f, 1);
    block.decayExponent = 2;
    block.decayStart = r0;
    block.decayInsideStart = true;
    return block;
}

// A context that evaluates light samples at worldPoint.
inline Vorel::SampleContext At(const Vorel::Point& worldPoint) {
    Vorel::SampleContext ctx(nullptr);
    ctx.worldPoint = worldPoint;
    return ctx;
}

inline void ExpectColour(const Vorel::Colour& got, const Vorel::Colour& expected, float tolerance,
                         const char* what) {
    EXPECT_NEAR(got.r, expected.r, tolerance) << what;
    EXPECT_NEAR(got.g, expected.g, tolerance) << what;
    EXPECT_NEAR(got.b, expected.b, tolerance) << what;
    EXPECT_NEAR(got.a, expected.a, tolerance) << what;
}

// Channels 1 and 2 are the light's colour (1, 0.5, 0.25) times unshadowed; channel 0 times lit;
// channel 3 is the shadow amount, the same on every channel.
inline void ExpectChannels(const Vorel::LightChannels& got, float lit, float unshadowed,
                           float shadowAmount, float tolerance = 1e-5f) {
    ExpectColour(got.lit, Vorel::Colour(lit, lit * 0.5f, lit * 0.25f, 1), tolerance, "lit");
    ExpectColour(got.unshadowed,
                 Vorel::Colour(unshadowed, unshadowed * 0.5f, unshadowed * 0.25f, 1), tolerance,
                 "unshadowed");
    ExpectColour(got.unshadowedAgain, got.unshadowed, 0, "channel 2 repeats channel 1");
    ExpectColour(got.shadowAmount, Vorel::Colour(shadowAmount, shadowAmount, shadowAmount, 1),
                 tolerance, "shadow amount");
}

} // namespace KorvaneTest
