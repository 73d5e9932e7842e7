/*
 * Tests two ways a ray gets past a surface: cut-out spots, which hand back a sample with a
 * continuation, and see-through surfaces, whose shadow samples carry the ray on as a child. The
 * first test sends a viewing ray and a shadow ray through one long stack of planes and counts the
 * continuations. The second skips the trace to the first plane: it places a hit on a shadow ray of
 * a chosen level, so that the level limits can be checked one by one. Trees traced straight
 * through the context are deleted by hand before a test ends.
 */
#include "materials/CutoutMaterial.h"
#include "materials/ShadowMaterial.h"

#include "MaterialScene.h"
#include "scene/ProbeRays.h"
#include "scene/RenderSettings.h"

#include <gtest/gtest.h>

namespace {

using namespace Vorel;

// Every spot is cut out.
class CutoutEverywhere final : public Material, public CutoutMaterial {
public:
    WorldSpaceSample* OnIntersection(Context& context) const override {
        // The ray kind decides what the end of a run means: a viewing ray ends on the default
        // colour, a shadow ray lets the light through. Both kinds cast to CutoutMaterial::Sample,
        // which ChainLength relies on.
        if (context.ray->IsShadowRay())
            return new (context) CutoutMaterial::ShadowSample(context);
        return new (context) CutoutMaterial::Sample(context);
    }
};

// A see-through surface whose shadow samples continue the ray as far as the settings allow.
class ShadowSampleOnly final : public ShadowMaterial::Sample {
public:
    // MaterialSample is no direct base, so it can be initialised here only as a virtual one; the
    // most derived class has to do it.
    explicit ShadowSampleOnly(const Context& context) : MaterialSample(context) {}
    void* PointerForDeletion() override { return this; }
    ElementColours EvaluateColours(const SampleContext*) const override {
        return ElementColours(Colour(0.5f, 0.5f, 0.5f, 1));
    }
};

class SeeThrough final : public Material, public ShadowMaterial {
public:
    WorldSpaceSample* OnIntersection(Context& context) const override {
        return new (context) ShadowSampleOnly(context);
    }
};

class MaterialTraits : public KorvaneTest::MaterialScene {};

// Counts cut-out samples from the given one down. dynamic_cast yields null for a null continuation
// as well as for another kind of sample, so both end the loop.
int ChainLength(const WorldSpaceSample* sample) {
    int length = 0;
    while (const auto* cutout = dynamic_cast<const CutoutMaterial::Sample*>(sample)) {
        ++length;
        sample = cutout->continuation;
    }
    return length;
}

TEST_F(MaterialTraits, ALongRunOfCutoutSpotsEndsCleanly) {
    auto* cutout = Keep(new CutoutEverywhere);
    // The planes lie at z = 0 to -9999, far more than an 8-bit level can count, so the level ends
    // the run and not a lack of surfaces.
    for (int i = 0; i < 10000; ++i)
        AddPlane(float(-i), cutout);
    Build();

    WorldSpaceSample* seen = Shoot(Point(0, 0, 0.5f), Vector(0, 0, -1));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(ChainLength(seen), 255) << "the 8-bit level ends the run without wrapping";
    const Colour behind = seen->EvaluateColours(nullptr).CreateColour(Element(0));
    EXPECT_EQ(behind.r, 0.0f) << "nothing behind the last spot: the default set";

    // The reach of 2e4 goes past the last plane at z = -9999, so the distance does not cut the run
    // short.
    ShadowRay shadow(Point(0, 0, 0.5f), Vector(0, 0, -1), Normal(0, 0, -1), 2e4f, nullptr);
    WorldSpaceSample* light = nullptr;
    context.Trace(shadow, nullptr, light);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(ChainLength(light), 255);
    const Colour passed = light->EvaluateColours(nullptr).CreateColour(Element(0));
    EXPECT_EQ(passed.r, 1.0f) << "light passes cut-out spots unchanged";
    EXPECT_EQ(passed.g, 1.0f);
    EXPECT_EQ(passed.b, 1.0f);
    light->DeleteTree(allocator);
}

TEST_F(MaterialTraits, ShadowRaysContinueBelowTheLevelLimit) {
    auto* seeThrough = Keep(new SeeThrough);
    const Plane* plane = AddPlane(0, seeThrough);
    AddPlane(-1, seeThrough);
    Build();
    // These settings are global; the level is saved here and put back after the loop so that later
    // tests do not inherit it.
    RenderSettings& settings = Globals::GetRenderSettings();
    const std::uint8_t savedLevel = settings.GetMaxRayLevel();
    struct Case {
        std::uint8_t maxRayLevel; // the shadow limit is 16 times it
        std::uint8_t level;
        bool continues;
    };
    // With a maximum of 1 the limit is 16: one step on from level 14 is 15, still below it, while
    // a step from 15 reaches it. A maximum of 0 makes the product 0 and yet does not stop the ray,
    // even at level 254.
    for (const Case& c :
         {Case{1, 14, true}, Case{1, 15, false}, Case{1, 200, false}, Case{0, 254, true}}) {
        SCOPED_TRACE(::testing::Message()
                     << "max " << int(c.maxRayLevel) << ", level " << int(c.level));
        settings.SetMaxRayLevel(c.maxRayLevel);
        ShadowRay ray(Point(0, 0, 0.5f), Vector(0, 0, -1), Normal(0, 0, -1), 10.0f, nullptr);
        // Stands in for a trace: the ray starts at z = 0.5 and the plane lies at 0, hence the
        // distance 0.5.
        ray.SetIntersection(&plane->GetPrimitive(), 0.5f, Point2());
        ray.level = c.level;
        context.ray = &ray;
        ShadowSampleOnly sample(context);
        sample.AddShadowRayToContext(context);
        // The ray is local to this round, so the context must not keep pointing at it.
        context.ray = nullptr;
        EXPECT_EQ(sample.continuation != nullptr, c.continues);
        const SampleContext root(nullptr);
        int children = 0;
        sample.ApplyToChildren(
            [&](Shader::Sample*, const SampleContext* ctx) {
                ++children;
                EXPECT_EQ(ctx->originTag, 4u);
                return true;
            },
            &root);
        EXPECT_EQ(children, c.continues ? 1 : 0);
        // The sample itself lives on the stack; only its continuation came from the allocator.
        if (sample.continuation)
            sample.continuation->DeleteTree(allocator);
    }
    settings.SetMaxRayLevel(savedLevel);
}

} // namespace
