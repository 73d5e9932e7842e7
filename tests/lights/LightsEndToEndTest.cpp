// Lights asked for samples at a real hit, with their shadow rays traced through the scene: a lit
// plane z = 0 seen from above at the origin, and opaque planes where a case wants a shadow.

#include "HandedLightSamples.h"
#include "LightKindTestSupport.h"
#include "core/ThreadRandomGen.h"
#include "interface/Lights.h"
#include "lights/AreaLightSampleContainer.h"
#include "lights/DirectionalLight.h"
#include "lights/PointLight.h"
#include "lights/SpotLight.h"
#include "materials/LitMaterialSample.h"
#include "materials/MaterialSample.h"
#include "scene/LitMaterial.h"
#include "scene/Material.h"
#include "scene/ProbeRays.h"

#include "../materials/MaterialScene.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <optional>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

// A material sample with the lit part and nothing else; it gathers no light by itself.
class PlainLitSample final : public MaterialSample, public LitMaterial::Sample {
public:
    explicit PlainLitSample(const Context& context) : MaterialSample(context) {}
    ElementColours EvaluateColours(const SampleContext*) const override { return {}; }
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override {
        return LitMaterial::Sample::ApplyToChildren(visit, ctx);
    }
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override {
        return LitMaterial::Sample::ApplyToChildren(visit, ctx);
    }
    void* PointerForDeletion() override { return this; }
    const MaterialSample* GetMaterialSample() const override { return this; }
    MaterialSample* GetMaterialSample() override { return this; }
    std::shared_ptr<BRDFSampler> CreateBRDFSampler(const Material&) const override {
        return nullptr;
    }
};

class PlainLitMaterial final : public Material, public LitMaterial {
public:
    explicit PlainLitMaterial(std::uint32_t id) : Material(id) {}
    bool IsOpaqueToShadows() const override { return true; }
    WorldSpaceSample* OnIntersection(Context& context) const override {
        return new (context) PlainLitSample(context);
    }
};

// The world-space shading point of the lit sample; records what the light hands over.
class Recorder final : public ILightSampleReceiver {
public:
    Recorder(const PlainLitSample& lit, Context& context) : lit_(lit), context_(context) {
        point_ = lit.GetWorldPosition();
        pointX_ = point_ + Vector(0.01f, 0, 0);
        pointY_ = point_ + Vector(0, 0.01f, 0);
    }

    bool IsShadowed(const Vector&) const override { return false; }
    bool ReceiveSample(Light::SampleBase* s, ShadowRay* r, const Light& light) override {
        if (s)
            s->Set(light, r);
        sample = s;
        if (r) {
            ray.emplace(*r);
            context_.Trace(*r, s, *s->GetShadowSampleRef());
        }
        return s && r;
    }
    const Point& GetPoint() const override { return point_; }
    const Point& GetPointX() const override { return pointX_; }
    const Point& GetPointY() const override { return pointY_; }
    const Normal& GetNormal() const override { return normal_; }
    const Normal& GetGeometricNormal() const override { return normal_; }
    const LitMaterial::Sample& GetParentSample() const override { return lit_; }
    const BRDFSampler* GetSampler() const override { return nullptr; }
    Context& GetContext() const override { return context_; }

    Light::SampleBase* sample = nullptr;
    std::optional<ShadowRay> ray;

private:
    const PlainLitSample& lit_;
    Context& context_;
    Point point_, pointX_, pointY_;
    Normal normal_{0, 0, 1};
};

// Lets shadow rays through and records each, with where its parent position lay on the light
// at the time.
class RayRecorderMaterial final : public Material {
public:
    struct Seen {
        ShadowRay ray;
        Point onLight;
    };

    explicit RayRecorderMaterial(std::uint32_t id) : Material(id) {}
    WorldSpaceSample* OnIntersection(Context& context) const override {
        const auto* ray = dynamic_cast<const ShadowRay*>(context.ray);
        const auto* position = ray ? dynamic_cast<const AreaLightSample*>(ray->parentSample)
                                   : nullptr;
        EXPECT_NE(position, nullptr) << "a sized light's shadow ray names its position";
        if (position)
            seen.push_back({*ray, position->position});
        return nullptr;
    }

    mutable std::vector<Seen> seen;
};

class LightsEndToEnd : public MaterialScene {
protected:
    LightsEndToEnd() { AddPlane(0, Keep(new PlainLitMaterial(10))); }
    ~LightsEndToEnd() override {
        for (Light::SampleBase* s : made_)
            s->DeleteTree(allocator);
    }

