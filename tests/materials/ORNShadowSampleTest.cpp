// Shadow rays through ORN surfaces: the tint of panes and solids, pass-through spots and the
// end of a long row of transparent surfaces.

#include "materials/ORNShadowSample.h"

#include "MaterialScene.h"
#include "interface/commands/RenderOptions.h"
#include "maps/ConstantMap.h"
#include "materials/CutoutMaterial.h"
#include "scene/ProbeRays.h"
#include "scene/RenderSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace Vorel;
using Item = Interface::Materials::Orn;

// Each of the three channels may be off by 1e-6; alpha is left out of the comparison.
void ExpectRGB(const Colour& c, float r, float g, float b) {
    EXPECT_NEAR(c.r, r, 1e-6f);
    EXPECT_NEAR(c.g, g, 1e-6f);
    EXPECT_NEAR(c.b, b, 1e-6f);
}

class ORNShadows : public KorvaneTest::MaterialScene {
protected:
    // This body runs before the base class is torn down, so the samples are freed while the
    // fixture's allocator still exists.
    ~ORNShadows() override {
        for (WorldSpaceSample* sample : traced_)
            sample->DeleteTree(allocator);
        // The settings are global and outlive the test, so they go back to their defaults here; a
        // ray level set by one test would otherwise carry over into the next.
        Globals::GetRenderSettings() = RenderSettings();
    }

    // What a shadow ray from (x, y, z) straight up meets; freed with the test.
    WorldSpaceSample* ShadowFrom(float z) {
        // Only z varies; x and y stay fixed, so all shadow rays of these tests run along one
        // vertical line.
        ShadowRay ray(Point(0.1f, 0.2f, z), Vector(0, 0, 1), Normal(0, 0, 1), nullptr);
        WorldSpaceSample* seen = nullptr;
        context.Trace(ray, nullptr, seen);
        // Null means that the ray met nothing. It is returned but not recorded, since the
        // destructor calls through each recorded pointer.
        if (seen)
            traced_.push_back(seen);
        return seen;
    }

    // A ray that meets nothing yields Colour(-1), which matches no expected tint, so a missing
    // surface fails as a colour mismatch instead of a null dereference.
    Colour TintFrom(float z) {
        WorldSpaceSample* seen = ShadowFrom(z);
        return seen ? seen->GetColour(nullptr) : Colour(-1);
    }

    // Starts from fresh options, so a call also puts the other trace options back to their
    // defaults.
    void SetMaxRayLevel(unsigned level) {
        Interface::TraceOptions options;
        options.maxRayLevel = level;
        Globals::GetRenderSettings().SetTraceOptions(options);
    }

    ColourMap2D* Constant(const Colour& colour) { return Keep(new ConstantMap(colour)); }

private:
    // Keeps what ShadowFrom returned, so those pointers stay valid until the test ends, even
    // across a rebuild of the scene.
    std::vector<WorldSpaceSample*> traced_;
};

TEST_F(ORNShadows, ThinPanesTintByTransparencyAndMultiply) {
    ORNShaderMaterial* pane = Orn([](Item& i) {
        i.thinWall = true;
        i.transparency = 0.5f;
        i.transmissionColour = Colour(1, 0.5f, 0.25f, 1);
    });
    AddFacingPlane(1, true, pane);
    Build();
    WorldSpaceSample* first = ShadowFrom(0);
    ASSERT_NE(dynamic_cast<ORNShaderMaterial::ShadowSample*>(first), nullptr);
    // Transparency times transmission colour: 0.5 * (1, 0.5, 0.25).
    ExpectRGB(first->GetColour(nullptr), 0.5f, 0.25f, 0.125f);

    AddFacingPlane(2, false, pane);
    Build();
    // Two panes multiply, so each channel is squared: 0.5 * 0.5, 0.25 * 0.25 and 0.125 * 0.125.
    // The second pane has the opposite facing flag, which must not change its tint.
    ExpectRGB(TintFrom(0), 0.25f, 0.0625f, 0.015625f);
}

