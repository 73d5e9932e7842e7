#include "lights/LightCut.h"

#include "LightKindTestSupport.h"
#include "PhotonTestScene.h"
#include "SyntheticPhotons.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/ThreadRandomGen.h"
#include "interface/Lights.h"
#include "interface/commands/RenderOptions.h"
#include "lights/GILight.h"
#include "lights/PointLight.h"
#include "lights/VirtualLightsTree.h"
#include "materials/ORNSample.h"
#include "scene/RenderSettings.h"

#include "../materials/MaterialScene.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <vector>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

using Item = Interface::Materials::Orn;

// Each node's leaves as a range of one depth-first leaf order, for brute-force sums.
struct LeafRanges {
    explicit LeafRanges(const VirtualLightsTree& tree) {
        const auto& nodes = tree.GetNodes();
        begin.resize(nodes.size());
        end.resize(nodes.size());
        struct Visit {
            const VirtualLightsTreeNode* node;
            bool done;
        };
        std::vector<Visit> stack{{tree.GetRoot(), false}};
        while (!stack.empty()) {
            const Visit v = stack.back();
            stack.pop_back();
            const std::size_t i = std::size_t(v.node - nodes.data());
            if (v.node->IsLeaf()) {
                begin[i] = leaves.size();
                leaves.push_back(v.node->light.photon);
                end[i] = leaves.size();
            } else if (!v.done) {
                begin[i] = leaves.size();
                stack.push_back({v.node, true});
                stack.push_back({v.node->second, false});
                stack.push_back({v.node->first, false});
            } else {
                end[i] = leaves.size();
            }
        }
        base = nodes.data();
    }

    // What the cluster's lights send to point (normal +z), each through its own geometry term,
    // as the virtual light computes it: from the point moved 1e-4 off the surface.
    double ExactIntensity(const VirtualLightsTreeNode& node, const Point& point) const {
        const std::size_t i = std::size_t(&node - base);
        const Point start = point + Vector(0, 0, 1e-4f);
        double sum = 0;
        for (std::size_t k = begin[i]; k < end[i]; ++k) {
            const Photon& photon = *leaves[k];
            const double dx = photon.position.x - start.x, dy = photon.position.y - start.y,
                         dz = photon.position.z - start.z;
            const double s = dx * dx + dy * dy + dz * dz, r = std::sqrt(s);
            const double cosReceiver = dz / r;
            const double cosPhoton =
                -(photon.normal.x * dx + photon.normal.y * dy + photon.normal.z * dz) / r;
            if (cosReceiver > 0 && cosPhoton > 0)
                sum += Intensity(photon.colour) * cosReceiver * cosPhoton / s;
        }
        return sum;
    }

    std::vector<const Photon*> leaves;
    std::vector<std::size_t> begin, end;
    const VirtualLightsTreeNode* base = nullptr;
};

const GILight::Sample& GI(const Light::SampleBase* sample) {
    return *static_cast<const GILight::Sample*>(sample);
}

class LightCutTest : public MaterialScene {
protected:
    // The tree's draws come from streams of the run's seed, a cut's from the thread's generator.
    LightCutTest() {
        GlobalResetRandomSeeds(20261214u);
        GetThreadRandomGen().seed(20261214u);
    }
    ~LightCutTest() override { Globals::GetRenderSettings() = RenderSettings(); }

    static void SetClamp(std::optional<float> clamp) {
        Interface::GIOptions options;
        options.geometryTermClamping = clamp;
        Globals::GetRenderSettings().SetGIOptions(options);
    }

    ORNShaderMaterial* Diffuse() {
        return Orn([](Item& i) {
            i.diffuseColour = Colour(0.5f, 0.5f, 0.5f, 1);
            i.specularColour = Colour(0, 0, 0, 1);
            i.reflectivity = 0;
            i.lobeValue2 = 0;
            i.roughness = 0;
        });
    }

    // The floor z = 0 and its lit sample at the origin; cuts are made at other floor points
    // with it as their lit sample.
    LitMaterial::Sample* FloorSample() {
        AddFacingPlane(0, true, Diffuse());
        Build();
        auto* sample = dynamic_cast<ORNShaderMaterial::Sample*>(Shoot(Point(0, 0, 1), Vector(0, 0, -1)));
        EXPECT_NE(sample, nullptr);
        return sample;
    }

