/*
 * Checks the parts that lights share: sampling through a transform, replacing or moving a light in
 * the scene, and the bookkeeping of a light sample. For sampling, a light with a known transform
 * is given a world-space receiver; the light sees that receiver in its own space and sends back a
 * shadow ray, and both ends record what they were handed so that the two spaces can be compared.
 * The replacement tests look at the invalidation flags returned and at which node the references
 * hold afterwards. The sample tests call the sample directly, without a receiver.
 */
#include "TestLight.h"
#include "TestSamples.h"

#include "core/SampleCounts.h"
#include "scene/BRDFSampler.h"
#include "scene/Context.h"
#include "scene/ProbeRays.h"
#include "scene/SampleContext.h"
#include "scene/SceneNodeRef.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace Vorel;
using KorvaneTest::TestLight;
using KorvaneTest::TestLightSample;

namespace {

void ExpectNear(const Point& a, const Point& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

void ExpectNear(const Vector& a, const Vector& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

// A shading point in world space that records what it is handed.
class RecordingReceiver : public ILightSampleReceiver {
public:
    // Records the direction before answering, so a test can see in which space the question
    // arrived even when the answer is to decline. The method is const, which is why asked is
    // mutable.
    bool IsShadowed(const Vector& towardsLight) const override {
        asked.push_back(towardsLight);
        return declineAll;
    }
    // Copies the ray's fields instead of keeping its address, because AimedLight passes a ray that
    // lives on its stack and is gone once GenerateSample returns. The sample pointer can be kept,
    // since that sample is a member of the light.
    bool ReceiveSample(Light::SampleBase* sample, ShadowRay* ray, const Light&) override {
        received = sample;
        if (ray) {
            rayOrigin = ray->origin;
            rayDirection = ray->direction;
            rayX = ray->differentials.xRay.origin;
        }
        // A sample without a ray counts as not received, so the light's own result is then false
        // too.
        return sample && ray;
    }
    const Point& GetPoint() const override { return point; }
    const Point& GetPointX() const override { return pointX; }
    const Point& GetPointY() const override { return pointY; }
    const Normal& GetNormal() const override { return normal; }
    const Normal& GetGeometricNormal() const override { return geometricNormal; }
    // The lit sample is a materials type; the materials tests check that it is passed on.
    const LitMaterial::Sample& GetParentSample() const override {
        // Throws instead of returning a dummy, so a light that asks for the lit sample fails its
        // test visibly.
        throw std::logic_error("no lit sample in the light model tests");
    }
    const BRDFSampler* GetSampler() const override { return sampler; }
    Context& GetContext() const override { return context; }

    // Chosen so that undoing ScaledAndMoved gives whole numbers: (3, 2, 3) becomes ((3 - 1) / 2,
    // (2 - 2) / 2, (3 - 3) / 2) = (1, 0, 0), and the x neighbour becomes (2, 0, 0).
    Point point{3, 2, 3};
    Point pointX{5, 2, 3};
    Point pointY{3, 4, 3};
    Normal normal{0, 0, 1};
    Normal geometricNormal{0, 0, 1};
    const BRDFSampler* sampler = nullptr;
    // Mutable because GetContext is const yet hands out a reference that can be written through.
    mutable Context context;
    bool declineAll = false;
    mutable std::vector<Vector> asked;
    Light::SampleBase* received = nullptr;
    Point rayOrigin, rayX;
    Vector rayDirection;
};

// A light at its origin that sends one sample towards it, recording what it saw in light space.
class AimedLight : public TestLight {
public:
    using TestLight::TestLight;
    // Records the receiver's view first, then asks whether the direction is declined, and builds
    // the ray only if it is not. The values seen are therefore set even when no sample is sent.
    bool GenerateSample(ILightSampleReceiver& receiver) const override {
        seenPoint = receiver.GetPoint();
        seenPointX = receiver.GetPointX();
        seenNormal = receiver.GetNormal();
        seenSampler = receiver.GetSampler();
        // Not normalised: it spans the whole way from the point to the light's origin, so a change
        // of scale between the spaces shows in its length.
        const Vector towards = Point(0, 0, 0) - receiver.GetPoint();
        if (receiver.IsShadowed(towards))
            return false;
        ShadowRay ray(receiver.GetPoint(), towards, receiver.GetNormal(), 1.0f, nullptr);
        // The neighbouring rays start at the x and y points but share the main direction, so a
        // transform that skipped the differentials would show in the x ray's origin.
        ray.differentials = DifferentialRays(BasicRay(receiver.GetPointX(), towards),
                                             BasicRay(receiver.GetPointY(), towards));
        return receiver.ReceiveSample(&sample, &ray, *this);
    }
    // Mutable because GenerateSample is const but must pass on a sample that can be written to. It
    // lives as long as the light, so the receiver may keep its address.
    mutable TestLightSample sample;
    mutable Point seenPoint, seenPointX;
    mutable Normal seenNormal;
    mutable const BRDFSampler* seenSampler = nullptr;
};

// Draws nothing: only its address is passed around.
class NoDirections final : public BRDFSampler {
public:
    float Sample(Vector&) const override { return 0.0f; }
};

// Scale 2 about the origin, then move by (1, 2, 3).
const Matrix ScaledAndMoved(2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3);

} // namespace

TEST(LightNode, SeesTheShadingPointInLightSpaceAndHandsTheRayBackInWorldSpace) {
    SceneNodeRef<AimedLight> light(new AimedLight(2));
    light->SetTransform(ScaledAndMoved);
    RecordingReceiver receiver;
    const NoDirections sampler;
    receiver.sampler = &sampler;

    EXPECT_TRUE(light->GenerateSampleInWorldSpace(receiver));
    EXPECT_EQ(light->seenSampler, &sampler) << "the BRDF sampler is passed on untouched";
    ExpectNear(light->seenPoint, Point(1, 0, 0), "point in light space");
    ExpectNear(light->seenPointX, Point(2, 0, 0), "x neighbour in light space");
    // A normal goes to light space by the transpose of the light-to-world matrix, so scale 2 turns
    // length 1 into 2.
    EXPECT_NEAR(light->seenNormal.z, 2.0f, 1e-5f) << "normals are not renormalised";
    ASSERT_EQ(receiver.asked.size(), 1u);
    // In light space the direction is (-1, 0, 0); scale 2 makes it (-2, 0, 0), which is also the
    // light's world origin (1, 2, 3) minus the point (3, 2, 3). A direction takes no translation.
    ExpectNear(receiver.asked[0], Vector(-2, 0, 0), "declining is asked in world space");
    EXPECT_EQ(receiver.received, &light->sample);
    ExpectNear(receiver.rayOrigin, receiver.point, "ray origin back in world space");
    ExpectNear(receiver.rayDirection, Vector(-2, 0, 0), "towards the light's world origin");
    ExpectNear(receiver.rayX, receiver.pointX, "differentials back in world space");
}

TEST(LightNode, ADecliningReceiverGetsNoSample) {
    SceneNodeRef<AimedLight> light(new AimedLight(2));
    RecordingReceiver receiver;
    // A false result alone could have other causes, so the test also checks that ReceiveSample was
    // not reached.
    receiver.declineAll = true;
    EXPECT_FALSE(light->GenerateSampleInWorldSpace(receiver));
    EXPECT_EQ(receiver.received, nullptr);
}

TEST(LightNode, ReplacementBySameKindCopiesTheSettings) {
    struct Case {
        const char* name;
        void (*change)(Light&);
        std::uint32_t expected;
    };
    // Each entry alters one setting of the incoming light. The bits are toggled, not set, so they
    // differ from the light in place whatever the defaults are.
    const Case cases[] = {
        {"nothing", [](Light&) {}, NoChanges},
        {"diffuse bit", [](Light& l) { l.flags ^= Light::Diffuse; }, GIUpdate},
        {"specular bit", [](Light& l) { l.flags ^= Light::Specular; }, GIUpdate},
        {"scale", [](Light& l) { l.scale = 2; }, GIUpdate},
        {"enabled", [](Light& l) { l.enabled = 0; }, GIUpdate},
    };
    for (const Case& c : cases) {
        SceneNodeRef<TestLight> light(new TestLight(2));
        SceneNodeRef<TestLight> incoming(new TestLight(2));
        c.change(*incoming);
        // Saved before the call, because the replacement also writes to the incoming light: its
        // scale afterwards is the old light's 1, even in the case that set it to 2.
        const auto flags = incoming->flags;
        const float scale = incoming->scale;
        const auto enabled = incoming->enabled;
        EXPECT_EQ(light->ReplaceNodeWith(incoming.get()).GetFlags(), c.expected) << c.name;
        EXPECT_EQ(light->flags, flags) << c.name;
        EXPECT_EQ(light->scale, scale) << c.name;
        EXPECT_EQ(light->enabled, enabled) << c.name;
        EXPECT_EQ(incoming->scale, 1.0f) << c.name << ": the discarded light has the old scale";
    }
}

TEST(LightNode, ReplacementByAnotherKindTakesItsPlace) {
    // AimedLight derives from TestLight and still counts as another kind, so being a subclass is
    // not enough for the settings to be copied.
    SceneNodeRef<SceneNode> other[] = {SceneNodeRef<SceneNode>(new AimedLight(2)),
                                       SceneNodeRef<SceneNode>(new SceneNode(2))};
    for (const SceneNodeRef<SceneNode>& replacement : other) {
        SceneNodeRef<SceneNode> holder(new TestLight(2));
        // A plain pointer, so that holder has the sole reference to the old node. It must not be
        // used after the replacement, when that node is gone.
        SceneNode* old = holder.get();
        const SceneChangeInvalidation result = old->ReplaceNodeWith(replacement.get());
        EXPECT_EQ(result.GetFlags(), FullRetrace | GIRegeneration);
        EXPECT_EQ(holder.get(), replacement.get()) << "every reference now points at the new node";
        // No reference holds the old node any more, so it has freed itself (a leak under LSan
        // otherwise, a double free if it had not moved its references).
    }
}

TEST(LightNode, MovingALightRegeneratesItsLight) {
    SceneNodeRef<TestLight> light(new TestLight(2));
    const SceneChangeInvalidation result = light->SetTransform(ScaledAndMoved);
    EXPECT_TRUE(result.RequiresFullRetrace());
    EXPECT_TRUE(result.RequiresGIRegeneration());
}

TEST(LightSample, ChannelsFillTheirElements) {
    class Channels : public TestLightSample {
    public:
        LightChannels EvaluateLightChannels(const SampleContext*) const override {
            return {Colour(0.1f, 0.2f, 0.3f, 1), Colour(0.4f, 0.5f, 0.6f, 1),
                    Colour(0.7f, 0.8f, 0.9f, 1), Colour(0.6f, 0.3f, 0.3f, 1)};
        }
    } sample;
    // The four channels go, in order, to elements 0, 1, 4 and 8.
    const ElementColours colours = sample.EvaluateColours(nullptr);
    ElementColours expected;
    expected.SetElement(Element(0), Colour(0.1f, 0.2f, 0.3f, 1));
    expected.SetElement(Element(1), Colour(0.4f, 0.5f, 0.6f, 1));
    expected.SetElement(Element(4), Colour(0.7f, 0.8f, 0.9f, 1));
    expected.SetElement(Element(8), Colour(0.6f, 0.3f, 0.3f, 1));
    // Going through every element also catches a channel that spills into an element it should
    // leave alone.
    for (unsigned e = 0; e < ElementCount; ++e) {
        const Colour got = colours.CreateColour(Element(e));
        const Colour want = expected.CreateColour(Element(e));
        EXPECT_EQ(got.r, want.r) << "element " << e;
        EXPECT_EQ(got.g, want.g) << "element " << e;
        EXPECT_EQ(got.b, want.b) << "element " << e;
    }
}

TEST(LightSample, TheShadowSampleIsTheOnlyChildUnderTheShadowTag) {
    TestLightSample sample;
    int visits = 0;
    // The visitor returns false, which would make the call return false if it ran; true with zero
    // visits shows that there was no child to visit.
    EXPECT_TRUE(sample.ApplyToChildren(
        [&](Shader::Sample*, const SampleContext*) { return ++visits, false; }, nullptr));
    EXPECT_EQ(visits, 0) << "no child before a shadow ray met a transmitting surface";

    KorvaneTest::LeafSample<> shadow;
    *sample.GetShadowSampleRef() = &shadow;
    SampleContext root(nullptr);
    // Starts at 0, so finding 4 later proves that the visitor ran and was given a context with its
    // own tag.
    std::uint32_t tag = 0;
    EXPECT_FALSE(sample.ApplyToChildren(
        [&](Shader::Sample* child, const SampleContext* ctx) {
            EXPECT_EQ(child, &shadow);
            tag = ctx->originTag;
            return false;
        },
        &root));
    EXPECT_EQ(tag, 4u);
}

TEST(LightSample, SetMarksTheLightAndClearsTheBlock) {
    TestLight light(2);
    TestLightSample sample;
    // Blocked first, so that the check after Set can tell a cleared flag from one that was never
    // raised.
    sample.SetBlocked();
    sample.Set(light, nullptr);
    EXPECT_FALSE(sample.IsBlocked());
    EXPECT_EQ(sample.GetShader(), &light);
    SampleCounts counts;
    sample.UpdateSampleCount(counts);
    EXPECT_EQ(counts.lightSamples, 1u);
}
