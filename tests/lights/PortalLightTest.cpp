// Portal lights in a closed room lit through a 1 x 1 hole in its ceiling: the sample split, which
// shadow rays the window stops, and the floor's light against the exact form factor.

#include "lights/PortalLight.h"

#include "EnvironmentImages.h"
#include "GridMap.h"

#include "interface/Lights.h"
#include "interface/Materials.h"
#include "interface/commands/RenderOptions.h"
#include "lights/LightRayBuffer.h"
#include "lights/PointLight.h"
#include "lights/SkyLight.h"
#include "maps/TextureMap2D.h"
#include "materials/ChalkMaterial.h"
#include "materials/CutoutMaterial.h"
#include "materials/ORNSample.h"
#include "materials/ORNShaderMaterial.h"
#include "scene/PolygonMesh.h"
#include "scene/RenderSettings.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"

#include "../materials/MaterialScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace Vorel;
using KorvaneTest::GridMap;

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr float CeilingHeight = 2;

// The form factor from a point to a parallel rectangle of sides a and b at height h whose corner
// is straight above it.
double CornerFormFactor(double a, double b, double h) {
    const double x = a / h, y = b / h;
    const double sx = std::sqrt(1 + x * x), sy = std::sqrt(1 + y * y);
    return (x / sx * std::atan(y / sx) + y / sy * std::atan(x / sy)) / (2 * Pi);
}

class PortalRoom : public KorvaneTest::MaterialScene {
protected:
    PortalRoom() { Globals::GetRenderSettings().SetTraceOptions(Interface::TraceOptions()); }
    ~PortalRoom() override {
        Globals::GetScene()->Reset();
        Globals::GetRenderSettings() = RenderSettings();
    }

    // A two-sided quad (planes are unbounded, which a room with a hole cannot use).
    void Quad(const Point& a, const Point& b, const Point& c, const Point& d, Material* material) {
        auto* mesh = new PolygonMesh({a, b, c, d});
        mesh->SetID(nextId_++);
        mesh->AddTriangleFan(4, 0, 1, 2, 3);
        mesh->SetMaterial(material);
        mesh->SetTwoSided(true);
        Keep(mesh);
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), mesh);
    }
    void Horizontal(float x0, float y0, float x1, float y1, float z, Material* material) {
        Quad(Point(x0, y0, z), Point(x1, y0, z), Point(x1, y1, z), Point(x0, y1, z), material);
    }

    // Walls at x, y = +-5, opaque and black; a ceiling at z = 2 with the hole [-0.5, 0.5]^2 and
    // the floor z = 0, both Lambertian with albedo 0.5.
    void BuildRoom() {
        Interface::Materials::Orn item;
        item.id = nextId_++;
        item.diffuseColour = Colour(0.5f, 0.5f, 0.5f, 1);
        item.specularColour = Colour(0, 0, 0, 1);
        item.reflectivity = 0;
        item.lobeValue2 = 0;
        item.roughness = 0;
        auto* lambert = Keep(new ORNShaderMaterial(item, nodes));
        Material* black = Chalk(nextId_++, Colour(0, 0, 0, 1));
        const float h = CeilingHeight, big = 5;
        Horizontal(-big, -big, -0.5f, big, h, lambert);
        Horizontal(0.5f, -big, big, big, h, lambert);
        Horizontal(-0.5f, -big, 0.5f, -0.5f, h, lambert);
        Horizontal(-0.5f, 0.5f, 0.5f, big, h, lambert);
        Horizontal(-big, -big, big, big, 0, lambert);
        Quad(Point(-big, -big, 0), Point(-big, big, 0), Point(-big, big, h), Point(-big, -big, h),
             black);
        Quad(Point(big, -big, 0), Point(big, big, 0), Point(big, big, h), Point(big, -big, h),
             black);
        Quad(Point(-big, -big, 0), Point(big, -big, 0), Point(big, -big, h), Point(-big, -big, h),
             black);
        Quad(Point(-big, big, 0), Point(big, big, 0), Point(big, big, h), Point(-big, big, h),
             black);
    }

    SkyLight* Sky(std::uint32_t rays, ColourMap2D* map = nullptr) {
        Interface::SkyLight item;
        item.id = nextId_++;
        item.sky.skyColour = Colour(1, 1, 1, 1);
        item.sky.raysPerSample = rays;
        auto* sky = Keep(new SkyLight(item, nodes));
        if (map)
            sky->SetMap(0, {map, 1});
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), sky);
        return sky;
    }

    PortalLight* Portal(std::uint32_t samples, bool shadows = true) {
        Interface::PortalLight item;
        item.id = nextId_++;
        item.area.width = 1;
        item.area.height = 1;
        item.area.maxSamples = samples;
        item.shadowing.castsShadows = shadows;
        auto* portal = Keep(new PortalLight(item, nodes));
        // Just above the opening, so that the ceiling lies on its lit side.
        portal->SetTransform(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, CeilingHeight + 0.1f));
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), portal);
        return portal;
    }

    // Element 0 of the sample seen from eye along dir, as the mean over `count` shots with its
    // standard error.
    void Measure(const Point& eye, const Vector& dir, int count, double& mean, double& error) {
        std::vector<double> values;
        for (int i = 0; i < count; ++i) {
            WorldSpaceSample* seen = Shoot(eye, dir);
            ASSERT_NE(seen, nullptr);
            values.push_back(seen->EvaluateColours(nullptr).CreateColour(Element(0)).g);
        }
        double sum = 0;
        for (double v : values)
            sum += v;
        mean = sum / count;
        double squares = 0;
        for (double v : values)
            squares += (v - mean) * (v - mean);
        error = std::sqrt(squares / (count - 1) / count);
    }

    std::uint32_t nextId_ = 3000;
};

