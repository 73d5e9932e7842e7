#include "lights/GIBuffer.h"

#include "SyntheticPhotons.h"
#include "core/Parallel.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/ThreadRandomGen.h"
#include "interface/commands/RenderOptions.h"
#include "lights/VirtualLightsTree.h"
#include "materials/ORNSample.h"
#include "scene/PolygonMesh.h"
#include "scene/RenderSettings.h"

#include "../materials/MaterialScene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

// A floor seen from above through a traced eye ray (its footprint sets the search radius), and
// photons on a ceiling over it.
class GIBufferTest : public MaterialScene {
protected:
    GIBufferTest() : eyeRay(Point(0, 0, 1), Vector(0, 0, -1), nullptr) {
        GetThreadRandomGen().seed(20261214u);
        Interface::GIOptions options;
        options.geometryTermClamping = 1e30f;
        Globals::GetRenderSettings().SetGIOptions(options);
        // A mesh, not a plane: the footprint is measured on the hit triangle's edges.
        auto* floor = new PolygonMesh({Point(-10, -10, 0), Point(10, -10, 0), Point(10, 10, 0),
                                       Point(-10, 10, 0)});
        floor->SetID(7000);
        floor->AddTriangleFan(4, 0, 1, 2, 3);
        floor->SetMaterial(Orn([](Interface::Materials::Orn&) {}));
        floor->SetTwoSided(true);
        Keep(floor);
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), floor);
        Build();
        eyeRay.differentials = DifferentialRays(BasicRay(Point(0.01f, 0, 1), Vector(0, 0, -1)),
                                                BasicRay(Point(0, 0.01f, 1), Vector(0, 0, -1)));
        WorldSpaceSample* seen = nullptr;
        context.Trace(eyeRay, nullptr, seen);
        kept_ = seen;
        lit = dynamic_cast<ORNShaderMaterial::Sample*>(seen);
        context.ray = &eyeRay;
        std::mt19937 random(1);
        std::uniform_real_distribution<float> u(-3.0f, 3.0f);
        for (int i = 0; i < 400; ++i)
            photons.Add(Point(u(random), u(random), 2), Normal(0, 0, -1), Colour(1, 1, 1, 1));
        tree.SetPhotons(photons.store);
        tree.BuildHierarchy(10.0f);
        allocators.resize(GetMaxThreads());
    }
    ~GIBufferTest() override {
        context.ray = nullptr;
        if (kept_)
            kept_->DeleteTree(allocator);
        Globals::GetRenderSettings() = RenderSettings();
    }

    LightCut* Lookup(GIBuffer& buffer, const Point& p, const Normal& n) {
        return buffer.GetOrCreateLightCut(eyeRay, p, n, 0.0f, *lit, context);
    }

    EyeRay eyeRay;
    LitMaterial::Sample* lit = nullptr;
    SyntheticPhotons photons;
    VirtualLightsTree tree;
    std::vector<PassThroughAllocator> allocators;

private:
    WorldSpaceSample* kept_ = nullptr;
};

// r = sqrt(A s^2 / importance / pi): halving the importance grows it by sqrt 2, subsampling 4
// makes it four times that of 1, importance 0 makes it infinite.
TEST_F(GIBufferTest, SearchRadiusFollowsFootprintSubsamplingAndImportance) {
    ASSERT_NE(lit, nullptr);
    GIBuffer one(tree, 64, 64, 1, allocators), four(tree, 64, 64, 4, allocators);
    const float r = one.ComputeMaxSearchDistance(eyeRay, 1.0f);
    ASSERT_GT(r, 0.0f);
    EXPECT_NEAR(one.ComputeMaxSearchDistance(eyeRay, 0.5f), r * std::sqrt(2.0f), 1e-5f * r);
    EXPECT_NEAR(four.ComputeMaxSearchDistance(eyeRay, 1.0f), 4 * r, 1e-5f * r);
    EXPECT_EQ(one.ComputeMaxSearchDistance(eyeRay, 0.0f), INFINITY);
    EyeRay missed(Point(0, 0, 1), Vector(0, 0, 1), nullptr);
    EXPECT_EQ(one.ComputeMaxSearchDistance(missed, 1.0f), 0.0f) << "no hit, no footprint";
}

