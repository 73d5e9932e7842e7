#include "lights/AreaLight.h"

#include "HandedLightSamples.h"
#include "LightKindTestSupport.h"
#include "core/Globals.h"
#include "core/SobolTable.h"
#include "core/ThreadRandomGen.h"
#include "interface/Lights.h"
#include "lights/AreaLightSampleContainer.h"
#include "lights/PointLight.h"
#include "scene/Context.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/SceneNodeRef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

// Colour (1, 0.5, 0.25), r0 = 1, decay always: a w x h rectangle about the light's origin.
Interface::PointLight SizedItem(float width, float height, float depth = 0) {
    Interface::PointLight item;
    item.attenuation = InverseSquare(1);
    item.area.width = width;
    item.area.height = height;
    item.area.depth = depth;
    item.area.maxSamples = 16;
    return item;
}

// Row vectors: a quarter turn about x (y to z, z to -y), scaled by 2, then moved.
const Matrix TurnedScaledMoved(2, 0, 0, 0, 0, 2, 0, -2, 0, 3, -1, 5);

Point Mapped(const Point& p) {
    return Point(2 * p.x + 3, -2 * p.z - 1, 2 * p.y + 5);
}

// A container whose n positions have been drawn, without tracing: every slot empty and clear.
class Drawn {
public:
    Drawn(const PointLight& light, std::uint16_t n, std::uint16_t capacity)
        : shadows(capacity, nullptr), blocked(capacity, 0), container(capacity, light) {
        container.shadowSamples = shadows.data();
        container.blockedFlags = blocked.data();
        container.samples = n;
    }

    std::vector<WorldSpaceSample*> shadows;
    std::vector<std::uint8_t> blocked;
    AreaLightSampleContainer container;
};

// Counts the blocks handed out and given back, each of its own size.
class CountingAllocator final : public PassThroughAllocator {
public:
    void* New(std::size_t size) override {
        ++taken;
        lastSize = size;
        return PassThroughAllocator::New(size);
    }
    void Delete(void* memory) override {
        ++returned;
        PassThroughAllocator::Delete(memory);
    }

    int taken = 0, returned = 0;
    std::size_t lastSize = 0;
};

// What a transmitting surface leaves in a shadow ray's slot: a filter colour.
class Filter final : public WorldSpaceSample {
public:
    explicit Filter(Colour c) : colour(c) {}
    const Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override {
        return true;
    }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0; }
    Colour EvaluateColour(const SampleContext*) const override { return colour; }
    Colour colour;
};

} // namespace

