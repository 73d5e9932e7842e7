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
#include "lights/GIData.h"
#include "lights/PointLight.h"
#include "lights/SkyLight.h"
#include "maps/Background.h"
#include "materials/ORNShaderMaterial.h"
#include "scene/Camera.h"
#include "scene/EyeRays.h"
#include "scene/PixelSampleStatics.h"
#include "scene/Plane.h"
#include "scene/PolygonMesh.h"
#include "scene/RenderSettings.h"

#include "../materials/MaterialScene.h"
#include "../scene/TestSamples.h"

#include <gtest/gtest.h>

#include <array>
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

    // withWall: a lit wall at x = 1 beside the floor, whose photons light the floor again, and
    // the floor a mesh.
    void BuildScene(bool sampledSky, bool withWall = false) {
        ORNShaderMaterial* floorMaterial = Orn([](Interface::Materials::Orn& i) {
            i.diffuseColour = Colour(0.7f, 0.6f, 0.5f, 1);
            i.specularColour = Colour(0, 0, 0, 1);
            i.reflectivity = 0;
            i.lobeValue2 = 0;
        });
        if (withWall) {
            // A mesh, not a plane: a hit's footprint, which sets how far a GI cut reaches, is
            // measured on a triangle's edges.
            auto* floor = new PolygonMesh(
                {Point(-10, -10, 0), Point(10, -10, 0), Point(10, 10, 0), Point(-10, 10, 0)});
            floor->SetID(4102);
            floor->AddTriangleFan(4, 0, 1, 2, 3);
            floor->SetMaterial(floorMaterial);
            floor->SetTwoSided(true);
            Keep(floor);
            Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), floor);
        } else {
            AddPlane(0, floorMaterial);
        }
        // A square hovering over part of the floor, facing down.
        auto* square = new Plane(4100, Normal(0, 0, -1), -0.5f, Point(-0.5f, -0.5f, 0.5f),
                                 Point(0.5f, 0.5f, 0.5f));
        square->SetMaterial(Orn([](Interface::Materials::Orn&) {}));
        Keep(square);
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), square);
        if (withWall) {
            auto* wall = new Plane(4101, Normal(-1, 0, 0), -1, Point(1, -2, 0), Point(1, 2, 2));
            wall->SetMaterial(Orn([](Interface::Materials::Orn& i) {
                i.diffuseColour = Colour(0.2f, 0.8f, 0.3f, 1);
                i.specularColour = Colour(0, 0, 0, 1);
                i.reflectivity = 0;
                i.lobeValue2 = 0;
            }));
            Keep(wall);
            Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), wall);
        }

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
            ray.differentials =
                DifferentialRays(BasicRay(eye, direction), BasicRay(eye, direction));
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

    // Element 0 of the eye rays of a camera looking down at the floor, through the middle of
    // each pixel and a quarter pixel off it, shaded on a team of workers in the given order, with
    // the GI cuts placed on that team first (and made as the points need them) and the cuts of
    // single points dropped after.
    std::vector<Colour> ShadeWithGI(GIData* gi, unsigned long workers, bool reversed) {
        constexpr int Side = 16;
        PixelSampleStatics::width = 1.0f / Side;
        PixelSampleStatics::height = 1.0f / Side;
        const Camera camera(Point(0, 0, 3), Vector(0, 1, 0), Vector(0, 0, -1), 1, 1, 1, 1,
                            Camera::ProjectionMode::Perspective);
        std::vector<Colour> colours(2 * Side * Side);
        Team team(workers);
        const ScopedLoopTeam scope(team);
        if (gi) {
            gi->GetBuffer()->PlaceCuts(camera, Pixel::Region(0, 0, Side, Side));
            placed = gi->GetBuffer()->GetNumPlaces();
            places.clear();
            for (const CutPlace& place : gi->GetBuffer()->GetPlaces())
                places.push_back({place.point.x, place.point.y, place.point.z, place.normal.x,
                                  place.normal.y, place.normal.z, place.u, place.v});
            madeBefore = gi->GetBuffer()->GetNumCuts();
        }
        ParallelForDynamic(0, colours.size(), 1, [&](unsigned long index) {
            const std::size_t i = reversed ? colours.size() - 1 - index : index;
            const float offset = i % 2 ? 0.25f : 0.5f;
            const std::size_t pixel = i / 2;
            TestFrameBufferSample root(&allocator);
            PrimaryEyeRay ray = camera.GenerateRay((float(pixel % Side) + offset) / Side,
                                                   (float(pixel / Side) + offset) / Side);
            ray.frameBufferSample = &root;
            WorldSpaceSample* seen = nullptr;
            Context shading(&root);
            shading.fullDetail = false;
            shading.Trace(ray, &root, seen);
            if (seen) {
                colours[i] = seen->EvaluateColours(nullptr).CreateColour(Vorel::Element(0));
                seen->DeleteTree(allocator);
            }
        });
        if (gi) {
            held = gi->GetBuffer()->GetNumCuts();
            gi->Collapse();
        }
        return colours;
    }

    std::size_t placed = 0;
    // Each place's point, normal and eye ray, in the buffer's order.
    std::vector<std::array<float, 8>> places;
    std::size_t madeBefore = 0;
    std::size_t held = 0;

    static bool BitsEqual(const std::vector<Colour>& a, const std::vector<Colour>& b) {
        return a.size() == b.size() &&
               std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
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

// The same with global illumination: a point's indirect light comes from a cached cut placed
// before the pass or from a cut of its own, never from cuts a worker happened to make for the
// points it shaded before.
TEST_F(ShadingStreams, GIGivesEverySampleTheSameColourOnAnyTeamAndInAnyOrder) {
    BuildScene(false, true);
    GlobalResetRandomSeeds(20261215u);
    const std::vector<Colour> direct = ShadeWithGI(nullptr, 1, false);
    Globals::SetGIData(std::make_unique<GIData>(Globals::GetScene()->GetLights(), true));
    GIData* gi = GIData::Published();
    gi->SetResolution(16, 16);
    gi->SetSubsampling(2);
    ASSERT_TRUE(gi->GenerateGI(4000, 100)) << gi->GetFailureReason();
    const std::vector<Colour> reference = ShadeWithGI(gi, 1, false);
    EXPECT_GT(placed, 40u) << "cuts placed at the blocks' middles";
    EXPECT_EQ(madeBefore, 0u) << "no cut is made before a pass needs it";
    EXPECT_GT(held, 0u) << "the passes made the cuts they needed";
    int lit = 0;
    for (const Colour& c : reference)
        lit += c.r > 0;
    ASSERT_GT(lit, 200) << "the floor is seen and lit";
    const std::vector<std::array<float, 8>> referencePlaces = places;
    const unsigned long most = GetMaxThreads();
    EXPECT_TRUE(BitsEqual(ShadeWithGI(gi, std::min(2ul, most), false), reference)) << "two workers";
    EXPECT_TRUE(BitsEqual(ShadeWithGI(gi, most, true), reference)) << most << " workers, reversed";
    EXPECT_TRUE(places == referencePlaces) << "the same places in the same order on " << most
                                           << " workers";
    EXPECT_TRUE(BitsEqual(ShadeWithGI(gi, 1, true), reference)) << "one worker, reversed";
    EXPECT_FALSE(BitsEqual(direct, reference)) << "the indirect light counts";
    Globals::SetGIData(nullptr);
}

} // namespace
