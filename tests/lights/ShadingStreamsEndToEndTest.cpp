// Eye rays shaded on worker teams of different sizes, in different orders: each sample's colour
// must come out the same bit for bit, since every draw of a sample's tree comes from streams
// fixed by the seed and the sample's own ray. A floor under a sized light and a sky, half in the
// shadow of a hovering square, so that area-light positions, sky directions and the soft shadow
// of each all draw.

#include "GridMap.h"
#include "LightKindTestSupport.h"
#include "core/Parallel.h"
#include "core/Team.h"
#include "core/ThreadRandomGen.h"
#include "interface/Lights.h"
#include "interface/commands/RenderOptions.h"
#include "lights/PointLight.h"
#include "lights/SkyLight.h"
#include "maps/Background.h"
#include "materials/ORNShaderMaterial.h"
#include "scene/EyeRays.h"
#include "scene/Plane.h"
#include "scene/RenderSettings.h"

#include "../materials/MaterialScene.h"
#include "../scene/TestSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

class ShadingStreams : public MaterialScene {
protected:
    ShadingStreams() {
        Globals::GetRenderSettings().SetTraceOptions(Interface::TraceOptions());
        auto background = std::make_unique<Background>();
        Globals::GetScene()->SetBackground(std::move(background));
    }
    ~ShadingStreams() override {
        Globals::GetScene()->Reset();
        Globals::GetScene()->SetBackground(nullptr);
        Globals::GetRenderSettings() = RenderSettings();
    }

    void BuildScene(bool sampledSky) {
        AddPlane(0, Orn([](Interface::Materials::Orn& i) {
            i.diffuseColour = Colour(0.7f, 0.6f, 0.5f, 1);
            i.specularColour = Colour(0, 0, 0, 1);
            i.reflectivity = 0;
            i.lobeValue2 = 0;
        }));
        // A square hovering over part of the floor, facing down.
        auto* square = new Plane(4100, Normal(0, 0, -1), -0.5f, Point(-0.5f, -0.5f, 0.5f),
                                 Point(0.5f, 0.5f, 0.5f));
        square->SetMaterial(Orn([](Interface::Materials::Orn&) {}));
        Keep(square);
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), square);

        Interface::PointLight lamp;
        lamp.attenuation = InverseSquare(1);
        lamp.area.width = 0.6f;
        lamp.area.height = 0.4f;
        lamp.area.maxSamples = 8;
        auto* light = Keep(new PointLight(lamp, lights_));
        light->SetTransform(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0.3f, 0.2f, 2));
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), light);

        Interface::SkyLight item;
        item.id = 50;
        item.sky.multiplier = 1;
        item.sky.raysPerSample = 16;
        if (!sampledSky)
            item.sky.skyColour = Colour(0.5f, 0.6f, 1, 1);
        auto* sky = Keep(new SkyLight(item, lights_));
        if (sampledSky)
            sky->SetMap(0, {Keep(new GridMap(32, 16, [](int x, int y) {
                                return Colour(1 + x % 5, 1 + y % 3, 2, 1);
                            })),
                            1});
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), sky);
        Build();
    }

    // Element 0 of every eye ray of a grid looking down at the floor, shaded on a team of
    // workers in the given order.
    std::vector<Colour> Shade(unsigned long workers, bool reversed) {
        constexpr int Side = 24;
        std::vector<Colour> colours(Side * Side);
        Team team(workers);
        const ScopedLoopTeam scope(team);
        ParallelForDynamic(0, colours.size(), 1, [&](unsigned long index) {
            const std::size_t i = reversed ? colours.size() - 1 - index : index;
            const Point eye(0, 0, 3);
            const Vector direction(float(i % Side) / Side - 0.5f, float(i / Side) / Side - 0.5f,
                                   -1);
            TestFrameBufferSample root(&allocator);
            PrimaryEyeRay ray(eye, direction, nullptr);
            ray.differentials = DifferentialRays(BasicRay(eye, direction), BasicRay(eye, direction));
            ray.frameBufferSample = &root;
            WorldSpaceSample* seen = nullptr;
            Context shading(&root);
            shading.Trace(ray, &root, seen);
            if (seen) {
                colours[i] = seen->EvaluateColours(nullptr).CreateColour(Vorel::Element(0));
                seen->DeleteTree(allocator);
            }
        });
        return colours;
    }

    static bool BitsEqual(const std::vector<Colour>& a, const std::vector<Colour>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
    }

private:
    SceneNodeMap lights_;
};

TEST_F(ShadingStreams, EverySampleHasTheSameColourOnAnyTeamAndInAnyOrder) {
    for (const bool sampledSky : {false, true}) {
        SCOPED_TRACE(sampledSky ? "a sky map" : "a sky colour");
        Globals::GetScene()->Reset();
        BuildScene(sampledSky);
        GlobalResetRandomSeeds(20261215u);
        const std::vector<Colour> reference = Shade(1, false);
        int lit = 0;
        for (const Colour& c : reference)
            lit += c.r > 0;
        ASSERT_GT(lit, 400) << "the floor is seen and lit";
        const unsigned long most = GetMaxThreads();
        EXPECT_TRUE(BitsEqual(Shade(std::min(2ul, most), false), reference)) << "two workers";
        EXPECT_TRUE(BitsEqual(Shade(most, true), reference)) << most << " workers, reversed";
        EXPECT_TRUE(BitsEqual(Shade(1, true), reference)) << "one worker, reversed";
        GlobalResetRandomSeeds(20261216u);
        EXPECT_FALSE(BitsEqual(Shade(most, false), reference)) << "another seed, other draws";
    }
}

} // namespace