// Placed cuts are found within the search radius and kept until the limit changes; any other
// point gets a cut of its own, which no later lookup finds and which goes between passes.
TEST_F(GIBufferTest, PlacedCutsAreReusedNearbyAndOtherPointsGetTheirOwn) {
    ASSERT_NE(lit, nullptr);
    GIBuffer buffer(tree, 64, 64, 1, allocators);
    buffer.SetMaxVirtualLights(50);
    const Normal up(0, 0, 1);
    LightCut* placed = buffer.PlaceCut(Point(0, 0, 0), up, 0.0f, *lit, context);
    ASSERT_NE(placed, nullptr);
    EXPECT_FALSE(placed->samples.empty());
    const float r = buffer.ComputeMaxSearchDistance(eyeRay, 1.0f);
    EXPECT_EQ(Lookup(buffer, Point(r / 2, 0, 0), up), placed) << "within the radius";
    LightCut* far = Lookup(buffer, Point(3 * r, 0, 0), up);
    EXPECT_NE(far, placed) << "beyond it";
    EXPECT_NE(Lookup(buffer, Point(3 * r, 0, 0), up), far) << "an own cut is never found again";
    EXPECT_NE(Lookup(buffer, Point(0, 0, 0), Normal(0, 0, -1)), placed)
        << "an opposite normal is 2k away";
    EXPECT_EQ(buffer.GetNumCuts(), 4u);
    EXPECT_EQ(buffer.GetLightCut(Point(3 * r, 0, 0), up), placed) << "the nearest placed cut";

    // Between passes no sample reads a cut: the own cuts go, the placed one is collapsed.
    buffer.Collapse();
    EXPECT_TRUE(placed->collapsed);
    EXPECT_EQ(buffer.GetNumCuts(), 1u);
    EXPECT_EQ(buffer.GetNumLightSamples(), 0u);
    buffer.SetMaxVirtualLights(50);
    EXPECT_EQ(buffer.GetNumCuts(), 1u) << "the same limit keeps the cache";
    buffer.SetMaxVirtualLights(60);
    EXPECT_EQ(buffer.GetNumCuts(), 0u) << "another limit drops it";

    LightCut* again = buffer.PlaceCut(Point(0, 0, 0), up, 0.0f, *lit, context);
    context.inFinalGather = true;
    LightCut* gather = Lookup(buffer, Point(5, 5, 0), up);
    context.inFinalGather = false;
    EXPECT_NE(gather, again);
    EXPECT_EQ(buffer.GetNumLightSamples(), again->samples.size() + gather->samples.size());
    buffer.HardCleanLightCuts();
    EXPECT_EQ(buffer.GetNumCuts(), 0u);
    EXPECT_EQ(buffer.GetLightCut(Point(0, 0, 0), up), nullptr);
}

// A cut draws from streams of its own point and normal: made again, on any worker, it takes the
// same lights and comes to the same colour.
TEST_F(GIBufferTest, ACutIsTheSameWhoeverMakesIt) {
    ASSERT_NE(lit, nullptr);
    GIBuffer buffer(tree, 64, 64, 1, allocators);
    buffer.SetMaxVirtualLights(30);
    context.fullDetail = false;
    const auto colourAt = [&](GIBuffer& in, int i, Context& local) {
        const Point p(float(i % 10) * 0.3f - 1.5f, float(i / 10) * 0.3f - 1.5f, 0);
        return in.GetOrCreateLightCut(eyeRay, p, Normal(0, 0, 1), 0.0f, *lit, local)
            ->collapsedColour;
    };
    std::vector<Colour> alone(100), together(100);
    for (int i = 0; i < 100; ++i)
        alone[i] = colourAt(buffer, i, context);
    context.fullDetail = true;
    ParallelForDynamic(0, 100, 1, [&](unsigned long i) {
        Context local(context);
        local.ray = &eyeRay;
        local.fullDetail = false;
        together[99 - i] = colourAt(buffer, int(99 - i), local);
    });
    int bright = 0;
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        bright += alone[i].r > 0;
        EXPECT_EQ(alone[i].r, together[i].r);
        EXPECT_EQ(alone[i].g, together[i].g);
        EXPECT_EQ(alone[i].b, together[i].b);
    }
    EXPECT_GT(bright, 50);
}

// A context that does not keep samples (the progressive passes) gets its cut collapsed at once;
// the virtual-light records then describe the one collapsed colour.
TEST_F(GIBufferTest, CutsOfPassesAreCollapsedAtOnce) {
    ASSERT_NE(lit, nullptr);
    GIBuffer buffer(tree, 64, 64, 1, allocators);
    buffer.SetMaxVirtualLights(50);
    context.fullDetail = false;
    LightCut* cut = buffer.PlaceCut(Point(0, 0, 0), Normal(0, 0, 1), 0.0f, *lit, context);
    EXPECT_TRUE(Lookup(buffer, Point(3, 3, 0), Normal(0, 0, 1))->collapsed) << "an own cut too";
    context.fullDetail = true;
    EXPECT_TRUE(cut->collapsed);
    EXPECT_GT(cut->collapsedColour.r, 0.0f);
    std::vector<VirtualLightData> records;
    GetVirtualLightsData(records, buffer, Point(0, 0, 0), Normal(0, 0, 1));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].colour.r, cut->collapsedColour.r);
    EXPECT_EQ(records[0].photonCount, 1u);
}

