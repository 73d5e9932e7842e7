/*
 * Records what a direct-light visit hands over and compares two such recordings. A Keeper passed
 * to the visit appends one Handed per call, so its list keeps the visiting order. ExpectSameHanded
 * then sets that list against an expected one and names the element and channel that differ.
 */
#pragma once

#include "core/Colour.h"
#include "lights/AreaLight.h"
#include "scene/Light.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace KorvaneTest {

// What a sized light's position was handed with, and where the position stood then.
struct Handed {
    Vorel::Point position;
    Vorel::Vector direction;
    Vorel::LightChannels channels;
};

// Keeps what a container's direct-light visit hands each position.
class Keeper final : public Vorel::DirectLightVisitor {
public:
    void Visit(const Vorel::Light::SampleBase& sample, const Vorel::Vector& direction,
               const Vorel::LightChannels& channels) override {
        // The downcast is unchecked, so a Keeper fits only visits whose samples are
        // AreaLightSample. The position is copied, so the record still shows where it stood if the
        // sample moves later.
        handed.push_back({static_cast<const Vorel::AreaLightSample&>(sample).position, direction,
                          channels});
    }
    std::vector<Handed> handed;
};

inline void ExpectSameBits(const Vorel::Colour& a, const Vorel::Colour& b, const char* what) {
    EXPECT_EQ(a.r, b.r) << what;
    EXPECT_EQ(a.g, b.g) << what;
    EXPECT_EQ(a.b, b.b) << what;
    EXPECT_EQ(a.a, b.a) << what;
}

// Position by position, in order, to the bit.
inline void ExpectSameHanded(const std::vector<Handed>& got, const std::vector<Handed>& expected) {
    // A failed ASSERT returns from this helper before the loop can index past the shorter list,
    // but the calling test runs on.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].position, expected[i].position) << "in the container's order";
        EXPECT_EQ(got[i].direction, expected[i].direction);
        ExpectSameBits(got[i].channels.lit, expected[i].channels.lit, "lit");
        ExpectSameBits(got[i].channels.unshadowed, expected[i].channels.unshadowed, "unshadowed");
        ExpectSameBits(got[i].channels.unshadowedAgain, expected[i].channels.unshadowedAgain,
                       "unshadowed again");
        ExpectSameBits(got[i].channels.shadowAmount, expected[i].channels.shadowAmount,
                       "shadow amount");
    }
}

} // namespace KorvaneTest
