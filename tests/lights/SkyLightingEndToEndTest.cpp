// A Lambertian ORN floor (roughness 0, albedo 0.5, no specular, no reflection) under a uniform
// sky of radiance 1: the irradiance is pi, so element 0 reads rho = 0.5 whichever way the sky is
// given and sampled. The bound is four standard errors of the mean over every direction, and
// under 1 %: a density off by 2 pi^2 / 6 pi (4.7 %) fails.

#include "lights/SkyLight.h"

#include "EnvironmentImages.h"
#include "GridMap.h"

#include "interface/Lights.h"
#include "interface/Materials.h"
#include "interface/commands/RenderOptions.h"
#include "maps/Background.h"
#include "maps/SkyMap.h"
#include "maps/TextureMap2D.h"
#include "materials/ORNSample.h"
#include "materials/ORNShaderMaterial.h"
#include "scene/RenderSettings.h"
#include "scene/SampleContext.h"

#include "../materials/MaterialScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace Vorel;
using KorvaneTest::GridMap;

namespace {

class SkyLightingEndToEnd : public KorvaneTest::MaterialScene {
protected:
    SkyLightingEndToEnd() {
        Globals::GetRenderSettings().SetTraceOptions(Interface::TraceOptions());
        auto background = std::make_unique<Background>();
        background_ = background.get();
        Globals::GetScene()->SetBackground(std::move(background));
    }
    ~SkyLightingEndToEnd() override {
        background_->SetMap(nullptr);
        Globals::GetScene()->Reset();
        Globals::GetScene()->SetBackground(nullptr);
        Globals::GetRenderSettings() = RenderSettings();
    }

    ORNShaderMaterial* Floor() {
        Interface::Materials::Orn item;
        item.id = 900;
        item.diffuseColour = Colour(0.5f, 0.5f, 0.5f, 1);
        item.specularColour = Colour(0, 0, 0, 1);
        item.reflectivity = 0;
        item.lobeValue2 = 0;
        item.roughness = 0;
        return Keep(new ORNShaderMaterial(item, nodes));
    }

    SkyLight* Sky(const std::function<void(Interface::SkyLight&)>& set) {
        Interface::SkyLight item;
        item.id = 50;
        item.sky.multiplier = 1;
        item.sky.raysPerSample = 2048;
        set(item);
        auto* sky = Keep(new SkyLight(item, nodes));
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), sky);
        return sky;
    }

    // Element 0 at points spread over the floor: the mean and its standard error, from the
    // spread of the per-point estimates.
    void Measure(int points, double& mean, double& standardError) {
        AddPlane(0, Floor());
        Build();
        std::vector<double> values;
        for (int i = 0; i < points; ++i) {
            const float x = float(i % 17) * 0.37f, y = float(i / 17) * 0.29f;
            WorldSpaceSample* seen = Shoot(Point(x, y, 1), Vector(0, 0, -1));
            ASSERT_NE(dynamic_cast<ORNShaderMaterial::Sample*>(seen), nullptr);
            values.push_back(seen->EvaluateColours(nullptr).CreateColour(Element(0)).g);
        }
        double sum = 0, squares = 0;
        for (double v : values)
            sum += v;
        mean = sum / points;
        for (double v : values)
            squares += (v - mean) * (v - mean);
        standardError = std::sqrt(squares / (points - 1) / points);
    }

    KorvaneTest::EnvironmentImageFolder images_;
    Background* background_ = nullptr;
};

} // namespace