// Every worker looks up placed cuts and builds its own at once; the buffer then counts and
// collapses them from one thread.
TEST_F(GIBufferTest, WorkersLookUpAndBuildAtOnce) {
    ASSERT_NE(lit, nullptr);
    GIBuffer buffer(tree, 64, 64, 2, allocators);
    buffer.SetMaxVirtualLights(30);
    for (int i = 0; i < 20; ++i)
        buffer.PlaceCut(Point(float(i % 5) - 2, float(i / 5) - 2, 0), Normal(0, 0, 1), 0.0f, *lit,
                        context);
    std::atomic<int> made{0};
    ParallelFor(0, 2000, [&](unsigned long i) {
        Context local(context);
        local.ray = &eyeRay;
        const Point p(float(i % 40) * 0.1f - 2, float(i / 40) * 0.1f - 2.5f, 0);
        if (buffer.GetOrCreateLightCut(eyeRay, p, Normal(0, 0, 1), 0.0f, *lit, local))
            ++made;
    });
    EXPECT_EQ(made.load(), 2000);
    EXPECT_GT(buffer.GetNumCuts(), 20u);
    EXPECT_LT(buffer.GetNumCuts(), 2020u) << "some points found a placed cut";
    EXPECT_GT(buffer.GetNumLightSamples(), 0u);
    buffer.Collapse();
    EXPECT_EQ(buffer.GetNumLightSamples(), 0u);
    EXPECT_EQ(buffer.GetNumCuts(), 20u);
}

} // namespace

namespace {

// A lookup is one search of the cache: of the places that pass the reuse test taken at the
// shading point, the one nearest the shifted point; with no reach, the nearest of all. Checked
// against every place in turn, on places whose normals differ, so that the bounds of both points
// prune.
TEST(GIBufferLookup, OneSearchFindsThePlaceNearestTheShiftedPointThatPassesTheReuseTest) {
    using namespace LightCutForKDTreeNS;
    std::mt19937 random(75);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::deque<CutPlace> places;
    std::vector<const CutPlace*> items;
    for (int i = 0; i < 2000; ++i) {
        const Normal normal(std::fabs(u(random)) < 0.2f ? Normal(1, 0, 0) : Normal(0, 0, 1));
        items.push_back(&places.emplace_back(Point(u(random), u(random), 0.1f * u(random)),
                                             normal, 0.0f, 0.0f));
    }
    const DistanceFunctor functor(2.0f);
    const GIKDTree<CutPlace, DistanceData, SetData, DistanceFunctor> cache(items, functor);
    int found = 0, none = 0;
    for (const float reach : {0.01f, 0.05f, 0.2f, FLT_MAX}) {
        for (int q = 0; q < 300; ++q) {
            const Point point(u(random), u(random), 0.0f);
            const Normal normal = q % 5 ? Normal(0, 0, 1) : Normal(1, 0, 0);
            const Point shifted = reach == FLT_MAX ? point
                                                   : point + Vector(u(random), u(random), 0) *
                                                                 (0.7f * reach);
            const DistanceData query(shifted, normal, point, reach);
            const CutPlace* brute = nullptr;
            float bruteDistance = FLT_MAX;
            for (const CutPlace& place : places) {
                const float d = functor.Distance(query, place);
                if (functor.IsCandidate(query, place) && d < bruteDistance) {
                    brute = &place;
                    bruteDistance = d;
                }
            }
            float best = FLT_MAX;
            const CutPlace* place = cache.FindClosest(query, best);
            ASSERT_EQ(place == nullptr, brute == nullptr) << reach << ", query " << q;
            if (!brute) {
                ++none;
                continue;
            }
            ++found;
            EXPECT_EQ(functor.Distance(query, *place), bruteDistance) << reach << ", query " << q;
            EXPECT_LE(functor.Distance({point, normal}, *place), reach) << "passes the test";
        }
    }
    EXPECT_GT(found, 300) << "most lookups find a place";
    EXPECT_GT(none, 30) << "the smallest reach leaves some without";
}

} // namespace