TEST(AreaLight, ProbabilityIsTheSolidAngleDensityOfItsRectangle) {
    SceneNodeMap map;
    const SceneNodeRef<PointLight> plain(new PointLight(SizedItem(1, 1), map));
    const SceneNodeRef<PointLight> placed(new PointLight(SizedItem(1, 1), map));
    placed->SetTransform(TurnedScaledMoved);
    struct Case {
        const char* name;
        Point from, to; // in light space
        float expected;
    };
    // Without an absolute value a point behind the light gets a negative density.
    const Case cases[] = {{"2 below the centre", {0, 0, -2}, {0, 0, 0}, 4},
                          {"2 above the centre", {0, 0, 2}, {0, 0, 0}, -4},
                          {"45 degrees off the normal", {1, 0, -1}, {0, 0, 0},
                           2 * std::sqrt(2.0f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(plain->GetProbability(c.from, c.to), c.expected, 1e-5f);
        EXPECT_NEAR(placed->GetProbability(Mapped(c.from), Mapped(c.to)), c.expected, 1e-4f);
        EXPECT_NEAR(plain->GetProbability(c.from, c.to.x, c.to.y), c.expected, 1e-5f);
    }
}

TEST(AreaLightSampleContainer, PositionsComeFromTheTableAtItsBase) {
    SceneNodeMap map;
    const SceneNodeRef<PointLight> light(new PointLight(SizedItem(2, 4), map));
    Drawn drawn(*light, 3, 16);
    drawn.container.sobolBase = 65535;
    const SobolTable& table = GetAreaSobolTable();
    EXPECT_EQ(drawn.container.GetSample(0), table.Get(0, 65535));
    EXPECT_EQ(drawn.container.GetSample(1), table.Get(0, 0)) << "wraps to the table's start";
    std::vector<Point> positions;
    drawn.container.ApplyToSamples([&](Light::SampleBase* sample, const SampleContext*) {
        positions.push_back(static_cast<AreaLightSample*>(sample)->position);
        return true;
    });
    ASSERT_EQ(positions.size(), 3u);
    for (std::uint16_t i = 0; i < 3; ++i) {
        const auto [a, b] = table.Get(65535, i);
        EXPECT_EQ(positions[i], Point(a * 2, b * 4, 0));
        EXPECT_LE(std::fabs(positions[i].x), 1.0f);
        EXPECT_LE(std::fabs(positions[i].y), 2.0f);
    }
    int visited = 0;
    EXPECT_FALSE(drawn.container.ApplyToSamples([&](Light::SampleBase*, const SampleContext*) {
        return ++visited < 2;
    }));
    EXPECT_EQ(visited, 2) << "the first false stops the walk";
}

// The slots share the container's block: filling every one must leave the container whole, and
// freeing the container must give back exactly the one block.
TEST(AreaLightSampleContainer, CreatedWithItsSlotsInOneBlock) {
    SceneNodeMap map;
    const SceneNodeRef<PointLight> light(new PointLight(SizedItem(1, 1), map));
    for (const std::uint16_t capacity : {0, 1, 16, 4096}) {
        SCOPED_TRACE(capacity);
        CountingAllocator allocator;
        Context context;
        context.OverrideSampleAllocator(allocator);
        AreaLightSampleContainer* container =
            AreaLightSampleContainer::Create(context, capacity, *light);
        EXPECT_EQ(allocator.taken, 1);
        EXPECT_GE(allocator.lastSize, sizeof(AreaLightSampleContainer) +
                                          capacity * (sizeof(WorldSpaceSample*) + 1));
        const std::uint16_t base = container->sobolBase;
        for (std::uint16_t i = 0; i < capacity; ++i) {
            ASSERT_EQ(container->shadowSamples[i], nullptr) << i;
            ASSERT_EQ(container->blockedFlags[i], 0) << i;
            container->shadowSamples[i] = reinterpret_cast<WorldSpaceSample*>(container);
            container->blockedFlags[i] = 0xFF;
        }
        EXPECT_EQ(container->GetCapacity(), capacity);
        EXPECT_EQ(container->GetSampleCount(), 0);
        EXPECT_EQ(container->sobolBase, base);
        EXPECT_EQ(&container->GetPointLight(), light.get());
        container->Delete(allocator);
        EXPECT_EQ(allocator.returned, 1);
        context.ClearSampleAllocatorOverride();
    }
}

TEST(AreaLightSampleContainer, ADepthAloneMakesASizedLightWithEveryPositionAtTheOrigin) {
    SceneNodeMap map;
    const SceneNodeRef<PointLight> light(new PointLight(SizedItem(0, 0, 1), map));
    EXPECT_TRUE(light->HasSize());
    Drawn drawn(*light, 4, 4);
    EXPECT_TRUE(drawn.container.HasArea());
    drawn.container.ApplyToSamples([](Light::SampleBase* sample, const SampleContext*) {
        EXPECT_EQ(static_cast<AreaLightSample*>(sample)->position, Point(0, 0, 0));
        return true;
    });
    const SceneNodeRef<PointLight> unsized(new PointLight(SizedItem(0, 0, 0), map));
    EXPECT_FALSE(unsized->HasSize());
}

TEST(AreaLightSampleContainer, DescribesItselfAndHasNoColourOfItsOwn) {
    SceneNodeMap map;
    const SceneNodeRef<PointLight> light(new PointLight(SizedItem(1, 1), map));
    Drawn drawn(*light, 4, 16);
    SampleTreeOutputter out(drawn.container);
    std::ostringstream text;
    text << out;
    EXPECT_NE(text.str().find("AreaLightSampleContainer"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Samples: 4MaxSamples: 16"), std::string::npos) << text.str();
    const SampleContext ctx = At(Point(0, 0, -1));
    ExpectChannels(drawn.container.EvaluateLightChannels(&ctx), 0, 0, 0);
    EXPECT_EQ(drawn.container.GetWorldDirection(&ctx), Vector(0, 0, 0));
}

TEST(AreaLightSampleContainer, BlockedPositionsAddTheirWeightToTheShadowAmount) {
    SceneNodeMap map;
    const SceneNodeRef<PointLight> light(new PointLight(SizedItem(0, 0, 1), map));
    Drawn drawn(*light, 4, 4);
    drawn.blocked[1] = 1;
    const SampleContext ctx = At(Point(0, 0, -1));
    // Every position lies at the origin, 1 above the point: each gives C / 4 unshadowed.
    std::vector<LightChannels> got;
    drawn.container.ApplyToSamples([&](Light::SampleBase* sample, const SampleContext*) {
        got.push_back(static_cast<AreaLightSample*>(sample)->EvaluateLightChannels(&ctx));
        return true;
    });
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const bool blocked = i == 1;
        ExpectChannels(got[i], blocked ? 0 : 0.25f, 0.25f, blocked ? 0.25f : 0);
    }
    // The container's own colour is the plain sum of its weighted positions: three lit quarters.
    const Colour sum = drawn.container.EvaluateColour(&ctx);
    EXPECT_NEAR(sum.r, 0.75f, 1e-5f);
}

// The one-sided 1 x 1 light of colour 1 with r0 = 1, 1 above the point, sends
// channel 1 x cos = the mean of 1 / (1 + x^2 + y^2)^2 over the unit square: 0.75227.
TEST(AreaLightSampleContainer, TheSumOverPositionsApproachesTheLambertianSquare) {
    Globals::randomSeed = 1234;
    GlobalResetRandomSeeds(1234);
    Interface::PointLight item = SizedItem(1, 1);
    item.lowerHalfOnly = true;
    item.attenuation.colour = Colour(1, 1, 1, 1);
    SceneNodeMap map;
    const SceneNodeRef<PointLight> light(new PointLight(item, map));
    light->SetTransform(TurnedScaledMoved);
    const SampleContext ctx = At(Mapped(Point(0, 0, -1)));
    // The receiver faces the light: up in light space is -y in the world.
    const Vector normal(0, -1, 0);
    constexpr int Bases = 16;
    std::vector<double> estimates;
    for (int base = 0; base < Bases; ++base) {
        Drawn drawn(*light, 64, 64);
        drawn.container.sobolBase = SobolTable::NewBaseIndex();
        double sum = 0;
        drawn.container.ApplyToSamples([&](Light::SampleBase* sample, const SampleContext*) {
            const float cosine = Dot(normal, sample->GetWorldDirection(&ctx));
            sum += sample->EvaluateLightChannels(&ctx).unshadowed.r * cosine;
            return true;
        });
        estimates.push_back(sum);
    }
    double mean = 0;
    for (double e : estimates)
        mean += e / Bases;
    double variance = 0;
    for (double e : estimates)
        variance += (e - mean) * (e - mean) / (Bases - 1);
    // Four standard errors of the mean over the bases, and float rounding of 64 terms.
    const double tolerance = 4 * std::sqrt(variance / Bases) + 1e-5;
    EXPECT_NEAR(mean, 0.7522747, tolerance) << "spread " << std::sqrt(variance);
    EXPECT_LT(tolerance, 0.01) << "the estimate says something";
    Globals::randomSeed.reset();
}

// The container works out its positions' directions and channels in one walk; each must be what
// the position's own sample answers, to the bit, on any light and in every shadow state.
TEST(AreaLightSampleContainer, HandsEachPositionWhatItsSampleAnswers) {
    Interface::PointLight oneSided = SizedItem(2, 1);
    oneSided.lowerHalfOnly = true;
    Interface::PointLight unshadowed = SizedItem(2, 1);
    unshadowed.shadowing.castsShadows = false;
    Interface::PointLight faded = SizedItem(2, 1);
    faded.shadowing.shadowDensity = 0.5f;
    struct Case {
        const char* name;
        Interface::PointLight item;
        bool placed;
    };
    const Case cases[] = {{"plain", SizedItem(2, 1), false},
                          {"turned, scaled and moved", SizedItem(2, 1), true},
                          {"one-sided", oneSided, true},
                          {"casting no shadows", unshadowed, true},
                          {"half a shadow", faded, false}};
    Filter tint(Colour(0.5f, 0.25f, 1, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneNodeMap map;
        const SceneNodeRef<PointLight> light(new PointLight(c.item, map));
        if (c.placed)
            light->SetTransform(TurnedScaledMoved);
        // 19 positions: a full run of sixteen and three more, each with every shadow state.
        Drawn drawn(*light, 19, 20);
        drawn.container.sobolBase = 40000;
        drawn.blocked[2] = drawn.blocked[7] = drawn.blocked[17] = 1;
        drawn.shadows[4] = drawn.shadows[7] = drawn.shadows[18] = &tint;
        const SampleContext ctx = At(c.placed ? Mapped(Point(0.3f, -0.2f, -1.5f))
                                              : Point(0.3f, -0.2f, -1.5f));
        Keeper keeper;
        drawn.container.ApplyToDirectLight(ctx, keeper);
        std::vector<Handed> answered;
        drawn.container.ApplyToSamples([&](const Light::SampleBase* sample, const SampleContext*) {
            answered.push_back({static_cast<const AreaLightSample*>(sample)->position,
                                sample->GetWorldDirection(&ctx),
                                sample->EvaluateLightChannels(&ctx)});
            return true;
        });
        ASSERT_EQ(keeper.handed.size(), 19u);
        ASSERT_EQ(answered.size(), 19u);
        ExpectSameHanded(keeper.handed, answered);
        EXPECT_GT(keeper.handed[0].channels.lit.r, 0.0f) << "the case lights something";
    }
}

// Without a lit point there is nothing to light: each position is handed black, as its sample
// answers.
TEST(AreaLightSampleContainer, HandsBlackWithoutALitPoint) {
    SceneNodeMap map;
    const SceneNodeRef<PointLight> light(new PointLight(SizedItem(1, 1), map));
    Drawn drawn(*light, 3, 4);
    const SampleContext nowhere(nullptr);
    Keeper keeper;
    drawn.container.ApplyToDirectLight(nowhere, keeper);
    ASSERT_EQ(keeper.handed.size(), 3u);
    for (const Handed& h : keeper.handed) {
        EXPECT_EQ(h.direction, Vector(0, 0, 0));
        ExpectChannels(h.channels, 0, 0, 0);
    }
}
