// The ORN material lit by the real light kinds, with shadow rays traced through the scene: a
// Lambertian floor (roughness 0, no specular lobe, no reflection) seen from above, under a point
// light, under a sized light, and in the shadow of transparent surfaces.

#include "LightKindTestSupport.h"
#include "core/ThreadRandomGen.h"
#include "interface/Lights.h"
#include "interface/commands/RenderOptions.h"
#include "lights/PointLight.h"
#include "materials/ORNSample.h"
#include "materials/ORNShaderMaterial.h"
#include "scene/RenderSettings.h"

#include "../materials/MaterialScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

using Item = Interface::Materials::Orn;
using ORNSample = ORNShaderMaterial::Sample;

constexpr double InvPi = 0.3183098861837907;

// The floor's diffuse colour: a different albedo on every channel.
const Colour Rho(0.8f, 0.6f, 0.4f, 1);

// Row vectors: light space moved to p, unturned, so light-space -z is down.
Matrix Placed(const Point& p) {
    return Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, p.x, p.y, p.z);
}

// Exponent 2, decay from r0 on and also inside it, colour (1, 0.5, 0.25) unless changed.
Interface::PointLight PointItem(float r0) {
    Interface::PointLight item;
    item.attenuation = InverseSquare(r0);
    item.shadowing.shadowBias = 0;
    return item;
}

void ExpectRGB(const Colour& got, double r, double g, double b, double tolerance,
               const char* what) {
    EXPECT_NEAR(got.r, r, tolerance) << what;
    EXPECT_NEAR(got.g, g, tolerance) << what;
    EXPECT_NEAR(got.b, b, tolerance) << what;
}

class OrnLightingEndToEnd : public MaterialScene {
protected:
    OrnLightingEndToEnd() {
        // Entering and leaving hits are told by the geometric normal.
        Globals::GetRenderSettings().SetTraceOptions(Interface::TraceOptions());
        // The estimates' bounds hold for most draws, not all: every run draws the same ones.
        GlobalResetRandomSeeds(20261214u);
    }
    ~OrnLightingEndToEnd() override { Globals::GetRenderSettings() = RenderSettings(); }

    // Diffuse only: no specular colour, no reflection, no Phong lobe, roughness 0.
    ORNShaderMaterial* Floor() {
        return Orn([](Item& i) {
            i.diffuseColour = Rho;
            i.specularColour = Colour(0, 0, 0, 1);
            i.reflectivity = 0;
            i.lobeValue2 = 0;
            i.roughness = 0;
        });
    }

    PointLight* AddLight(const Interface::PointLight& item, const Point& where) {
        auto* light = Keep(new PointLight(item, lightMap_));
        light->SetTransform(Placed(where));
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), light);
        return light;
    }

    // The floor's sample where a ray straight down from eye meets it, built first.
    ORNSample* SeeFloor(const Point& eye) {
        Build();
        auto* sample = dynamic_cast<ORNSample*>(Shoot(eye, Vector(0, 0, -1)));
        EXPECT_NE(sample, nullptr);
        return sample;
    }

    static Colour Element0(const WorldSpaceSample& sample) {
        return sample.EvaluateColours(nullptr).CreateColour(Vorel::Element(0));
    }

    // Channel 0 (lit) over channel 1 (unshadowed) of the floor's one light sample.
    static Colour ShadowTint(const ORNSample& floor) {
        const auto& lights = floor.GetDirectLightSamples();
        EXPECT_EQ(lights.size(), 1u);
        if (lights.size() != 1)
            return Colour(-1, -1, -1, 1);
        const SampleContext at = At(floor.GetWorldPosition());
        const LightChannels channels = lights[0]->EvaluateLightChannels(&at);
        EXPECT_GT(channels.unshadowed.b, 0.0f);
        return Colour(channels.lit.r / channels.unshadowed.r,
                      channels.lit.g / channels.unshadowed.g,
                      channels.lit.b / channels.unshadowed.b, 1);
    }

private:
    SceneNodeMap lightMap_;
};

} // namespace

// Element 0 is rho / pi x C (r0 / d)^2 cos(theta) at each point of the floor, and nothing where the
// light is below the floor's plane.
TEST_F(OrnLightingEndToEnd, APointLightGivesTheLambertianInverseSquare) {
    struct Case {
        const char* name;
        Point light, point;
        float r0;
    };
    const Case cases[] = {
        {"straight above, at r0", {0, 0, 2}, {0, 0, 0}, 2},
        {"straight above, twice r0", {0, 0, 4}, {0, 0, 0}, 2},
        {"3-4-5 aside", {0, 0, 4}, {3, 0, 0}, 5},
        {"aside on both axes, r0 3", {1, -1, 2}, {-1, 1, 0}, 3},
        {"low and far: grazing", {0, 0, 0.5f}, {0, 6, 0}, 1},
        {"below the plane", {0, 0, -1}, {0.5f, 0, 0}, 1},
        {"below the plane, aside", {2, 0, -0.25f}, {0, 0, 0}, 1},
    };
    const double C[3] = {1, 0.5, 0.25};
    const double rho[3] = {Rho.r, Rho.g, Rho.b};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        AddFacingPlane(0, true, Floor());
        AddLight(PointItem(c.r0), c.light);
        ORNSample* floor = SeeFloor(Point(c.point.x, c.point.y, 1));
        ASSERT_NE(floor, nullptr);
        const double dx = c.light.x - c.point.x, dy = c.light.y - c.point.y,
                     dz = c.light.z - c.point.z;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double cosine = std::max(dz / d, 0.0);
        const double factor = InvPi * (c.r0 / d) * (c.r0 / d) * cosine;
        const Colour got = Element0(*floor);
        ExpectRGB(got, rho[0] * C[0] * factor, rho[1] * C[1] * factor, rho[2] * C[2] * factor,
                  1e-5 + 1e-5 * factor, "element 0");
    }
}