    const PlainLitSample& Lit() {
        Build();
        context.generateChildRays = false;
        auto* lit = dynamic_cast<PlainLitSample*>(Shoot(Point(0, 0, 2), Vector(0, 0, -1)));
        EXPECT_NE(lit, nullptr);
        context.generateChildRays = true;
        return *lit;
    }

    // Asks the light for its sample at the lit point, as the lit sample would.
    Recorder Ask(const LightNode& light, const PlainLitSample& lit) {
        Recorder recorder(lit, context);
        result = light.GenerateSampleInWorldSpace(recorder);
        if (recorder.sample)
            made_.push_back(recorder.sample);
        return recorder;
    }

    template <class T> T* Add(T* light, const Matrix& placement) {
        Keep(light);
        light->SetTransform(placement);
        return light;
    }

    bool result = false;

private:
    std::vector<Light::SampleBase*> made_;
};

// Light space moved up by h: the light faces the plane below it.
Matrix Up(float h) {
    return Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, h);
}

// Row vectors: turned a quarter about z, scaled by 2 and moved to (1, 0, h); light-space -Z is
// still down.
Matrix TurnedScaledUp(float h) {
    return Matrix(0, 2, 0, -2, 0, 0, 0, 0, 2, 1, 0, h);
}

Interface::PointLight PointItem() {
    Interface::PointLight item;
    item.attenuation = InverseSquare(1);
    item.shadowing.shadowBias = 0;
    return item;
}

} // namespace

TEST_F(LightsEndToEnd, ShadowRaysRunFromThePointToJustShortOfTheLight) {
    SceneNodeMap map;
    struct Case {
        const char* name;
        Matrix placement;
        Point worldLight;
        float lightSpaceDistance;
    };
    // Under the scaled light the ray's parameter keeps its light-space meaning.
    const Case cases[] = {{"10 above", Up(10), {0, 0, 10}, 10},
                          {"turned, scaled by 2 and 10 above", TurnedScaledUp(10), {1, 0, 10},
                           5.0249378f}};
    const PlainLitSample& lit = Lit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* light = Add(new PointLight(PointItem(), map), c.placement);
        const Recorder got = Ask(*light, lit);
        EXPECT_TRUE(result);
        ASSERT_TRUE(got.ray);
        ASSERT_NE(dynamic_cast<PointLight::PointSample*>(got.sample), nullptr);
        const ShadowRay& ray = *got.ray;
        EXPECT_EQ(ray.originPrimitive, lit.GetPrimitive());
        EXPECT_NEAR(ray.farDistance, c.lightSpaceDistance * 0.99999f, 1e-4f);
        const Point end = ray.origin + ray.direction * ray.farDistance;
        const Vector shortBy = c.worldLight - end;
        const float worldDistance = Length(c.worldLight - ray.origin);
        EXPECT_NEAR(Length(shortBy), worldDistance * 1e-5f, 1e-5f) << "just short of the light";
        EXPECT_GT(Dot(shortBy, ray.direction), 0.0f) << "before it, not past it";
        EXPECT_FALSE(got.sample->IsBlocked());
        // The sample lights the point as the plain light lights its light-space point.
        const SampleContext at = At(lit.GetWorldPosition());
        const float d = c.lightSpaceDistance;
        ExpectChannels(got.sample->EvaluateLightChannels(&at), 1 / (d * d), 1 / (d * d), 0);
    }
}

TEST_F(LightsEndToEnd, OpaqueSurfacesBlockEveryKind) {
    SceneNodeMap map;
    AddPlane(3, Chalk(11, Colour(1, 1, 1, 1)));
    Interface::SpotLight spot;
    spot.attenuation = InverseSquare(1);
    spot.cone.hotspot = 30;
    spot.cone.falloff = 60;
    Interface::DirectionalLight sun;
    sun.attenuation = InverseSquare(1);
    sun.cone.falloff = 100;
    sun.cone.noAttenuation = true;
    LightNode* lights[] = {Add(new PointLight(PointItem(), map), Up(10)),
                           Add(new PointLight(PointItem(), map), Up(2)),
                           Add(new SpotLight(spot, map), Up(10)),
                           Add(new DirectionalLight(sun, map), Up(10))};
    const bool blocked[] = {true, false, true, true};
    const PlainLitSample& lit = Lit();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Recorder got = Ask(*lights[i], lit);
        ASSERT_NE(got.sample, nullptr);
        EXPECT_EQ(got.sample->IsBlocked(), blocked[i]);
        const SampleContext at = At(lit.GetWorldPosition());
        EXPECT_EQ(got.sample->EvaluateLightChannels(&at).lit.r == 0, blocked[i]);
    }
}