// A 512 x 256 OpenEXR sky of 0.5 with a 2 x 2 sun of 20000 about 7 degrees from the zenith
// (7e-5 sr, the real sun's size, 90 % of the light), which the floor under the hole sees through
// it; read texel by texel.
constexpr int SkyW = 512, SkyH = 256, SunX = 100, SunY = 9;
constexpr float SunValue = 20000;
Colour SunSky(int x, int y) {
    const bool sun = x >= SunX && x < SunX + 2 && y >= SunY && y < SunY + 2;
    return sun ? Colour(SunValue, SunValue, SunValue, 1) : Colour(0.5f, 0.5f, 0.5f, 1);
}

// The floor's irradiance under the hole's centre from that sky: 0.5 pi F, and the sun's pixels
// (wholly inside the hole's view) over the 0.5 they replace, each its cosine-weighted solid angle.
double SunSkyIrradiance() {
    const double hole = 4 * CornerFormFactor(0.5, 0.5, CeilingHeight);
    double sun = 0;
    for (int y = SunY; y < SunY + 2; ++y) {
        const double lat0 = (y - SkyH / 2.0) * Pi / SkyH, lat1 = (y + 1 - SkyH / 2.0) * Pi / SkyH;
        const double band = (std::sin(lat0) * std::sin(lat0) - std::sin(lat1) * std::sin(lat1)) / 2;
        sun += 2 * (SunValue - 0.5) * band * (2 * Pi / SkyW);
    }
    return 0.5 * Pi * hole + sun;
}

} // namespace

// Straight under the hole's centre the floor reads rho / pi times the irradiance through it,
// with the hole open and with a portal in it, the portal's shadows on and off.
TEST_F(PortalRoom, TheFloorReadsTheSameThroughAnOpenHoleAndThroughAPortal) {
    KorvaneTest::EnvironmentImageFolder images;
    TextureMap2D* sunSky = Keep(images.LoadEXR("sun.exr", SkyW, SkyH, SunSky, true).get());
    struct SkyCase {
        const char* name;
        ColourMap2D* map;
        double expected;
    };
    const SkyCase skies[] = {
        {"a uniform sky of 1", nullptr, 0.5 * 4 * CornerFormFactor(0.5, 0.5, CeilingHeight)},
        {"an OpenEXR sky whose sun shows through the hole", sunSky, 0.5 / Pi * SunSkyIrradiance()},
    };
    struct Case {
        const char* name;
        bool portal, shadows;
        std::uint32_t skyRays;
        int shots;
    };
    const Case cases[] = {
        {"the open hole", false, true, 1024, 400},
        // The window hangs just above the hole, so a few of the sky's own directions pass the
        // hole beside it: they need as many rays as the open hole.
        {"a portal", true, true, 1024, 400},
        {"a portal without shadows", true, false, 1024, 100},
    };
    for (const SkyCase& sky : skies)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(sky.name) + ", " + c.name);
            BuildRoom();
            Sky(c.skyRays, sky.map);
            if (c.portal)
                Portal(1024, c.shadows);
            Build();
            // Cosine-weighted sky directions, as the progressive passes ask for.
            context.fullDetail = false;
            double mean = 0, error = 0;
            Measure(Point(0, 0, 1), Vector(0, 0, -1), c.shots, mean, error);
            EXPECT_NEAR(mean, sky.expected, 4 * error + 1e-6) << "standard error " << error;
            if (c.portal && c.shadows) {
                EXPECT_LT(4 * error, 0.01 * sky.expected) << "the portal must tell 1 %";
            }
            Globals::GetScene()->Reset();
        }
}