TEST_F(SkyLightingEndToEnd, AUniformSkyOfRadianceOneGivesTheAlbedo) {
    auto* uniform = Keep(new GridMap(64, 32, [](int, int) { return Colour(1, 1, 1, 1); }));
    // A user's image, filtered as such.
    TextureMap2D* exr =
        Keep(images_
                 .LoadEXR(
                     "uniform.exr", 64, 32, [](int, int) { return Colour(1, 1, 1, 1); }, false)
                 .get());
    struct Case {
        const char* name;
        std::function<void(Interface::SkyLight&)> set;
        std::function<void(SkyLight&)> after;
        bool sampled;
    };
    const Case cases[] = {
        {"its own colour", [](Interface::SkyLight& i) { i.sky.skyColour = Colour(1, 1, 1, 1); },
         [](SkyLight&) {}, false},
        {"the background's colour", [](Interface::SkyLight& i) { i.sky.environmentSource = 0; },
         [this](SkyLight&) { background_->SetColour(Colour(1, 1, 1, 1)); }, false},
        {"a uniform map in slot 0", [](Interface::SkyLight&) {},
         [uniform](SkyLight& sky) {
             sky.SetMap(0, {uniform, 1});
         },
         true},
        {"the background's uniform map",
         [](Interface::SkyLight& i) { i.sky.environmentSource = 0; },
         [this, uniform](SkyLight&) {
             background_->SetColour(Colour(0, 0, 0, 1));
             background_->SetMap(uniform);
             background_->SetHasMap(true);
         },
         true},
        {"a uniform OpenEXR image in slot 0", [](Interface::SkyLight&) {},
         [exr](SkyLight& sky) {
             sky.SetMap(0, {exr, 1});
         },
         true},
        {"the background's uniform OpenEXR image",
         [](Interface::SkyLight& i) { i.sky.environmentSource = 0; },
         [this, exr](SkyLight&) {
             background_->SetColour(Colour(0, 0, 0, 1));
             background_->SetMap(exr);
             background_->SetHasMap(true);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkyLight* sky = Sky(c.set);
        c.after(*sky);
        Build();
        EXPECT_EQ(sky->GetSampler() != nullptr, c.sampled);
        double mean = 0, error = 0;
        Measure(300, mean, error);
        EXPECT_LT(4 * error, 0.005) << "the test must be able to tell 1 %";
        EXPECT_NEAR(mean, 0.5, 4 * error + 1e-5);
        Globals::GetScene()->Reset();
        background_->SetMap(nullptr);
        background_->SetHasMap(false);
        background_->SetColour(Colour(0, 0, 0, 1));
    }
}

// The analytic sky, its sun's disc (radius 0.02 rad, dimmed to a hundredth so that it gives
// about a third of the light) across the 1024 x 1024 grid the sampler reads, lights
// the floor with rho / pi times its horizontal irradiance, integrated here from the map itself:
// midpoints in (cos zenith, azimuth) away from the sun and a fine polar grid over it.
TEST_F(SkyLightingEndToEnd, TheAnalyticSkyLightsTheFloorByItsIntegral) {
    const float sunZenith = 0.7f, sunAzimuth = 1.1f, sunRadius = 0.02f;
    SkyMap* analytic = Keep(KorvaneTest::AnalyticSky(sunZenith, sunAzimuth, sunRadius, 0.01f).get());
    const Vector sun(std::sin(sunZenith) * std::cos(sunAzimuth),
                     std::sin(sunZenith) * std::sin(sunAzimuth), std::cos(sunZenith));
    const double cap = 3 * sunRadius;
    const auto angleToSun = [&](const Vector& d) {
        return std::atan2(Length(Cross(d, sun)), double(Dot(d, sun)));
    };
    double irradiance = 0;
    constexpr int Rings = 1000, Turns = 2000;
    for (int i = 0; i < Rings; ++i) {
        const double mu = (i + 0.5) / Rings, s = std::sqrt(1 - mu * mu);
        for (int k = 0; k < Turns; ++k) {
            const double phi = (k + 0.5) * 2 * M_PI / Turns;
            const Vector d(float(s * std::cos(phi)), float(s * std::sin(phi)), float(mu));
            if (angleToSun(d) < cap)
                continue;
            irradiance += analytic->Evaluate(d).g * mu * (1.0 / Rings) * (2 * M_PI / Turns);
        }
    }
    // About the sun: alpha from it, beta around it, in the frame (e1, e2, sun).
    const Vector e1 = Normalize(Cross(sun, Vector(0, 0, 1))), e2 = Cross(sun, e1);
    constexpr int Steps = 400;
    for (int i = 0; i < Steps; ++i) {
        const double alpha = (i + 0.5) * cap / Steps;
        for (int k = 0; k < Steps; ++k) {
            const double beta = (k + 0.5) * 2 * M_PI / Steps;
            const Vector d = sun * float(std::cos(alpha)) +
                             e1 * float(std::sin(alpha) * std::cos(beta)) +
                             e2 * float(std::sin(alpha) * std::sin(beta));
            irradiance += analytic->Evaluate(d).g * d.z * std::sin(alpha) * (cap / Steps) *
                          (2 * M_PI / Steps);
        }
    }
    const double sunShare = analytic->GetSunColour().g * M_PI * sunRadius * sunRadius * sun.z;
    ASSERT_GT(sunShare, 0.2 * irradiance) << "the sun must matter";

    SkyLight* sky = Sky([](Interface::SkyLight&) {});
    sky->SetMap(0, {analytic, 1});
    Build();
    ASSERT_NE(sky->GetSampler(), nullptr);
    double mean = 0, error = 0;
    Measure(300, mean, error);
    const double expected = 0.5 / M_PI * irradiance;
    // The sampler's colours are its regions' averages of the grid: 1 % for those.
    EXPECT_NEAR(mean, expected, 4 * error + 0.01 * expected) << "sun " << sunShare / irradiance;
    EXPECT_LT(4 * error, 0.01 * expected) << "the test must be able to tell 1 %";
}