// The one-sided 1 x 1 light of colour 1, r0 = 1, 1 above the point: the mean over the square of
// 1 / (1 + x^2 + y^2)^2 is 0.75227, so element 0 comes to rho / pi x 0.75227.
TEST_F(OrnLightingEndToEnd, ASizedLightGivesRhoOverPiTimesTheLambertianSquare) {
    Interface::PointLight item = PointItem(1);
    item.lowerHalfOnly = true;
    item.attenuation.colour = Colour(1, 1, 1, 1);
    item.area.width = 1;
    item.area.height = 1;
    item.area.maxSamples = 256;
    AddFacingPlane(0, true, Floor());
    AddLight(item, Point(0, 0, 1));
    Build();
    const double rho[3] = {Rho.r, Rho.g, Rho.b};
    // Each eye ray's hit draws its own base of positions; every channel is one estimate.
    constexpr int Bases = 8;
    for (int channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(channel);
        double estimates[Bases];
        for (double& estimate : estimates) {
            auto* floor = dynamic_cast<ORNSample*>(Shoot(Point(0, 0, 1), Vector(0, 0, -1)));
            ASSERT_NE(floor, nullptr);
            const Colour got = Element0(*floor);
            const float value[3] = {got.r, got.g, got.b};
            estimate = value[channel] / (rho[channel] * InvPi);
        }
        double mean = 0, variance = 0;
        for (double e : estimates)
            mean += e / Bases;
        for (double e : estimates)
            variance += (e - mean) * (e - mean) / (Bases - 1);
        // Four standard errors of the mean over the bases, and float rounding of 256 terms.
        const double tolerance = 4 * std::sqrt(variance / Bases) + 1e-5;
        EXPECT_NEAR(mean, 0.7522747, tolerance) << "spread " << std::sqrt(variance);
        EXPECT_LT(tolerance, 0.01) << "the estimate says something";
    }
}

// A thin-walled pane halfway up tints the light by transparency x transmission: channel 0 is
// channel 1 x 0.5 x (1, 0.5, 0.25), and element 0 carries the tinted light.
TEST_F(OrnLightingEndToEnd, AThinWalledPaneTintsTheLightByItsTransmission) {
    AddFacingPlane(0, true, Floor());
    AddFacingPlane(2, true, Orn([](Item& i) {
                       i.transparency = 0.5f;
                       i.transmissionColour = Colour(1, 0.5f, 0.25f, 1);
                       i.thinWall = true;
                   }));
    AddLight(PointItem(4), Point(0, 0, 4));
    ORNSample* floor = SeeFloor(Point(0, 0, 1));
    ASSERT_NE(floor, nullptr);
    const Colour tint = ShadowTint(*floor);
    ExpectRGB(tint, 0.5, 0.25, 0.125, 1e-5, "channel 0 over channel 1");
    // Unshadowed the floor gets rho / pi x (1, 0.5, 0.25); the pane multiplies that by the tint.
    ExpectRGB(Element0(*floor), Rho.r * InvPi * 0.5, Rho.g * InvPi * 0.5 * 0.25,
              Rho.b * InvPi * 0.25 * 0.125, 1e-5, "element 0");
}

// A glass block 1 thick with volume range 2 and transparency 0.5: entering tints by the
// transparency only, leaving by transparency x (T vf + 1 - vf) with vf = 1 - (2 - 1) / 2 = 0.5,
// the path inside the block. The lit point's distance below the block does not enter.
TEST_F(OrnLightingEndToEnd, AGlassBlocksShadowTintIsTheSameAtEveryHeightBelowIt) {
    const float heights[] = {0, -1.5f, -6};
    for (float h : heights) {
        SCOPED_TRACE(h);
        Globals::GetScene()->Reset();
        ORNShaderMaterial* glass = Orn([](Item& i) {
            i.transparency = 0.5f;
            i.transmissionColour = Colour(1, 0.5f, 0.25f, 1);
            i.volumeRange = 2;
        });
        AddFacingPlane(h, true, Floor());
        AddFacingPlane(2, false, glass);
        AddFacingPlane(3, true, glass);
        AddLight(PointItem(1), Point(0, 0, 5));
        ORNSample* floor = SeeFloor(Point(0, 0, h + 1));
        ASSERT_NE(floor, nullptr);
        const Colour tint = ShadowTint(*floor);
        const double enter = 0.5;
        const auto leave = [](double t) { return 0.5 * (t * 0.5 + 0.5); };
        ExpectRGB(tint, enter * leave(1), enter * leave(0.5), enter * leave(0.25), 1e-5,
                  "channel 0 over channel 1");
    }
}