    void BuildTree(VirtualLightsTree& tree, SyntheticPhotons& photons) {
        tree.SetPhotons(photons.store);
        tree.BuildHierarchy(12.0f);
        ASSERT_NE(tree.GetRoot(), nullptr);
    }

    std::unique_ptr<LightCut> Cut(const Point& point, LitMaterial::Sample& lit,
                                  const VirtualLightsTree& tree, std::uint32_t maxLights,
                                  float direct = 0.0f) {
        return std::make_unique<LightCut>(point, Normal(0, 0, 1), direct, lit, tree, maxLights,
                                          context);
    }
};

// Photons over a floor: a ceiling, two walls and a small bright patch just above the floor.
void AddRoomPhotons(SyntheticPhotons& photons, int count, std::mt19937& random) {
    std::uniform_real_distribution<float> u(-4.0f, 4.0f), h(0.5f, 3.0f), bright(0.2f, 1.0f);
    for (int i = 0; i < count; ++i) {
        const Colour c(bright(random), bright(random), bright(random), 1);
        switch (i % 3) {
        case 0: photons.Add(Point(u(random), u(random), 3), Normal(0, 0, -1), c); break;
        case 1: photons.Add(Point(-4, u(random), h(random)), Normal(1, 0, 0), c); break;
        default: photons.Add(Point(u(random), 4, h(random)), Normal(0, -1, 0), c); break;
        }
    }
}

// Where a cut ends by its error rule (not by its sample limit or budget), every sample lies within
// 2% of (direct + the cut's total) of the exact sum over its cluster: estimate and exact sum both
// lie in [0, the cluster's bound], which refinement pushed below that share.
TEST_F(LightCutTest, SamplesAreWithinTheErrorRuleOfTheBruteForceSum) {
    SetClamp(1e30f);
    LitMaterial::Sample* lit = FloorSample();
    ASSERT_NE(lit, nullptr);
    std::mt19937 random(42);
    SyntheticPhotons photons;
    AddRoomPhotons(photons, 20000, random);
    VirtualLightsTree tree;
    BuildTree(tree, photons);
    const LeafRanges ranges(tree);
    std::uniform_real_distribution<float> u(-3.5f, 3.5f);
    constexpr std::uint32_t MaxLights = 1000;
    int byErrorRule = 0;
    for (int i = 0; i < 1000; ++i) {
        const Point p(u(random), u(random), 0);
        const float direct = i % 2 ? 0.0f : 0.5f;
        const auto cut = Cut(p, *lit, tree, MaxLights, direct);
        EXPECT_EQ(cut->finalGatherColour.r, 0.0f) << "no geometry term reaches the clamp";
        if (cut->samples.size() >= MaxLights || cut->budgetUsed >= 1.0f)
            continue;
        ++byErrorRule;
        double total = 0;
        for (const Light::SampleBase* s : cut->samples)
            total += Intensity(s->GetColour(static_cast<const SampleContext*>(nullptr)));
        for (const Light::SampleBase* s : cut->samples) {
            const GILight::Sample& sample = GI(s);
            ASSERT_NE(sample.node, nullptr);
            const double estimate =
                Intensity(sample.GetColour(static_cast<const SampleContext*>(nullptr)));
            const double exact = ranges.ExactIntensity(*sample.node, p);
            EXPECT_NEAR(estimate, exact, 0.02 * (direct + total) + 1e-5 * exact)
                << "point " << i << ", cluster of " << sample.node->photonCount;
        }
    }
    EXPECT_GT(byErrorRule, 900) << "most cuts end by the error rule";
}

// Every shadow ray blocked: no sample survives and, with nothing to compare errors against,
// refinement visits every cluster once, so the budget spent is (N - 1) / (7 maxLights).
TEST_F(LightCutTest, EveryShadowRayBlockedLeavesAnEmptyCutThatRefinedEverything) {
    SetClamp(1e30f);
    AddFacingPlane(1.5f, false, Diffuse());
    LitMaterial::Sample* lit = FloorSample();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    SyntheticPhotons photons;
    for (int i = 0; i < 300; ++i)
        photons.Add(Point(u(random), u(random), 3), Normal(0, 0, -1), Colour(1, 1, 1, 1));
    VirtualLightsTree tree;
    BuildTree(tree, photons);
    const auto cut = Cut(Point(0.3f, 0.2f, 0), *lit, tree, 100);
    EXPECT_TRUE(cut->samples.empty());
    EXPECT_FLOAT_EQ(cut->budgetUsed, 299.0f / 700.0f);
    EXPECT_FLOAT_EQ(cut->sampleRatio, 0.0f);
}