// A solid's tint grows with the path inside it (range 2, thickness 1: half of it), not with
// where the lit point lies below it.
TEST_F(ORNShadows, ASolidTintsByThePathInsideOnly) {
    // Both ways of telling entry from exit must give the same tint for a ray that crosses the
    // whole solid.
    for (bool geometricTransitions : {true, false}) {
        SCOPED_TRACE(geometricTransitions ? "geometric transitions" : "transitions by parents");
        Interface::TraceOptions options;
        options.geometricNormalTransitions = geometricTransitions;
        Globals::GetRenderSettings().SetTraceOptions(options);
        // Drops the planes of the previous pass, which would otherwise tint the ray a second time.
        Globals::GetScene()->Reset();
        ORNShaderMaterial* glass = Orn([](Item& i) {
            i.transparency = 1;
            i.transmissionColour = Colour(1, 0.5f, 0.25f, 1);
            i.volumeRange = 2;
            i.ior = 1.5f;
        });
        AddFacingPlane(1, false, glass);
        AddFacingPlane(2, true, glass);
        Build();
        // Entry untinted, exit (T vf + 1 - vf) with vf = 1 - (2 - 1) / 2.
        ExpectRGB(TintFrom(0), 1, 0.75f, 0.625f);
        // The lit point is now 6 below the entry instead of 1, but the path inside is still 1, so
        // vf stays 0.5: green 0.5 * 0.5 + 0.5 = 0.75, blue 0.25 * 0.5 + 0.5 = 0.625.
        ExpectRGB(TintFrom(-5), 1, 0.75f, 0.625f);
        if (geometricTransitions) {
            // From a lit point inside, the path runs from it to the exit: vf = 1 - 1.5 / 2.
            WorldSpaceSample* inside = ShadowFrom(1.5f);
            ASSERT_NE(inside, nullptr);
            SampleContext litPoint(nullptr);
            // Must repeat the point the ray was shot from, since the path is measured from here: 2
            // - 1.5 = 0.5, so vf = 0.25, green 0.5 * 0.25 + 0.75 = 0.875 and blue 0.25 * 0.25 +
            // 0.75 = 0.8125.
            litPoint.worldPoint = Point(0.1f, 0.2f, 1.5f);
            ExpectRGB(inside->GetColour(&litPoint), 1, 0.875f, 0.8125f);
        }
    }
}

// A ray that left a surface from its back passes the same material's next surface untinted;
// another material, a shadow sample, or a ray that left from the front is tinted as usual.
TEST_F(ORNShadows, OnlyTheSameMaterialLeftFromTheBackIsTheSameSurface) {
    const auto pane = [](Item& i) {
        i.thinWall = true;
        i.transparency = 0.5f;
    };
    // Two materials with equal settings, so only their identity can tell them apart.
    ORNShaderMaterial* glass = Orn(pane);
    ORNShaderMaterial* other = Orn(pane);
    // The shadow ray going up from 0 meets the plane at 1. The ray going down from 0 meets the
    // same material at -1, and the one from -1.5 starts below that plane and meets the other
    // material at -2.
    AddFacingPlane(1, true, glass);
    AddFacingPlane(-1, true, glass);
    AddFacingPlane(-2, true, other);
    Build();
    auto* shadow = dynamic_cast<ORNShaderMaterial::ShadowSample*>(ShadowFrom(0));
    ASSERT_NE(shadow, nullptr);
    const auto* sameLit =
        dynamic_cast<const MaterialSample*>(Shoot(Point(0.1f, 0.2f, 0), Vector(0, 0, -1)));
    const auto* otherLit =
        dynamic_cast<const MaterialSample*>(Shoot(Point(0.1f, 0.2f, -1.5f), Vector(0, 0, -1)));
    ASSERT_NE(sameLit, nullptr);
    ASSERT_NE(otherLit, nullptr);
    struct Case {
        const char* name;
        bool backSide;
        const MaterialSample* from;
        bool same;
    };
    // Only the first case fulfils all conditions; the others break one each. A shadow sample also
    // converts to MaterialSample, so the pointer type alone does not rule it out.
    const Case cases[] = {{"the same material from its back", true, sameLit, true},
                          {"the same material from its front", false, sameLit, false},
                          {"another material", true, otherLit, false},
                          {"a shadow sample of the same material", true, shadow, false},
                          {"no material sample", true, nullptr, false}};
    for (const Case& c : cases)
        EXPECT_EQ(shadow->BackFaceIntersection(c.backSide, c.from), c.same) << c.name;
}