// With the portal's shadows off a sky direction that misses the window must still add nothing:
// the ceiling's underside beside the hole sees no sky, uniform or with a sun.
TEST_F(PortalRoom, AMissedWindowAddsNothingEvenWithoutShadows) {
    KorvaneTest::EnvironmentImageFolder images;
    TextureMap2D* sunSky = Keep(images.LoadEXR("sun.exr", SkyW, SkyH, SunSky, true).get());
    for (ColourMap2D* map :
         {static_cast<ColourMap2D*>(nullptr), static_cast<ColourMap2D*>(sunSky)}) {
        SCOPED_TRACE(map ? "an OpenEXR sky with a sun" : "a uniform sky");
        BuildRoom();
        Sky(16, map);
        Portal(64, false);
        Build();
        context.fullDetail = false;
        double mean = 0, error = 0;
        Measure(Point(1, 1, 1), Vector(0, 0, 1), 20, mean, error);
        EXPECT_EQ(mean, 0.0);
        Globals::GetScene()->Reset();
    }
}

TEST_F(PortalRoom, SamplesSplitBetweenWindowAndSkyAndOnlySkyShadowRaysStop) {
    BuildRoom();
    Sky(16);
    PortalLight* portal = Portal(5);
    Build();
    WorldSpaceSample* seen = Shoot(Point(0, 0, 1), Vector(0, 0, -1));
    auto* floor = dynamic_cast<ORNShaderMaterial::Sample*>(seen);
    ASSERT_NE(floor, nullptr);
    const PortalLight::SampleContainer* container = nullptr;
    const SkyLight::SampleContainer* skySamples = nullptr;
    for (const Light::SampleBase* s : floor->GetDirectLightSamples()) {
        if (!container)
            container = dynamic_cast<const PortalLight::SampleContainer*>(s);
        if (!skySamples)
            skySamples = dynamic_cast<const SkyLight::SampleContainer*>(s);
    }
    ASSERT_NE(container, nullptr);
    ASSERT_NE(skySamples, nullptr);
    EXPECT_EQ(container->GetAreaSampleCount(), 2) << "5 = 2 on the window + 3 in the sky";
    EXPECT_EQ(container->GetSamples().size(), 5u);
    // The sky's own directions through the hole meet the portal and stop there; the rest meet
    // the black ceiling. Either way none of them lights the floor.
    for (std::uint16_t i = 0; i < skySamples->samples; ++i)
        EXPECT_TRUE(skySamples->MakeSample(i).IsBlocked()) << i;
    // The window's own rays pass it.
    for (const auto& sample : container->GetSamples()) {
        if (sample.IsAreaSample()) {
            EXPECT_FALSE(sample.IsBlocked());
        }
    }

    // Camera rays pass the window: looking up through it, the ray goes on and meets nothing.
    auto* up = dynamic_cast<CutoutMaterial::Sample*>(Shoot(Point(0, 0, 1), Vector(0, 0, 1)));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->continuation, nullptr);

    // A sky replaced by another kind of light leaves the portals dark, without an exception.
    Interface::PointLight point;
    auto* replacement = Keep(new PointLight(point, nodes));
    EXPECT_NO_THROW(
        Globals::GetScene()->ReplaceNode(Globals::GetScene()->GetSkyLight(), replacement));
    Build();
    WorldSpaceSample* dark = Shoot(Point(0, 0, 1), Vector(0, 0, -1));
    auto* darkFloor = dynamic_cast<ORNShaderMaterial::Sample*>(dark);
    ASSERT_NE(darkFloor, nullptr);
    for (const Light::SampleBase* s : darkFloor->GetDirectLightSamples())
        EXPECT_EQ(dynamic_cast<const PortalLight::SampleContainer*>(s), nullptr);
    (void)portal;
}

