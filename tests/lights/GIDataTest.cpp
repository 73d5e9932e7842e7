#include "lights/GIData.h"

#include "../scene/LogCapture.h"
#include "PhotonTestScene.h"
#include "core/Globals.h"
#include "interface/commands/RenderOptions.h"
#include "materials/LitMaterialSample.h"
#include "scene/EyeRays.h"
#include "scene/RenderSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

class GIDataTest : public PhotonTestScene {
protected:
    ~GIDataTest() override {
        Globals::SetGIData(nullptr);
        Globals::isAborted = false;
    }

    void FloorAndLight() {
        AddFloor(0, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
        Interface::PointLight item;
        item.id = 77;
        item.attenuation = InverseSquare(2);
        item.shadowing.shadowBias = 0;
        AddLight<PointLight>(item, Placed(Point(0, 0, 2)));
        Build();
    }
};

TEST_F(GIDataTest, GenerationBuildsStoreTreeAndBuffer) {
    FloorAndLight();
    GIData data(Globals::GetScene()->GetLights(), true);
    data.SetResolution(64, 48);
    data.SetSubsampling(2);
    EXPECT_EQ(data.GetNumSamples(), 0u) << "no buffer yet";
    ASSERT_TRUE(data.GenerateGI(2000, 100)) << data.GetFailureReason();
    EXPECT_TRUE(data.IsGenerated());
    ASSERT_NE(data.GetBuffer(), nullptr);
    EXPECT_EQ(data.GetGIBuffer(), data.GetBuffer());
    EXPECT_FALSE(data.GetPhotons().empty());
    ASSERT_NE(data.GetTree().GetRoot(), nullptr);
    EXPECT_EQ(data.GetTree().GetLeafCount(), data.GetPhotons().size());
    EXPECT_EQ(data.GetBuffer()->GetMaxVirtualLights(), 100u);
    EXPECT_EQ(data.GetNumSamples(), 0u);
}

// Photons to use come from the wire: 0 would divide by 0 in the cut's statistics, billions
// would reserve gigabytes per shading point.
TEST_F(GIDataTest, PhotonsToUseAreClampedToASafeRange) {
    FloorAndLight();
    GIData data(Globals::GetScene()->GetLights(), true);
    ASSERT_TRUE(data.GenerateGI(500, 0));
    EXPECT_EQ(data.GetBuffer()->GetMaxVirtualLights(), 1u);
    data.SetNumVirtualLightsPerSample(4000000000u);
    EXPECT_EQ(data.GetBuffer()->GetMaxVirtualLights(), 65536u);
    data.SetNumVirtualLightsPerSample(300);
    EXPECT_EQ(data.GetBuffer()->GetMaxVirtualLights(), 300u);
}

// Only a want of memory leaves the render short of what its scene asked for.
TEST_F(GIDataTest, FailuresSayWhy) {
    struct Case {
        const char* name;
        bool light;
        std::uint64_t paths;
        bool abort;
        // A manual limit, in megabytes, when set.
        std::optional<std::uint32_t> manualMegabytes;
        const char* reason;
        bool isShortOfMemory;
    };
    // A megabyte holds about 1,500 photons: far fewer than a million paths leave on the floor.
    // A manual limit of 0 is 0 bytes, as the frame buffer takes it, not the automatic limit.
    const Case cases[] = {
        {"no paths", true, 0, false, std::nullopt,
         "too few photon paths (0) for 1 emitting lights", false},
        {"aborted", true, 1000, true, std::nullopt, "aborted", false},
        {"past the memory limit", true, 1000000, false, 1,
         "the photons of 1000000 paths would pass the memory limit of 1048576 bytes", true},
        {"a manual limit of 0", true, 1000, false, 0,
         "the photons of 1000 paths would pass the memory limit of 0 bytes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::TraceOptions options;
        if (c.manualMegabytes) {
            options.memoryLimits.memoryLimitMode = 2;
            options.memoryLimits.manualMemoryLimit = *c.manualMegabytes;
        }
        Globals::GetRenderSettings().SetTraceOptions(options);
        Globals::GetScene()->Reset();
        if (c.light) {
            FloorAndLight();
        } else {
            AddFloor(0, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
            Build();
        }
        GIData data(Globals::GetScene()->GetLights(), true);
        Globals::isAborted = c.abort;
        EXPECT_FALSE(data.GenerateGI(c.paths, 100));
        Globals::isAborted = false;
        EXPECT_EQ(data.GetFailureReason(), c.reason);
        EXPECT_EQ(data.IsShortOfMemory(), c.isShortOfMemory);
        EXPECT_FALSE(data.IsGenerated());
        EXPECT_EQ(data.GetBuffer(), nullptr);
        EXPECT_EQ(data.GetNumSamples(), 0u);
        EXPECT_TRUE(data.GetPhotons().empty());
    }
    Globals::GetRenderSettings() = RenderSettings();
}

// A scene without an emitting light has nothing for GI to add: a success that generates nothing,
// and no failure to report.
TEST_F(GIDataTest, NoEmitterIsNoFailure) {
    AddFloor(0, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
    Build();
    GIData data(Globals::GetScene()->GetLights(), true);
    EXPECT_TRUE(data.GenerateGI(1000, 100));
    EXPECT_TRUE(data.HasNothingToEmit());
    EXPECT_EQ(data.GetFailureReason(), "");
    EXPECT_FALSE(data.IsShortOfMemory());
    EXPECT_FALSE(data.IsGenerated());
    EXPECT_EQ(data.GetBuffer(), nullptr);
    EXPECT_TRUE(data.GetPhotons().empty());
}

// Between passes no sample reads a cut: the cuts made for single points go in a final render and
// with interactive GI alike, while interactive GI keeps its cached cut open for colour updates.
TEST_F(GIDataTest, CollapseDropsOwnCutsAndKeepsInteractiveCutsOpen) {
    FloorAndLight();
    auto* lit = dynamic_cast<LitMaterial::Sample*>(Shoot(Point(0, 0, 1), Vector(0, 0, -1)));
    ASSERT_NE(lit, nullptr);
    const EyeRay eye(Point(0, 0, 1), Vector(0, 0, -1), nullptr);
    for (const bool final : {true, false}) {
        SCOPED_TRACE(final ? "final render" : "interactive GI");
        GIData data(Globals::GetScene()->GetLights(), final);
        data.SetResolution(64, 48);
        ASSERT_TRUE(data.GenerateGI(2000, 100)) << data.GetFailureReason();
        GIBuffer& buffer = *data.GetBuffer();
        const Normal up(0, 0, 1);
        const LightCut* cached = buffer.PlaceCut(Point(0, 0, 0), up, 0.0f, *lit, context);
        buffer.GetOrCreateLightCut(eye, Point(1, 1, 0), up, 0.0f, *lit, context);
        context.inFinalGather = true;
        buffer.GetOrCreateLightCut(eye, Point(1, 1, 0), up, 0.0f, *lit, context);
        context.inFinalGather = false;
        ASSERT_EQ(buffer.GetNumCuts(), 3u);
        data.Collapse();
        EXPECT_EQ(buffer.GetNumCuts(), 1u);
        EXPECT_EQ(buffer.GetCuts().front(), cached);
        EXPECT_EQ(cached->collapsed, final);
    }
}

// The cached cuts obey the trace options' memory limit: past it the buffer drops them between
// passes, with one log line, and the render goes on making new ones.
TEST_F(GIDataTest, CachedCutsStayWithinTheMemoryLimit) {
    Interface::TraceOptions options;
    options.memoryLimits.memoryLimitMode = 2;
    options.memoryLimits.manualMemoryLimit = 1;
    Globals::GetRenderSettings().SetTraceOptions(options);
    FloorAndLight();
    auto* lit = dynamic_cast<LitMaterial::Sample*>(Shoot(Point(0, 0, 1), Vector(0, 0, -1)));
    ASSERT_NE(lit, nullptr);
    GIData data(Globals::GetScene()->GetLights(), true);
    data.SetResolution(64, 48);
    ASSERT_TRUE(data.GenerateGI(2000, 100)) << data.GetFailureReason();
    GIBuffer& buffer = *data.GetBuffer();
    context.fullDetail = false;
    int cuts = 0;
    while (buffer.GetHeldBytes() <= 1048576 && cuts < 100000) {
        buffer.PlaceCut(Point(0.001f * float(cuts % 1000), 0.001f * float(cuts / 1000), 0),
                        Normal(0, 0, 1), 0.0f, *lit, context);
        ++cuts;
    }
    context.fullDetail = true;
    ASSERT_GT(buffer.GetHeldBytes(), 1048576u) << cuts << " cuts";
    KorvaneTest::LogCapture log;
    data.Collapse();
    EXPECT_EQ(buffer.GetNumCuts(), 0u);
    EXPECT_EQ(log.CountOf("past the memory limit of 1048576 bytes"), 1) << log.text;
    Globals::GetRenderSettings() = RenderSettings();
}

// Published, the data answers IsGIGenerated only once tree and buffer exist, and a doubled light
// colour doubles every node's colour without tracing a photon again.
TEST_F(GIDataTest, PublishedDataRecoloursInPlace) {
    FloorAndLight();
    Globals::SetGIData(std::make_unique<GIData>(Globals::GetScene()->GetLights(), false));
    GIData* data = GIData::Published();
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(Globals::IsGIGenerated());
    ASSERT_TRUE(data->GenerateGI(1000, 50));
    EXPECT_TRUE(Globals::IsGIGenerated());
    std::vector<Colour> before;
    for (const VirtualLightsTreeNode& node : data->GetTree().GetNodes())
        before.push_back(node.light.colour);
    const std::size_t photons = data->GetPhotons().size();
    auto* light = dynamic_cast<PointLight*>(Globals::GetScene()->GetLights().front());
    ASSERT_NE(light, nullptr);
    light->colour = Colour(light->colour.r * 2, light->colour.g * 2, light->colour.b * 2, 1);
    light->UpdateColourForPhotons();
    data->UpdateColours();
    EXPECT_EQ(data->GetPhotons().size(), photons);
    const auto& nodes = data->GetTree().GetNodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_FLOAT_EQ(nodes[i].light.colour.r, 2 * before[i].r);
        EXPECT_FLOAT_EQ(nodes[i].light.colour.b, 2 * before[i].b);
    }
}

} // namespace