// A sized light's positions are traced four at a time: each packet's lanes that an opaque
// surface stops are blocked, and those that meet nothing are not.
TEST_F(LightsEndToEnd, OpaqueSurfacesBlockEveryPositionOfASizedLight) {
    SceneNodeMap map;
    AddPlane(3, Chalk(11, Colour(1, 1, 1, 1)));
    Interface::PointLight item = PointItem();
    item.area.width = 1;
    item.area.height = 1;
    item.area.maxSamples = 9;
    struct Case {
        const char* name;
        Matrix placement;
        bool blocked;
    };
    const Case cases[] = {{"above the opaque plane", Up(10), true},
                          {"between it and the lit one", Up(2), false}};
    const PlainLitSample& lit = Lit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* light = Add(new PointLight(item, map), c.placement);
        const Recorder got = Ask(*light, lit);
        auto* container = dynamic_cast<AreaLightSampleContainer*>(got.sample);
        ASSERT_NE(container, nullptr);
        ASSERT_EQ(container->GetSampleCount(), 9u);
        const SampleContext at = At(lit.GetWorldPosition());
        int visited = 0;
        container->ApplyToSamples([&](Light::SampleBase* s, const SampleContext*) {
            SCOPED_TRACE(visited++);
            EXPECT_EQ(s->IsBlocked(), c.blocked);
            EXPECT_EQ(s->GetShadowSample(), nullptr) << "an opaque blocker makes no sample";
            EXPECT_EQ(s->EvaluateLightChannels(&at).lit.r == 0, c.blocked);
            return true;
        });
        EXPECT_EQ(visited, 9);
    }
}

TEST_F(LightsEndToEnd, ASunsShadowRayHasNoEnd) {
    SceneNodeMap map;
    Interface::DirectionalLight sun;
    sun.cone.falloff = 100;
    sun.cone.noAttenuation = true;
    Interface::DirectionalLight lamp = sun;
    lamp.cone.noAttenuation = false;
    const PlainLitSample& lit = Lit();
    // Without infinite the ray ends at the light's origin point, not its plane: from (0, 0, 0)
    // to the origin of a light 4 above and 3 aside is 5.
    const Matrix aside(1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 0, 4);
    const Recorder far = Ask(*Add(new DirectionalLight(sun, map), aside), lit);
    const Recorder near = Ask(*Add(new DirectionalLight(lamp, map), aside), lit);
    ASSERT_TRUE(far.ray && near.ray);
    EXPECT_FLOAT_EQ(far.ray->farDistance, FLT_MAX * 0.99999f);
    EXPECT_NEAR(near.ray->farDistance, 5 * 0.99999f, 1e-5f);
    EXPECT_EQ(far.ray->direction, Vector(0, 0, 1)) << "parallel to the light's axis";
    EXPECT_EQ(far.sample->GetWorldDirection(nullptr), Vector(0, 0, 1));
}

TEST_F(LightsEndToEnd, OneSidedLightsGiveNothingAboveThemAndSizedLightsAContainer) {
    SceneNodeMap map;
    Interface::PointLight oneSided = PointItem();
    oneSided.lowerHalfOnly = true;
    Interface::PointLight sized = PointItem();
    sized.area.width = 1;
    sized.area.height = 1;
    sized.area.maxSamples = 16;
    const PlainLitSample& lit = Lit();
    // 1 below the plane, shining down: the plane is on its dark side.
    const Recorder refused = Ask(*Add(new PointLight(oneSided, map), Up(-1)), lit);
    EXPECT_FALSE(result);
    EXPECT_EQ(refused.sample, nullptr);

    const Recorder got = Ask(*Add(new PointLight(sized, map), Up(1)), lit);
    auto* container = dynamic_cast<AreaLightSampleContainer*>(got.sample);
    ASSERT_NE(container, nullptr);
    EXPECT_FALSE(got.ray) << "a container comes without a ray";
    EXPECT_TRUE(result) << "its positions' rays were traced";
    EXPECT_EQ(container->GetSampleCount(), 16);
    EXPECT_EQ(container->GetCapacity(), 16);
    EXPECT_FALSE(container->GenerateNewSamples(context, 1, lit)) << "full: nothing more drawn";
    EXPECT_EQ(container->GetSampleCount(), 16);
}

