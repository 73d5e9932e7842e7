#include "lights/LightTraits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace Vorel;
using LightTrait::AttenuatedLight;
using LightTrait::DirectionalLight;

namespace {

// NaN rows guard against comparisons that silently fail: a clamp written as x < 0 lets NaN
// through, because every ordered comparison with it is false.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// Used for both far fade distances to put the fade out of reach, so that a row measures decay
// alone.
constexpr float Largest = std::numeric_limits<float>::max();

// Comparing bits is stricter than comparing floats: 0 and -0 become different, and a NaN equals
// itself if its bits match. The memcpy reads the representation without breaking the aliasing
// rules.
std::uint32_t Bits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

TEST(AttenuatedLight, DecayAndFades) {
    struct Case {
        const char* name;
        float exponent, start, nearStart, nearEnd, farStart, farEnd;
        bool always;
        float distance, expected;
    };
    // Expected decay is (start / distance) ^ exponent. With start 40 and distance 80 the ratio is
    // 0.5, so exponents 1, 2 and 3 give 0.5, 0.25 and 0.125. Inside the start the result stays 1
    // unless decay always is set; then 20 gives (40 / 20)^2 = 4. The fade rows use exponent 0 to
    // hold decay at 1: 140 lies midway between 80 and 200, hence 0.5.
    const Case cases[] = {
        {"inside the start distance", 2, 40, 0, 0, Largest, Largest, false, 20, 1},
        {"twice the start distance", 2, 40, 0, 0, Largest, Largest, false, 80, 0.25f},
        {"decay always, inside", 2, 40, 0, 0, Largest, Largest, true, 20, 4},
        {"negative distance counts by size", 2, 40, 0, 0, Largest, Largest, false, -80, 0.25f},
        {"linear decay", 1, 40, 0, 0, Largest, Largest, false, 80, 0.5f},
        {"cubic decay", 3, 40, 0, 0, Largest, Largest, false, 80, 0.125f},
        {"a fractional exponent", 0.5f, 40, 0, 0, Largest, Largest, false, 160, 0.5f},
        {"no decay, decay always", 0, 40, 0, 0, Largest, Largest, true, 20, 1},
        {"far fade not begun", 0, 1, 0, 0, 80, 200, false, 80, 1},
        {"far fade halfway", 0, 1, 0, 0, 80, 200, false, 140, 0.5f},
        {"far fade complete", 0, 1, 0, 0, 80, 200, false, 200, 0},
        {"beyond the far fade", 0, 1, 0, 0, 80, 200, false, 500, 0},
        {"near fade halfway", 0, 1, 10, 20, Largest, Largest, false, 15, 0.5f},
        {"before the near fade", 0, 1, 10, 20, Largest, Largest, false, 5, 0},
        {"distance 0", 2, 40, 0, 0, Largest, Largest, false, 0, 0},
        // As written 0 x infinity: a NaN that would blacken or poison the whole image.
        {"distance 0 with decay always", 2, 1, 0, 0, Largest, Largest, true, 0, 0},
        {"distance NaN", 2, 1, 0, 0, Largest, Largest, true, NaN, 0},
    };
    // The batch holds the distances of all rows plus two extremes, 19 in total, so ordinary, zero,
    // negative and NaN values sit side by side and one must not disturb its neighbours.
    std::vector<float> distances;
    for (const Case& c : cases)
        distances.push_back(c.distance);
    // With decay always and start 40, (40 / 1e-30)^2 exceeds the float range, so this entry makes
    // the batch and single versions agree on overflow too.
    distances.push_back(1e-30f);
    distances.push_back(-Largest);
    for (const Case& c : cases) {
        AttenuatedLight light;
        light.decayExponent = c.exponent;
        light.decayStart = c.start;
        light.nearFadeStart = c.nearStart;
        light.nearFadeEnd = c.nearEnd;
        light.farFadeStart = c.farStart;
        light.farFadeEnd = c.farEnd;
        light.decayAlways = c.always;
        EXPECT_NEAR(light.ComputeAttenuation(c.distance), c.expected, 1e-6f) << c.name;
        // Every distance of the table at once, on this case's light: each to the bit as alone.
        std::vector<float> many(distances.size());
        light.ComputeAttenuations(distances.data(), many.data(),
                                  static_cast<std::uint32_t>(distances.size()));
        // The single call is the reference here, so this loop only proves agreement; correctness
        // of the values rests on the EXPECT_NEAR above.
        for (std::size_t k = 0; k < distances.size(); ++k)
            EXPECT_EQ(Bits(many[k]), Bits(light.ComputeAttenuation(distances[k])))
                << c.name << ", distance " << distances[k];
    }
}

TEST(AttenuatedLight, ReplacementExchangesEveryDistanceAndDecayAlways) {
    AttenuatedLight light, same;
    EXPECT_TRUE(light.ReplaceWith(same).HasNoChanges());

    AttenuatedLight incoming;
    incoming.decayStart = 5;
    EXPECT_EQ(light.ReplaceWith(incoming).GetFlags(), GIUpdate);
    EXPECT_EQ(light.decayStart, 5);
    EXPECT_EQ(incoming.decayStart, 0) << "the discarded light receives the old value";

    // The light already has decayStart 5 from the previous replacement. Repeating that value
    // leaves decayAlways as the sole difference, so the flag can come from nothing else.
    AttenuatedLight always;
    always.decayStart = 5;
    always.decayAlways = 1;
    EXPECT_EQ(light.ReplaceWith(always).GetFlags(), GIUpdate)
        << "dropped as written: decay inside the start distance changes the light";
    EXPECT_EQ(light.decayAlways, 1);
}

TEST(DirectionalLightTrait, HotspotSetsTheFalloffExponent) {
    struct Case {
        const char* name;
        bool exponential;
        float hotspot, expectedHotspot, expectedExponent;
    };
    // The expected exponents solve (1 - hotspot)^e = 0.5, so e = ln 0.5 / ln(1 - hotspot). For
    // 0.41421 that is -0.6931 / -0.5348 = 1.2961. Hotspot 0 would divide by ln 1 = 0 and is
    // expected to report 0. Hotspot 1 has the true limit 0, so an exponent of 0 alone does not
    // tell the two ends apart.
    const Case cases[] = {
        {"half", true, 0.5f, 0.5f, 1.0f},
        // The host's spot of spread 90 with a 45 degree hotspot.
        {"spread 90", true, 0.41421f, 0.41421f, 1.2961f},
        {"no hotspot", true, 0, 0, 0},
        {"smooth falloff has none", false, 0.5f, 0.5f, 0},
        {"above the edge is clamped", true, 3, 1, 0},
        {"negative is clamped", true, -1, 0, 0},
        {"NaN counts as no hotspot", true, NaN, 0, 0},
    };
    for (const Case& c : cases) {
        DirectionalLight beam;
        beam.exponentialFalloff = c.exponential;
        beam.SetHotspot(c.hotspot);
        EXPECT_FLOAT_EQ(beam.GetHotspot(), c.expectedHotspot) << c.name;
        // The looser tolerance covers the table's own rounding: both 0.41421 and 1.2961 are cut to
        // a few digits.
        EXPECT_NEAR(beam.GetFalloffExponent(), c.expectedExponent, 1e-4f) << c.name;
    }
}

TEST(DirectionalLightTrait, Collimation) {
    using Shape = DirectionalLight::Shape;
    struct Case {
        const char* name;
        // A plain integer rather than the enumeration, so that rows can pass 7, which is no known
        // shape.
        std::int32_t shape;
        bool exponential;
        float hotspot, x, y, expected;
    };
    // Coordinates are relative to the beam's edge at 1. In the smooth rows, 0.75 is halfway from
    // hotspot 0.5 to the edge, giving 0.5. The smooth corner's value matches multiplying both
    // sides, 0.5 x 0.5 = 0.25, and then easing: 3 x 0.25^2 - 2 x 0.25^3 = 0.15625. Exponential
    // rows with hotspot 0.5 have exponent 1, so one side out at 0.75 leaves 1 - 0.75 = 0.25.
    const Case cases[] = {
        {"circle in the hotspot", Shape::Circle, false, 0.5f, 0.3f, 0.4f, 1},
        {"circle halfway out", Shape::Circle, false, 0.5f, 0.75f, 0, 0.5f},
        {"circle edge", Shape::Circle, false, 0.5f, 0, 1, 0},
        {"circle outside", Shape::Circle, false, 0.5f, 0.8f, 0.8f, 0},
        {"exponential at the hotspot", Shape::Circle, true, 0.5f, 0.5f, 0, 0.5f},
        {"exponential at the centre", Shape::Circle, true, 0.5f, 0, 0, 1},
        {"exponential without hotspot is black", Shape::Circle, true, 0, 0, 0, 0},
        // As written the exponent's limit was lost and a spot of spread 180 was black.
        {"exponential with hotspot 1 inside", Shape::Circle, true, 1, 0.9f, 0, 1},
        {"exponential with hotspot 1 outside", Shape::Circle, true, 1, 1.1f, 0, 0},
        {"smooth with hotspot 1", Shape::Circle, false, 1, 0.9f, 0, 1},
        {"NaN coordinates light nothing", Shape::Circle, false, 0.5f, NaN, 0, 0},
        {"infinite coordinates light nothing", Shape::Circle, false, 0.5f, INFINITY, 0, 0},
        {"rectangle in the hotspot", Shape::Rectangle, false, 0.5f, -0.5f, 0.5f, 1},
        {"rectangle one side out", Shape::Rectangle, false, 0.5f, 0.75f, 0.2f, 0.5f},
        {"rectangle corner", Shape::Rectangle, false, 0.5f, 0.75f, 0.75f, 0.15625f},
        {"rectangle corner, exponential", Shape::Rectangle, true, 0.5f, 0.75f, 0.75f, 0.15625f},
        {"rectangle one side out, exponential", Shape::Rectangle, true, 0.5f, -0.75f, 0, 0.25f},
        {"rectangle outside", Shape::Rectangle, false, 0.5f, 0, 1.5f, 0},
        {"unknown shape", 7, false, 0.5f, 0, 0, 0},
        {"unknown shape, exponent 0", 7, true, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        DirectionalLight beam;
        beam.shape = c.shape;
        // Set before the hotspot, as in the other beam tests, because the falloff exponent depends
        // on both.
        beam.exponentialFalloff = c.exponential;
        beam.SetHotspot(c.hotspot);
        EXPECT_NEAR(beam.ComputeCollimation(c.x, c.y), c.expected, 1e-5f) << c.name;
    }
}

TEST(DirectionalLightTrait, ReplacementExchangesTheBeamAndRecomputesTheExponent) {
    DirectionalLight light, incoming;
    light.exponentialFalloff = 1;
    light.SetHotspot(0.25f);
    incoming.exponentialFalloff = 1;
    incoming.SetHotspot(0.5f);
    EXPECT_EQ(light.ReplaceWith(incoming).GetFlags(), GIUpdate);
    EXPECT_FLOAT_EQ(light.GetHotspot(), 0.5f);
    // Hotspot 0.25 would have exponent ln 0.5 / ln 0.75, about 2.41, so a value left over from
    // before the exchange fails here.
    EXPECT_NEAR(light.GetFalloffExponent(), 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(incoming.GetHotspot(), 0.25f);

    // Copied from the light after the exchange, so the two differ in the infinite flag alone.
    DirectionalLight infinite = light;
    infinite.infinite = 1;
    EXPECT_EQ(light.ReplaceWith(infinite).GetFlags(), FullRetrace)
        << "dropped as written: an infinite light's shadow rays are unbounded";
    EXPECT_EQ(light.infinite, 1);
}

#include "core/Colour.h"
#include "scene/Context.h"

namespace {

// What a transmitting surface leaves in a shadow ray's slot: a filter colour.
class Filter : public WorldSpaceSample {
public:
    explicit Filter(Colour c) : colour(c) {}
    const Shader* GetShader() const override { return nullptr; }
    // A filter has no children to visit, so both overloads report success at once.
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override {
        return true;
    }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0; }
    // Ignores the context, which lets the shadowing test pass nullptr for it.
    Colour EvaluateColour(const SampleContext*) const override { return colour; }
    Colour colour;
};

// The least that makes LightSample concrete. Direction and channels are empty, since the shadowing
// test uses just the inherited blocked state and shadow slot.
class Sample : public LightSample {
public:
    Vector GetWorldDirection(const SampleContext*) const override { return {}; }
    LightChannels EvaluateLightChannels(const SampleContext*) const override { return {}; }
    void* PointerForDeletion() override { return this; }
};

} // namespace

TEST(ShadowableLight, Shadowing) {
    enum class Got { Blocked, WhiteFilter, HalfFilter };
    struct Case {
        const char* name;
        bool cast;
        float density;
        bool coloured;
        Got got;
        Colour expected;
    };
    // Each colour channel is expected as 1 - density x (1 - filter), with a blocked ray counting
    // as filter 0. Density 0.5 on the half filter gives 1 - 0.5 x 0.5 = 0.75, then 0.625 and 0.5.
    // Coloured shadows multiply that by the shadow colour, so 0.75 grey becomes (0.75, 0, 0).
    // Alpha skips the density: the half filter keeps its 0.5, and a blocked ray gives 1.
    const Case cases[] = {
        {"no shadows even when blocked", false, 1, false, Got::Blocked, Colour(1, 1, 1, 1)},
        {"blocked", true, 1, false, Got::Blocked, Colour(0, 0, 0, 1)},
        {"blocked, density 0.25", true, 0.25f, false, Got::Blocked, Colour(0.75f, 0.75f, 0.75f, 1)},
        {"blocked, coloured", true, 0.25f, true, Got::Blocked, Colour(0.75f, 0, 0, 1)},
        {"white filter", true, 1, false, Got::WhiteFilter, Colour(1, 1, 1, 1)},
        {"white filter, coloured", true, 1, true, Got::WhiteFilter, Colour(1, 0, 0, 1)},
        {"half filter", true, 1, false, Got::HalfFilter, Colour(0.5f, 0.25f, 0, 0.5f)},
        {"half filter, density 0.5", true, 0.5f, false, Got::HalfFilter,
         Colour(0.75f, 0.625f, 0.5f, 0.5f)},
    };
    for (const Case& c : cases) {
        LightTrait::ShadowableLight light;
        light.castShadows = c.cast;
        light.shadowDensity = c.density;
        light.colouredShadows = c.coloured;
        // Red in every row, including those with coloured shadows off, which thereby prove that
        // the colour is ignored there.
        light.shadowColour = Colour(1, 0, 0, 1);
        Sample sample;
        // The shadow slot gets the address of one of these locals, so they must stay alive until
        // ComputeShadowing has returned.
        Filter white(Colour(1, 1, 1, 1)), half(Colour(0.5f, 0.25f, 0, 0.5f));
        if (c.got == Got::Blocked)
            sample.SetBlocked();
        else
            *sample.GetShadowSampleRef() = c.got == Got::WhiteFilter ? &white : &half;
        const Colour s = light.ComputeShadowing(nullptr, sample);
        EXPECT_NEAR(s.r, c.expected.r, 1e-6f) << c.name;
        EXPECT_NEAR(s.g, c.expected.g, 1e-6f) << c.name;
        EXPECT_NEAR(s.b, c.expected.b, 1e-6f) << c.name;
        EXPECT_NEAR(s.a, c.expected.a, 1e-6f) << c.name;
    }
}

TEST(ShadowableLight, ReplacementReportsWhatRaysSeeApartFromLight) {
    LightTrait::ShadowableLight light, tinted, started;
    tinted.shadowColour = Colour(0.5f, 0.5f, 0.5f, 1);
    EXPECT_EQ(light.ReplaceWith(tinted).GetFlags(), GIUpdate);
    EXPECT_EQ(light.shadowColour.r, 0.5f);
    // Starting from the light's present state, tint included, leaves the ray start as the one
    // difference. Without this copy the colour change could be mixed into the flags.
    started = light;
    started.shadowRayStart = 0.5f;
    EXPECT_EQ(light.ReplaceWith(started).GetFlags(), FullRetrace);
}

TEST(AreaLight, SampleCounts) {
    struct Case {
        const char* name;
        std::uint32_t maxSamples;
        float importance, contribution;
        bool keepSamples;
        std::uint32_t expected;
    };
    // The counts fit maxSamples x sqrt(importance), rounded up: 16 x 0.316 = 5.06 gives 6, and
    // importance 0.001 gives 0.51, so 1. Contribution 0.5 halves the 5.06 to 2.53, hence 3. NaN
    // still takes one sample and huge importance stops at the maximum, yet a maximum of 0 wins
    // over the minimum of one.
    const Case cases[] = {
        {"importance 0.1", 16, 0.1f, 1, true, 6},
        {"importance 0.001", 16, 0.001f, 1, true, 1},
        {"importance 1", 16, 1, 1, true, 16},
        {"contribution counts without keep-samples", 16, 0.1f, 0.5f, false, 3},
        {"contribution ignored with keep-samples", 16, 0.1f, 0.5f, true, 6},
        {"NaN importance", 16, NaN, 1, true, 1},
        {"huge importance", 16, 1e30f, 1, true, 16},
        {"maxSamples 0 takes none", 0, 1, 1, true, 0},
        // As written 70000 fills a 16-bit count and writes past the sample arrays.
        {"clamped maximum", 70000, 1, 1, true, LightTrait::AreaLight::MostSamples},
    };
    for (const Case& c : cases) {
        LightTrait::AreaLight light;
        light.SetMaxSamples(c.maxSamples);
        Context context;
        context.importance = c.importance;
        context.contribution = c.contribution;
        // This flag decides whether contribution may lower the count: the two rows with
        // contribution 0.5 differ in nothing else and expect 3 and 6.
        context.fullDetail = c.keepSamples;
        EXPECT_EQ(light.GetNumberOfSamples(context), c.expected) << c.name;
    }
}

TEST(AreaLight, ReplacementCopiesTheSizeAndClampsTheMaximum) {
    LightTrait::AreaLight light, bigger;
    bigger.width = 2;
    bigger.SetMaxSamples(64);
    EXPECT_EQ(light.ReplaceWith(bigger).GetFlags(), FullRetrace);
    EXPECT_EQ(light.width, 2);
    EXPECT_EQ(light.GetMaxSamples(), 64u);
    // Shows that the size is copied, not exchanged: had bigger received the old width and maximum,
    // this second replacement would report a change.
    EXPECT_TRUE(light.ReplaceWith(bigger).HasNoChanges());
}