TEST_F(ORNShadows, PassThroughSpotsAndOpaqueSpots) {
    ColourMap2D* grey = Constant(Colour(0.5f, 0.5f, 0.5f, 1));
    ColourMap2D* dark = Constant(Colour(0.2f, 0.2f, 0.2f, 1));
    struct Case {
        const char* name;
        std::function<void(Item&)> set;
        ColourMap2D* mask;
        bool passThrough;
        float tint;
    };
    // The masks bracket the cut-out threshold: 0.2 opens the spot and 0.5 keeps it. A kept spot
    // shows the material's own transparency, which is 0 unless the case sets it.
    const Case cases[] = {
        {"casts no shadows", [](Item& i) { i.castsShadows = false; }, nullptr, true, 1},
        {"a cut-out spot", [](Item&) {}, dark, true, 1},
        {"a mask that keeps the spot: transparency 0 blocks", [](Item&) {}, grey, false, 0},
        {"a transparent spot that a mask keeps", [](Item& i) { i.transparency = 0.25f; }, grey,
         false, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        ORNShaderMaterial* material = Orn(c.set);
        if (c.mask)
            material->SetMap(ORNShaderMaterial::CutoutSlot, {c.mask, 1});
        AddFacingPlane(1, true, material);
        Build();
        WorldSpaceSample* seen = ShadowFrom(0);
        ASSERT_NE(seen, nullptr);
        // The type of the sample tells the two outcomes apart: a pass-through spot gives the
        // cut-out material's shadow sample, a kept one the ORN sample, even where it blocks all
        // light.
        EXPECT_EQ(dynamic_cast<CutoutMaterial::ShadowSample*>(seen) != nullptr, c.passThrough);
        EXPECT_EQ(dynamic_cast<ORNShaderMaterial::ShadowSample*>(seen) != nullptr, !c.passThrough);
        ExpectRGB(seen->GetColour(nullptr), c.tint, c.tint, c.tint);
    }
}

// Counts the ORN shadow samples linked through continuation. The cast gives null both at the end
// of the chain and at a sample of another type, so either one stops the count.
int ChainLength(WorldSpaceSample* sample) {
    int length = 0;
    while (auto* shadow = dynamic_cast<ORNShaderMaterial::ShadowSample*>(sample)) {
        ++length;
        sample = shadow->continuation;
    }
    return length;
}

TEST_F(ORNShadows, ARowOfPanesEndsBeforeTheRayLevelWraps) {
    ORNShaderMaterial* pane = Orn([](Item& i) {
        i.thinWall = true;
        i.transparency = 1;
    });
    // More panes than either limit below allows, so the chain ends at the limit and not at the end
    // of the row.
    for (int i = 1; i <= 300; ++i)
        AddFacingPlane(float(i), true, pane);
    Build();
    SetMaxRayLevel(255);
    // Sixteen times 255 would be 4080 levels, more than the row has, so here the fixed cap of 255
    // decides.
    EXPECT_EQ(ChainLength(ShadowFrom(0)), 255) << "levels 0 to 254, then no further";
    SetMaxRayLevel(4);
    // Below that cap the limit is 16 * 4 = 64 samples.
    EXPECT_EQ(ChainLength(ShadowFrom(0)), 64) << "levels 0 to 16 times the ray level, minus 1";
}

TEST_F(ORNShadows, AFaintSurfaceIsFollowedOnlyWhenSamplesAreKept) {
    ORNShaderMaterial* faint = Orn([](Item& i) {
        i.thinWall = true;
        i.transparency = 1e-6f;
    });
    AddFacingPlane(1, true, faint);
    AddFacingPlane(2, true, faint);
    Build();
    EXPECT_EQ(ChainLength(ShadowFrom(0)), 2);
    // With full detail off, the first pane still gives its sample, but its tint of 1e-6 is too
    // faint for the ray to go on to the second.
    context.fullDetail = false;
    EXPECT_EQ(ChainLength(ShadowFrom(0)), 1);
}

} // namespace