TEST_F(LightCutTest, OneLightStopsAtTheRootSample) {
    SetClamp(1e30f);
    LitMaterial::Sample* lit = FloorSample();
    std::mt19937 random(2);
    SyntheticPhotons photons;
    AddRoomPhotons(photons, 300, random);
    VirtualLightsTree tree;
    BuildTree(tree, photons);
    const auto cut = Cut(Point(0, 0, 0), *lit, tree, 1);
    ASSERT_EQ(cut->samples.size(), 1u);
    EXPECT_EQ(GI(cut->samples[0]).node, tree.GetRoot());
    EXPECT_FLOAT_EQ(cut->sampleRatio, 1.0f);
    EXPECT_FLOAT_EQ(cut->budgetUsed, 0.0f);
}

// Each clamping mode against the same cut built unclamped (same seed, so the same samples):
// unset scales each sample to its photons' share (1%, 4% deep), automatic lowers the geometry
// terms to the smallest such candidate, a fixed value to itself.
TEST_F(LightCutTest, ClampingModes) {
    LitMaterial::Sample* lit = FloorSample();
    std::mt19937 random(3);
    SyntheticPhotons photons;
    AddRoomPhotons(photons, 3000, random);
    // A bright patch right above the point: the near field that clamping is for.
    for (int i = 0; i < 30; ++i)
        photons.Add(Point(0.05f * float(i % 6), 0.05f * float(i / 6), 0.3f), Normal(0, 0, -1),
                    Colour(3, 3, 3, 1));
    VirtualLightsTree tree;
    BuildTree(tree, photons);
    Ray* const eyeRay = context.ray;
    EyeRay deepRay(Point(0, 0, 1), Vector(0, 0, -1), nullptr);
    deepRay.level = 2;

    struct Case {
        const char* name;
        std::optional<float> clamp;
        bool deep;
    };
    const Case cases[] = {{"unset", std::nullopt, false},
                          {"unset, deep", std::nullopt, true},
                          {"automatic", -1.0f, false},
                          {"fixed 0.05", 0.05f, false},
                          {"not finite counts as unset", INFINITY, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context.inFinalGather = c.deep;
        context.ray = c.deep ? &deepRay : eyeRay;
        SetClamp(1e30f);
        GetThreadRandomGen().seed(99);
        const auto reference = Cut(Point(0.1f, 0.1f, 0), *lit, tree, 200);
        SetClamp(c.clamp);
        GetThreadRandomGen().seed(99);
        const auto cut = Cut(Point(0.1f, 0.1f, 0), *lit, tree, 200);
        context.inFinalGather = false;
        context.ray = eyeRay;
        ASSERT_EQ(cut->samples.size(), reference->samples.size());
        ASSERT_GT(cut->samples.size(), 10u);

        double total = 0;
        for (const Light::SampleBase* s : reference->samples)
            total += Intensity(GI(s).GetTrueColour(nullptr));
        const double fraction = c.deep ? 0.04 : 0.01;
        double smallest = DBL_MAX;
        for (const Light::SampleBase* s : reference->samples) {
            const double share = Intensity(GI(s).GetTrueColour(nullptr)) / total;
            const double limit = GI(s).GetNumPhotons() * fraction;
            if (share > limit)
                smallest = std::min(smallest, limit / share * GI(s).geometryTerm);
        }
        ASSERT_LT(smallest, DBL_MAX) << "some sample exceeds its share";
        const bool isUnset = !c.clamp || !std::isfinite(*c.clamp);
        const double g = !isUnset && *c.clamp < 0 ? smallest : isUnset ? 0.0 : *c.clamp;
        int lowered = 0;
        for (std::size_t i = 0; i < cut->samples.size(); ++i) {
            const GILight::Sample& before = GI(reference->samples[i]);
            const GILight::Sample& after = GI(cut->samples[i]);
            ASSERT_EQ(before.GetGILight().photon, after.GetGILight().photon);
            if (isUnset) {
                const double share = Intensity(before.GetTrueColour(nullptr)) / total;
                const double limit = before.GetNumPhotons() * fraction;
                const double factor = share > limit ? limit / share : 1.0;
                EXPECT_NEAR(after.clampFactor, factor, 1e-5 * factor);
                EXPECT_EQ(after.geometryTerm, before.geometryTerm);
                lowered += factor < 1.0;
            } else {
                EXPECT_EQ(after.clampFactor, 1.0f);
                EXPECT_NEAR(after.geometryTerm, std::min<double>(before.geometryTerm, g),
                            1e-5 * before.geometryTerm);
                lowered += before.geometryTerm > g;
            }
        }
        EXPECT_GT(lowered, 0);
        if (isUnset || c.deep) {
            EXPECT_EQ(cut->finalGatherColour.r, 0.0f) << "no gather";
        }
    }
}

// A clamped cut gathers with 30 rays, one made inside a gather (ray level 1) with one ray, and
// one deep inside a gather (level 2) not at all: the lit ceiling above shows which gathered.
TEST_F(LightCutTest, GatherRaysFollowTheDepthOfTheGather) {
    SetClamp(0.01f);
    AddFacingPlane(4, false, Diffuse());
    Interface::PointLight item;
    item.attenuation = InverseSquare(1);
    item.shadowing.shadowBias = 0;
    SceneNodeMap lights;
    auto* light = Keep(new PointLight(item, lights));
    light->SetTransform(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 3.5f));
    Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), light);
    LitMaterial::Sample* lit = FloorSample();
    SyntheticPhotons photons;
    for (int i = 0; i < 50; ++i)
        photons.Add(Point(0.1f * float(i % 7), 0.1f * float(i / 7), 0.5f), Normal(0, 0, -1),
                    Colour(1, 1, 1, 1));
    VirtualLightsTree tree;
    BuildTree(tree, photons);
    Ray* const eyeRay = context.ray;
    EyeRay level1(Point(0, 0, 1), Vector(0, 0, -1), nullptr), level2 = level1;
    level1.level = 1;
    level2.level = 2;
    struct Case {
        const char* name;
        bool inGather;
        Ray* ray;
        bool gathers;
    };
    const Case cases[] = {{"a cut of the eye ray", false, eyeRay, true},
                          {"inside a gather", true, &level1, true},
                          {"deep inside a gather", true, &level2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context.inFinalGather = c.inGather;
        context.ray = c.ray;
        const auto cut = Cut(Point(0.2f, 0.2f, 0), *lit, tree, 100);
        EXPECT_EQ(context.inFinalGather, c.inGather) << "the flag is put back";
        EXPECT_TRUE(context.generateChildRays);
        EXPECT_EQ(cut->finalGatherColour.r > 0.0f, c.gathers);
        context.inFinalGather = false;
        context.ray = eyeRay;
    }
}