// The one-sided 1 x 1 light of colour 1, r0 = 1, 1 above the point: channel 1 x cos over the
// positions approaches the mean of 1 / (1 + x^2 + y^2)^2 over the square, 0.75227.
TEST_F(LightsEndToEnd, ASizedLightGivesTheLambertianSquare) {
    SceneNodeMap map;
    Interface::PointLight item = PointItem();
    item.lowerHalfOnly = true;
    item.attenuation.colour = Colour(1, 1, 1, 1);
    item.area.width = 1;
    item.area.height = 1;
    item.area.maxSamples = 256;
    auto* light = Add(new PointLight(item, map), Up(1));
    const PlainLitSample& lit = Lit();
    const SampleContext at = At(lit.GetWorldPosition());
    // Each container's Sobol base comes from the thread's generator: seeded, so that the four
    // standard errors are not left to the clock (with 8 bases the spread's own estimate is
    // rough, and about one run in a few hundred fell outside it).
    GetThreadRandomGen().seed(20261217u);
    constexpr int Bases = 8;
    double estimates[Bases];
    for (double& estimate : estimates) {
        const Recorder got = Ask(*light, lit);
        auto* container = dynamic_cast<AreaLightSampleContainer*>(got.sample);
        ASSERT_NE(container, nullptr);
        ASSERT_EQ(container->GetSampleCount(), 256);
        estimate = 0;
        container->ApplyToSamples([&](Light::SampleBase* s, const SampleContext*) {
            EXPECT_FALSE(s->IsBlocked());
            estimate += s->EvaluateLightChannels(&at).unshadowed.r * s->GetWorldDirection(&at).z;
            return true;
        });
    }
    double mean = 0, variance = 0;
    for (double e : estimates)
        mean += e / Bases;
    for (double e : estimates)
        variance += (e - mean) * (e - mean) / (Bases - 1);
    // Four standard errors of the mean over the bases, and float rounding of 256 terms.
    const double tolerance = 4 * std::sqrt(variance / Bases) + 1e-5;
    EXPECT_NEAR(mean, 0.7522747, tolerance);
    EXPECT_LT(tolerance, 0.01);
}

TEST_F(LightsEndToEnd, PositionsBelowTheSurfaceAreBlockedWithoutARay) {
    SceneNodeMap map;
    Interface::PointLight item = PointItem();
    item.area.width = 2;
    item.area.height = 2;
    item.area.maxSamples = 64;
    // Stood on edge through the plane: light-space y becomes world z, so half the rectangle is
    // below the lit surface.
    const Matrix onEdge(1, 0, 0, 0, 0, 1, 0, -1, 0, 3, 0, 0);
    auto* light = Add(new PointLight(item, map), onEdge);
    const PlainLitSample& lit = Lit();
    const Recorder got = Ask(*light, lit);
    auto* container = dynamic_cast<AreaLightSampleContainer*>(got.sample);
    ASSERT_NE(container, nullptr);
    const SampleContext at = At(lit.GetWorldPosition());
    int below = 0;
    container->ApplyToSamples([&](Light::SampleBase* s, const SampleContext*) {
        const bool isBelow = static_cast<AreaLightSample*>(s)->GetWorldPosition().z < 0;
        below += isBelow;
        EXPECT_EQ(s->IsBlocked(), isBelow);
        const LightChannels channels = s->EvaluateLightChannels(&at);
        if (isBelow) {
            EXPECT_EQ(channels.lit.r, 0);
            EXPECT_NEAR(channels.shadowAmount.r, 1.0f / 64, 1e-7f);
        }
        return true;
    });
    EXPECT_GT(below, 16);
    EXPECT_LT(below, 48);
}