// The portal shoots the sky's photons: it takes its share of the paths beside a point light.
TEST_F(PortalRoom, APortalTakesItsShareOfThePhotonPaths) {
    BuildRoom();
    Sky(16);
    PortalLight* portal = Portal(5);
    Interface::PointLight item;
    auto* point = Keep(new PointLight(item, nodes));
    LightRayBuffer buffer({portal, point});
    ASSERT_EQ(buffer.GetEmitters().size(), 2u);
    EXPECT_EQ(buffer.GetEmitters()[0], portal);
    EXPECT_EQ(buffer.GetEmitters()[1], point);
}

namespace {

// The dump's text lines without the tree's indentation, joints and line ends.
std::vector<std::string> DumpLines(const Shader::Sample& sample) {
    SampleTreeOutputter out(sample);
    std::ostringstream text;
    text << out;
    std::vector<std::string> lines;
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t start = line.find_first_not_of(" |-+");
        lines.push_back(start == std::string::npos ? "" : line.substr(start));
    }
    return lines;
}

template <class T> std::string Text(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

TEST_F(PortalRoom, TheSampleTreeDumpDescribesTheSkyAndPortalSamples) {
    BuildRoom();
    Sky(3);
    Portal(5);
    Build();
    auto* floor = dynamic_cast<ORNShaderMaterial::Sample*>(Shoot(Point(0, 0, 1), Vector(0, 0, -1)));
    ASSERT_NE(floor, nullptr);
    const PortalLight::SampleContainer* portal = nullptr;
    const SkyLight::SampleContainer* sky = nullptr;
    for (const Light::SampleBase* s : floor->GetDirectLightSamples()) {
        if (!portal)
            portal = dynamic_cast<const PortalLight::SampleContainer*>(s);
        if (!sky)
            sky = dynamic_cast<const SkyLight::SampleContainer*>(s);
    }
    ASSERT_NE(portal, nullptr);
    ASSERT_NE(sky, nullptr);

    // The sky's container: its counts on two lines, then three lines per direction.
    std::vector<std::string> expected = {"SkyLight::SampleContainer", "Samples: 3",
                                         "MaxSamples: 3"};
    for (std::uint16_t i = 0; i < 3; ++i) {
        const SkyLight::Sample sample = sky->MakeSample(i);
        expected.push_back(Text(i) + ": " + ColourText(sample.EvaluateLightChannels(nullptr).lit));
        const Vector d = sky->directions[i].GetVector();
        expected.push_back("Direction:(" + Text(d.x) + ", " + Text(d.y) + ", " + Text(d.z) + ")");
        expected.push_back("Weight: " + Text(sky->probabilities[i]));
    }
    EXPECT_EQ(DumpLines(*sky), expected);
    const SkyLight::Sample skySample = sky->MakeSample(1);
    EXPECT_EQ(DumpLines(skySample),
              (std::vector<std::string>{
                  "SkyLight::Sample",
                  ColourText(skySample.GetColour(static_cast<const SampleContext*>(nullptr)))}));

    // The portal's container: both counts on one line, with nothing between them; then the
    // shadow samples of its rays, as children.
    const std::vector<std::string> portalLines = DumpLines(*portal);
    ASSERT_GE(portalLines.size(), 2u);
    EXPECT_EQ(portalLines[0], "PortalLightSampleContainer");
    EXPECT_EQ(portalLines[1], "Samples: 5MaxSamples: 5");
    const auto& samples = portal->GetSamples();
    ASSERT_EQ(samples.size(), 5u);
    EXPECT_EQ(DumpLines(samples[0]).at(0), "PortalAreaLightSample");
    const auto& skyDirection = samples[4];
    EXPECT_EQ(DumpLines(skyDirection),
              (std::vector<std::string>{
                  "PortalSkyLightSample",
                  ColourText(skyDirection.GetColour(static_cast<const SampleContext*>(nullptr)))}));
}