// Collapsing sums the samples and the gathered light into one colour and frees the samples.
// A cut holds room only for the samples it took (a cache holds many cuts that may each take up
// to the most lights), and a collapsed cut holds none.
TEST_F(LightCutTest, CollapseSumsAndFrees) {
    SetClamp(1e30f);
    LitMaterial::Sample* lit = FloorSample();
    std::mt19937 random(4);
    SyntheticPhotons photons;
    AddRoomPhotons(photons, 500, random);
    VirtualLightsTree tree;
    BuildTree(tree, photons);
    const auto cut = Cut(Point(0, 0, 0), *lit, tree, 400);
    ASSERT_FALSE(cut->samples.empty());
    ASSERT_LT(cut->samples.size(), 400u) << "the error rule, not the limit, ends this cut";
    EXPECT_EQ(cut->samples.capacity(), cut->samples.size());
    double r = 0;
    for (const Light::SampleBase* s : cut->samples)
        r += s->GetColour(static_cast<const SampleContext*>(nullptr)).r;
    cut->finalGatherColour = Colour(0.25f, 0, 0, 1);
    cut->Collapse();
    EXPECT_TRUE(cut->collapsed);
    EXPECT_TRUE(cut->samples.empty());
    EXPECT_EQ(cut->samples.capacity(), 0u);
    EXPECT_NEAR(cut->collapsedColour.r, r + 0.25, 1e-5 * r);
}

