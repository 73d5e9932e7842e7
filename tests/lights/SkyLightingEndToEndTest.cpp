// A Lambertian ORN floor (roughness 0, albedo 0.5, no specular, no reflection) under a uniform
// sky of radiance 1: the irradiance is pi, so element 0 reads rho = 0.5 whichever way the sky is
// given and sampled. The bound is four standard errors of the mean over every direction, and
// under 1 %: a density off by 2 pi^2 / 6 pi (4.7 %) fails.

#include "lights/SkyLight.h"

#include "GridMap.h"

#include "interface/Lights.h"
#include "interface/Materials.h"
#include "interface/commands/RenderOptions.h"
#include "maps/Background.h"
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

    Background* background_ = nullptr;
};

} // namespace

TEST_F(SkyLightingEndToEnd, AUniformSkyOfRadianceOneGivesTheAlbedo) {
    auto* uniform = Keep(new GridMap(64, 32, [](int, int) { return Colour(1, 1, 1, 1); }));
    struct Case {
        const char* name;
        std::function<void(Interface::SkyLight&)> set;
        std::function<void(SkyLight&)> after;
        bool sampled;
    };
    const Case cases[] = {
        {"its own colour", [](Interface::SkyLight& i) { i.sky.skyColour = Colour(1, 1, 1, 1); },
         [](SkyLight&) {}, false},
        {"the background's colour",
         [](Interface::SkyLight& i) { i.sky.environmentSource = 0; },
         [this](SkyLight&) { background_->SetColour(Colour(1, 1, 1, 1)); }, false},
        {"a uniform map in slot 0", [](Interface::SkyLight&) {},
         [uniform](SkyLight& sky) { sky.SetMap(0, {uniform, 1}); }, true},
        {"the background's uniform map",
         [](Interface::SkyLight& i) { i.sky.environmentSource = 0; },
         [this, uniform](SkyLight&) {
             background_->SetColour(Colour(0, 0, 0, 1));
             background_->SetMap(uniform);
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