// Every position above the surface sends one ray from the lit point towards its world point,
// ending just short of it, with the light's bias and sides and the position's own result slot;
// 19 positions make a full run of sixteen and three more.
TEST_F(LightsEndToEnd, ASizedLightsShadowRaysAimAtEachPosition) {
    SceneNodeMap map;
    Interface::PointLight item = PointItem();
    item.area.width = 2;
    item.area.height = 1;
    item.area.maxSamples = 19;
    item.shadowing.shadowBias = 0.01f;
    item.shadowing.shadowsBothSides = true;
    auto* plain = Add(new PointLight(item, map), Up(2));
    auto* turned = Add(new PointLight(item, map), TurnedScaledUp(2));
    const PlainLitSample& lit = Lit();
    // Between the point and the lights, added once the eye ray has found the point.
    auto* recorder = Keep(new RayRecorderMaterial(12));
    AddPlane(1, recorder);
    Build();
    const Point from = lit.GetWorldPosition();
    for (PointLight* light : {plain, turned}) {
        SCOPED_TRACE(light == plain ? "plain" : "turned and scaled");
        recorder->seen.clear();
        const Recorder got = Ask(*light, lit);
        auto* container = dynamic_cast<AreaLightSampleContainer*>(got.sample);
        ASSERT_NE(container, nullptr);
        ASSERT_EQ(recorder->seen.size(), 19u);
        std::vector<bool> aimedAt(19, false);
        for (const RayRecorderMaterial::Seen& seen : recorder->seen) {
            const ShadowRay& ray = seen.ray;
            const std::ptrdiff_t i = ray.resultSlot - container->shadowSamples;
            ASSERT_TRUE(i >= 0 && i < 19) << "the result goes to one of the container's slots";
            const auto [a, b] = container->GetSample(static_cast<std::uint16_t>(i));
            EXPECT_EQ(seen.onLight, Point(a * 2, b * 1, 0)) << "the slot's own position";
            EXPECT_FALSE(aimedAt[i]) << "one ray per position";
            aimedAt[i] = true;
            const Point q = TransformDetail::ApplyToPoint(
                seen.onLight, light->GetWorldTransform().GetMatrix());
            const float distance = Length(q - from);
            EXPECT_EQ(ray.origin, from);
            EXPECT_EQ(ray.originPrimitive, lit.GetPrimitive());
            EXPECT_NEAR(Length(ray.direction), 1.0f, 1e-6f);
            EXPECT_LT(Length(ray.direction - (q - from) / distance), 1e-6f);
            EXPECT_NEAR(ray.farDistance, distance * 0.99999f, 1e-6f * distance);
            EXPECT_EQ(ray.nearDistance, 0.01f) << "the bias";
            EXPECT_TRUE(ray.hitsBothSides);
            EXPECT_FALSE(ray.lightBehind);
            for (const BasicRay& offset : {ray.differentials.xRay, ray.differentials.yRay})
                EXPECT_LT(Length(offset.origin + offset.direction - q), 1e-5f)
                    << "the offset rays meet at the position";
        }
    }
}

// Once its rays are traced, a container hands each position what the position's own sample
// answers, to the bit: at the point it was drawn from, and at any other point.
TEST_F(LightsEndToEnd, ATracedSizedLightHandsEachPositionWhatItsSampleAnswers) {
    SceneNodeMap map;
    Interface::PointLight oneSided = PointItem();
    oneSided.lowerHalfOnly = true;
    Interface::PointLight faded = PointItem();
    faded.attenuation.nearFade = true;
    faded.attenuation.nearFadeStart = 0.5f;
    faded.attenuation.nearFadeEnd = 2.5f;
    faded.shadowing.shadowDensity = 0.5f;
    struct Case {
        const char* name;
        Interface::PointLight item;
        Matrix placement;
    };
    // On edge through the plane, half the positions lie below it and are blocked.
    const Case cases[] = {{"one-sided, above", oneSided, Up(2)},
                          {"turned and scaled", PointItem(), TurnedScaledUp(2)},
                          {"faded, on edge", faded, Matrix(1, 0, 0, 0, 0, 1, 0, -1, 0, 0.5f, 0, 0)}};
    const PlainLitSample& lit = Lit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::PointLight item = c.item;
        item.area.width = 2;
        item.area.height = 1;
        item.area.maxSamples = 19;
        auto* light = Add(new PointLight(item, map), c.placement);
        const Recorder got = Ask(*light, lit);
        auto* container = dynamic_cast<AreaLightSampleContainer*>(got.sample);
        ASSERT_NE(container, nullptr);
        ASSERT_EQ(container->GetSampleCount(), 19u);
        for (const Vector offset : {Vector(0, 0, 0), Vector(0.25f, -0.5f, 0)}) {
            SCOPED_TRACE(offset == Vector(0, 0, 0) ? "drawn from" : "elsewhere");
            const SampleContext at = At(lit.GetWorldPosition() + offset);
            Keeper keeper;
            container->ApplyToDirectLight(at, keeper);
            std::vector<Handed> answered;
            int blocked = 0;
            container->ApplyToSamples([&](const Light::SampleBase* s, const SampleContext*) {
                blocked += s->IsBlocked();
                answered.push_back({static_cast<const AreaLightSample*>(s)->position,
                                    s->GetWorldDirection(&at), s->EvaluateLightChannels(&at)});
                return true;
            });
            EXPECT_EQ(blocked > 0, c.name[0] == 'f') << "only the light on edge is blocked";
            ASSERT_EQ(keeper.handed.size(), 19u);
            ASSERT_EQ(answered.size(), 19u);
            ExpectSameHanded(keeper.handed, answered);
        }
    }
}