// Light clamped away from the near field comes back through the gather: a point on a black wall
// just above a floor lit by a point light. Over seeds, the gathered colour equals what the clamp
// removed from the same cut (the unclamped cut with the same draws), within the gather's spread,
// the near-field photons' own noise and the cut's 2%.
class LightCutGather : public PhotonTestScene {};

TEST_F(LightCutGather, GatherGivesBackWhatTheClampRemoved) {
    AddFloor(0, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
    AddPlane(Normal(1, 0, 0), 0, Point(0, -1e6f, 0), Point(0, 1e6f, 1e6f),
             Diffuse(Colour(0, 0, 0, 1)));
    Interface::PointLight item;
    item.attenuation = InverseSquare(1);
    item.shadowing.shadowBias = 0;
    AddLight<PointLight>(item, Placed(Point(1.5f, 0, 1.5f)));
    Build();
    const std::unique_ptr<Photons> store = ShootPhotons(100000);
    ASSERT_GT(store->size(), 1000u);
    VirtualLightsTree tree;
    tree.SetPhotons(*store);
    tree.BuildHierarchy(10.0f);
    ASSERT_NE(tree.GetRoot(), nullptr);
    auto* wall = dynamic_cast<ORNShaderMaterial::Sample*>(Shoot(Point(1, 0, 0.15f), Vector(-1, 0, 0)));
    ASSERT_NE(wall, nullptr);
    const Point p(0, 0, 0.15f);
    const Normal n(1, 0, 0);
    constexpr float G = 0.5f;

    // The photons' own noise in what the clamp removes: each photon's excess over the clamp.
    double photonVariance = 0;
    const Point start = p + Vector(1e-4f, 0, 0);
    for (const Photon* photon : store->GetPhotons()) {
        const Vector d = photon->position - start;
        const double s = Dot(d, d), r = std::sqrt(s);
        const double g = (d.x / r) * -(Dot(photon->normal, d) / r) / s;
        if (d.x > 0 && g > G) {
            const double excess = Intensity(photon->colour) * (g - G);
            photonVariance += excess * excess;
        }
    }

    constexpr int Seeds = 32;
    double removed[Seeds], gathered[Seeds], total = 0;
    for (int k = 0; k < Seeds; ++k) {
        const auto make = [&](std::optional<float> clamp) {
            Interface::GIOptions options;
            options.geometryTermClamping = clamp;
            Globals::GetRenderSettings().SetGIOptions(options);
            GetThreadRandomGen().seed(1000u + unsigned(k));
            return std::make_unique<LightCut>(p, n, 0.0f, *wall, tree, 20000, context);
        };
        const auto open = make(1e30f);
        const auto clamped = make(G);
        double a = 0, b = 0;
        for (const Light::SampleBase* s : open->samples)
            a += Intensity(s->GetColour(static_cast<const SampleContext*>(nullptr)));
        for (const Light::SampleBase* s : clamped->samples)
            b += Intensity(s->GetColour(static_cast<const SampleContext*>(nullptr)));
        removed[k] = a - b;
        gathered[k] = Intensity(clamped->finalGatherColour);
        total += a / Seeds;
    }
    double meanRemoved = 0, meanGathered = 0;
    for (int k = 0; k < Seeds; ++k) {
        meanRemoved += removed[k] / Seeds;
        meanGathered += gathered[k] / Seeds;
    }
    double varRemoved = 0, varGathered = 0;
    for (int k = 0; k < Seeds; ++k) {
        varRemoved += (removed[k] - meanRemoved) * (removed[k] - meanRemoved) / (Seeds - 1);
        varGathered += (gathered[k] - meanGathered) * (gathered[k] - meanGathered) / (Seeds - 1);
    }
    const double tolerance =
        4 * std::sqrt(photonVariance + varRemoved / Seeds + varGathered / Seeds) + 0.02 * total;
    EXPECT_NEAR(meanGathered, meanRemoved, tolerance) << "cut total " << total;
    // Also shows that half the weight, (pi / 2) / n, would fail.
    EXPECT_GT(meanRemoved, 2 * tolerance) << "the clamp must remove a clear share";
}

} // namespace
