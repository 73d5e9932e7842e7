/*
 * Checks how a lit material sample gathers light at the point a ray hits. Test lights hand over
 * samples, with or without shadow rays, and note who asked them; a minimal material and sample
 * pass everything on to the lit part under test. The fixture builds a two-plane scene, shoots one
 * ray and returns the sample found there, so lights have to be added and the context set before
 * Lit() is called. Further tests cover the light cut supplied by global illumination, the grouping
 * of shadow rays into packets, and containers that make samples one at a time.
 */
#include "materials/LitMaterialSample.h"

#include "MaterialScene.h"
#include "TestLightSamples.h"

#include "core/GIDataBase.h"
#include "core/Globals.h"
#include "materials/LightCutBase.h"
#include "materials/MaterialSample.h"
#include "materials/SampledLight.h"
#include "scene/BRDFSampler.h"
#include "scene/LightNode.h"
#include "scene/ProbeRays.h"
#include "scene/RayQuadBuilder.h"
#include "scene/SampleTreeOutputter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Vorel;

namespace {

using KorvaneTest::AimedSample;
using KorvaneTest::TwoSampleContainer;

// A point light at a world position (its node keeps the identity transform, so light space is
// world space). What it hands over is chosen per light.
class TestPointLight final : public LightNode {
public:
    // Selects what reaches the receiver: a sample with a shadow ray, a sample without one, nothing
    // at all, or a container that holds two samples.
    enum class Gives { SampleAndRay, SampleOnly, Nothing, Container };

    TestPointLight(std::uint32_t id, const Point& where, const Colour& lightColour,
                   Gives what = Gives::SampleAndRay)
        : LightNode(id), position(where), colour(lightColour), gives(what) {}

    bool IsPhotonEmitter() const override { return false; }
    bool GenerateSample(ILightSampleReceiver& receiver) const override {
        // Noted before the switch, so that a light which gives nothing still shows that it was
        // asked, and by whom.
        seenParent = &receiver.GetParentSample();
        seenSampler = receiver.GetSampler();
        const Vector towards = position - receiver.GetPoint();
        Context& context = receiver.GetContext();
        switch (gives) {
        case Gives::Nothing:
            return false;
        case Gives::Container: {
            // The container and its samples are created in the context's memory, so nothing in
            // this class deletes them.
            auto* container = new (context) TwoSampleContainer();
            container->held[0] = new (context) AimedSample(Normalize(towards), colour);
            container->held[1] = new (context) AimedSample(Normalize(towards), colour);
            return receiver.ReceiveSample(container, nullptr, *this);
        }
        case Gives::SampleOnly:
            return receiver.ReceiveSample(new (context) AimedSample(Normalize(towards), colour),
                                          nullptr, *this);
        case Gives::SampleAndRay:
            break;
        }
        // The ray gets the vector to the light at its full length, while the samples get the unit
        // direction.
        ShadowRay ray(receiver.GetPoint(), towards, receiver.GetGeometricNormal(), 0.9999f,
                      receiver.GetParentSample().GetMaterialSample()->GetPrimitive());
        return receiver.ReceiveSample(new (context) AimedSample(Normalize(towards), colour), &ray,
                                      *this);
    }

    Point position;
    Colour colour;
    Gives gives;
    // Mutable because GenerateSample is const. The tests read these afterwards to see which sample
    // and which sampler came with the request.
    mutable const LitMaterial::Sample* seenParent = nullptr;
    mutable const BRDFSampler* seenSampler = nullptr;
};

class UpwardsSampler final : public BRDFSampler {
public:
    // A fixed answer is enough, since the tests only compare which sampler object arrives at the
    // lights.
    float Sample(Vector& direction) const override {
        direction = Vector(0, 0, 1);
        return 1.0f;
    }
};

// The least lit sample: a material sample with the lit part and nothing else.
class TestLitSample final : public MaterialSample, public LitMaterial::Sample {
public:
    TestLitSample(const Context& context, std::shared_ptr<BRDFSampler> sampler)
        : MaterialSample(context), sampler_(std::move(sampler)) {}

    bool GenerateChildRays(Context& context) override {
        // The lit part has to run with this sample pushed as the parent, and the state that was
        // saved goes back afterwards. Lit() checks that no parent is left over.
        const SavedMaterials saved = PushContext(context);
        LitMaterial::Sample::GenerateChildRays(context);
        PopContext(context, saved);
        return false;
    }
    ElementColours EvaluateColours(const SampleContext*) const override { return {}; }
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override {
        return LitMaterial::Sample::ApplyToChildren(visit, ctx);
    }
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override {
        return LitMaterial::Sample::ApplyToChildren(visit, ctx);
    }
    // The class has two base classes. Called through either of them, this returns the address of
    // the whole object, not that of a base part.
    void* PointerForDeletion() override { return this; }
    void OutputType(SampleTreeOutputter& out) const override {
        LitMaterial::Sample::OutputType(out);
    }
    void OutputDetails(SampleTreeOutputter& out) const override {
        LitMaterial::Sample::OutputDetails(out);
    }
    const MaterialSample* GetMaterialSample() const override { return this; }
    MaterialSample* GetMaterialSample() override { return this; }
    // Hands out the material's one sampler each time, so a test can compare pointers to tell that
    // it was passed through.
    std::shared_ptr<BRDFSampler> CreateBRDFSampler(const Material&) const override {
        return sampler_;
    }

private:
    std::shared_ptr<BRDFSampler> sampler_;
};

class TestLitMaterial final : public Material, public LitMaterial {
public:
    explicit TestLitMaterial(std::uint32_t id)
        : Material(id), sampler(std::make_shared<UpwardsSampler>()) {}
    bool IsOpaqueToShadows() const override { return true; }
    WorldSpaceSample* OnIntersection(Context& context) const override {
        return new (context) TestLitSample(context, sampler);
    }

    std::shared_ptr<BRDFSampler> sampler;
};

const Colour White(1, 1, 1, 1);

// A lit plane z = 0 under an opaque chalk plane z = 3 that shadows everything steeply above.
class LitSampleTest : public KorvaneTest::MaterialScene {
protected:
    // Lights at height 1 sit between the two planes and reach the origin. Lights at height 10 are
    // behind the chalk plane and are shadowed.
    LitSampleTest() {
        material = Keep(new TestLitMaterial(10));
        AddPlane(0, material);
        AddPlane(3, Chalk(11, White));
    }
    // The GI data is global. Without this, a test that installed its own would pass it on to the
    // next test.
    ~LitSampleTest() override { Globals::SetGIData(nullptr); }

    TestPointLight* Light(const Point& where, const Colour& colour = White,
                          TestPointLight::Gives gives = TestPointLight::Gives::SampleAndRay) {
        // Light ids start at 100, clear of the material ids 10 and 11.
        auto* light = Keep(new TestPointLight(nextLightId_++, where, colour, gives));
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), light);
        return light;
    }

    // The lit sample at the origin, seen from above unless fromBelow.
    TestLitSample* Lit(bool fromBelow = false) {
        // Builds on each call, so lights added since the previous call are part of the scene.
        // Tests may therefore call this more than once.
        Build();
        WorldSpaceSample* seen =
            fromBelow ? Shoot(Point(0, 0, -2), Vector(0, 0, 1))
                      : Shoot(Point(0, 0, 2), Vector(0, 0, -1));
        // A miss or a foreign sample gives null here. The check is non-fatal because the function
        // returns a value, so the callers assert on the result themselves.
        auto* lit = dynamic_cast<TestLitSample*>(seen);
        EXPECT_NE(lit, nullptr);
        EXPECT_TRUE(context.parentSamples.empty()) << "the pushed parent sample is popped";
        return lit;
    }

    // Keeps the order of the sample list, so that tests can compare the sequence of lights and not
    // just the set.
    static std::vector<const Shader*> LightsOf(const LitMaterial::Sample& sample) {
        std::vector<const Shader*> lights;
        for (const Light::SampleBase* s : sample.GetDirectLightSamples())
            lights.push_back(s->GetShader());
        return lights;
    }

    TestLitMaterial* material = nullptr;

private:
    std::uint32_t nextLightId_ = 100;
};

TEST_F(LitSampleTest, GathersOneSamplePerLightInTheLightListsOrder) {
    TestPointLight* side = Light(Point(10, 0, 1));
    TestPointLight* above = Light(Point(0, 0, 10));
    TestPointLight* none = Light(Point(0, 10, 1), White, TestPointLight::Gives::Nothing);
    TestPointLight* rayless = Light(Point(-10, 0, 1), White, TestPointLight::Gives::SampleOnly);
    TestLitSample* lit = Lit();
    ASSERT_NE(lit, nullptr);

    // The light that gives nothing leaves no gap: the one without a ray follows directly as the
    // third entry.
    const std::vector<const Shader*> expected = {side, above, rayless};
    EXPECT_EQ(LightsOf(*lit), expected) << "a light without a sample adds nothing";
    const auto& samples = lit->GetDirectLightSamples();
    EXPECT_FALSE(samples[0]->IsBlocked());
    EXPECT_EQ(samples[0]->GetShadowSample(), nullptr);
    EXPECT_TRUE(samples[1]->IsBlocked()) << "the chalk plane is in the way";
    EXPECT_FALSE(samples[2]->IsBlocked()) << "no ray was traced for it";
    // Includes the light that gave nothing, since it was asked like the others.
    for (const TestPointLight* light : {side, above, none, rayless}) {
        EXPECT_EQ(light->seenParent, lit) << "through the light-space receiver";
        EXPECT_EQ(light->seenSampler, material->sampler.get());
    }

    // A copy, because samples refers to the list inside the sample and would follow any change
    // made by the second call.
    const LitMaterial::Sample::DirectLightSamples once = samples;
    lit->GenerateChildRays(context);
    EXPECT_EQ(lit->GetDirectLightSamples(), once) << "direct light is gathered once per sample";
}

TEST_F(LitSampleTest, ShadowRaysTracedInPacketsAreShadowedLikeSingleOnes) {
    // Five lights of one octant: four go out as a packet, the fifth alone at the flush.
    const Point where[] = {{1, 1, 10}, {2, 1, 1}, {1, 2, 10}, {2, 2, 10}, {3, 1, 10}};
    for (const Point& p : where)
        Light(p);
    TestLitSample* lit = Lit();
    ASSERT_NE(lit, nullptr);
    const auto& samples = lit->GetDirectLightSamples();
    ASSERT_EQ(samples.size(), 5u);
    // The second light, at height 1, is the only one in the open and shares a packet with three
    // blocked ones. The answers must therefore be kept per ray, not per packet.
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(samples[i]->IsBlocked(), where[i].z > 3) << "light " << i;
}

TEST_F(LitSampleTest, FaceSelection) {
    struct Case {
        const char* name;
        std::int32_t side;
        bool fromBelow;
        bool backFace;
    };
    // Side 2 lets the direction of view decide, 1 forces the back and 0 the front. The last two
    // rows choose the face opposite to the one seen, so the shading normal follows the choice and
    // not the ray.
    const Case cases[] = {{"decided, seen from the front", 2, false, false},
                          {"decided, seen from the back", 2, true, true},
                          {"back chosen while the geometry faces the ray", 1, false, true},
                          {"front chosen while seen from the back", 0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before Lit() shoots, because the sample is made during that call.
        context.side = c.side;
        TestLitSample* lit = Lit(c.fromBelow);
        ASSERT_NE(lit, nullptr);
        EXPECT_EQ(lit->IsLitBackFace(), c.backFace);
        EXPECT_FLOAT_EQ(lit->GetBumpShadingNormal(material).z, c.backFace ? -1.0f : 1.0f);
    }
}

TEST_F(LitSampleTest, RegeneratingReplacesOnlyTheGivenLightsSamples) {
    TestPointLight* side = Light(Point(10, 0, 1));
    TestPointLight* above = Light(Point(0, 0, 10));
    TestPointLight* rayless = Light(Point(-10, 0, 1), White, TestPointLight::Gives::SampleOnly);
    TestLitSample* lit = Lit();
    ASSERT_NE(lit, nullptr);
    // Copied, because the call under test changes the list itself. The pointers in the copy later
    // show which samples survived.
    const LitMaterial::Sample::DirectLightSamples before = lit->GetDirectLightSamples();

    lit->RegenerateSamplesForLights(context, {});
    EXPECT_EQ(lit->GetDirectLightSamples(), before) << "an empty set keeps every sample";

    // Moving the light needs no new build of the scene here: it works out its direction from this
    // field each time it is asked for a sample.
    above->position = Point(10, 10, 1); // now in the open
    lit->RegenerateSamplesForLights(context, {above, rayless});
    EXPECT_TRUE(context.parentSamples.empty()) << "the pushed parent sample is popped";
    // Collected in a set because the order of the two new samples among themselves is left open.
    // Only their place before the kept one is checked.
    const std::set<const Shader*> regenerated(
        {lit->GetDirectLightSamples()[0]->GetShader(), lit->GetDirectLightSamples()[1]->GetShader()});
    EXPECT_EQ(regenerated, (std::set<const Shader*>{above, rayless})) << "new samples first";
    EXPECT_EQ(lit->GetDirectLightSamples()[2], before[0]) << "the other light's sample is kept";
    EXPECT_FALSE(lit->GetDirectLightSamples()[0]->IsBlocked() ||
                 lit->GetDirectLightSamples()[1]->IsBlocked());
    // This light was not asked again, so it still has the sampler from the first gathering, while
    // the regenerated one below had its note overwritten.
    EXPECT_EQ(side->seenSampler, material->sampler.get());
    EXPECT_EQ(above->seenSampler, nullptr) << "no current material, so no BRDF sampler";
}

TEST_F(LitSampleTest, DirectSamplesAreVisitedInsideContainersAndChildrenAreNot) {
    Light(Point(10, 0, 1), White, TestPointLight::Gives::Container);
    Light(Point(-10, 0, 1));
    TestLitSample* lit = Lit();
    ASSERT_NE(lit, nullptr);

    int visited = 0;
    // Answers false every time, to show that this walk goes on regardless, unlike the one over the
    // children at the end of the test.
    lit->ApplyToDirectLightSamples([&](Light::SampleBase*, const SampleContext*) {
        ++visited;
        return false;
    });
    EXPECT_EQ(visited, 3) << "both held samples and the plain one, though every answer was false";

    // The same samples in the same order with what each answers at the point.
    class Keeper final : public DirectLightVisitor {
    public:
        // Stores the three things it is told side by side, so entry i of each list belongs to the
        // same sample.
        void Visit(const Light::SampleBase& sample, const Vector& direction,
                   const LightChannels& channels) override {
            samples.push_back(&sample);
            directions.push_back(direction);
            lit.push_back(channels.lit.r);
        }
        std::vector<const Light::SampleBase*> samples;
        std::vector<Vector> directions;
        std::vector<float> lit;
    } keeper;
    // The direction and the light channels are evaluated at a point, so the context gets the
    // position of the sample before it is used.
    SampleContext at(nullptr);
    at.worldPoint = lit->GetWorldPosition();
    lit->ApplyToDirectLight(at, keeper);
    std::vector<const Light::SampleBase*> expected;
    lit->ApplyToDirectLightSamples([&](const Light::SampleBase* sample, const SampleContext*) {
        expected.push_back(sample);
        return true;
    });
    ASSERT_EQ(keeper.samples, expected);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(keeper.directions[i], expected[i]->GetWorldDirection(&at)) << i;
        // The visitor must be told the same values that the sample gives when asked directly in
        // the same context.
        EXPECT_EQ(keeper.lit[i], expected[i]->EvaluateLightChannels(&at).lit.r) << i;
    }

    std::vector<std::uint32_t> tags;
    const SampleContext root(nullptr);
    // Notes the tag of the child context at every step. Two entries mean two children, although
    // three light samples lie beneath them.
    const auto collect = [&](const Shader::Sample*, const SampleContext* child) {
        tags.push_back(child->originTag);
        return true;
    };
    EXPECT_TRUE(static_cast<const LitMaterial::Sample*>(lit)->ApplyToChildren(collect, &root));
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{3, 3})) << "the container is one child";

    int walked = 0;
    // Names the base class function, so the lit part is called directly and not through the
    // override. The counter is 1 on the first call, so 1 > 5 answers false at once.
    EXPECT_FALSE(lit->LitMaterial::Sample::ApplyToChildren(
        [&](Shader::Sample*, const SampleContext*) { return ++walked > 5; }, &root));
    EXPECT_EQ(walked, 1) << "the first false ends the walk";
}

TEST_F(LitSampleTest, DirectIntensityCountsOnlyLightInFront) {
    Light(Point(10, 0, 1), Colour(0.3f, 0.6f, 0.9f, 1));
    Light(Point(-10, 0, 1), Colour(3, 0, 0, 0.5f));
    Light(Point(0, 10, -1), Colour(5, 5, 5, 1)); // below the plane
    TestLitSample* lit = Lit();
    ASSERT_NE(lit, nullptr);
    // The expected numbers fit the mean of red, green and blue times alpha: (0.3 + 0.6 + 0.9) / 3
    // * 1 = 0.6 and (3 + 0 + 0) / 3 * 0.5 = 0.5. The light below the plane would add 5.
    EXPECT_NEAR(GetDirectLightIntensity(*lit), 0.6f + 0.5f, 1e-6f);

    // The same point seen from below: only the light below counts.
    TestLitSample* behind = Lit(true);
    ASSERT_NE(behind, nullptr);
    EXPECT_NEAR(GetDirectLightIntensity(*behind), 5.0f, 1e-6f);
}

// Global illumination as the lit sample sees it: generated data that hands out one cut.
class FakeCut final : public LightCutBase {
public:
    const std::vector<Light::SampleBase*>& GetSamples() const override { return samples; }
    bool IsCollapsed() const override { return false; }
    Colour GetCollapsedColour() const override { return Colour(); }
    Colour GetFinalGatherColour() const override { return Colour(); }
    float GetSampleRatio() const override { return 0.5f; }
    float GetBudgetUsed() const override { return 0.25f; }

    std::vector<Light::SampleBase*> samples;
};

class FakeGI final : public GIDataBase, public VirtualLightsSource {
public:
    FakeGI() {
        // Marks the data as generated and names this object as its own source of virtual lights,
        // so the lit sample's request ends up in the function below.
        generated_ = true;
        giBuffer_ = this;
    }
    LightCutBase* GetVirtualLightsSet(const Ray& ray, const Point& point, const Normal& normal,
                                      float directIntensity, LitMaterial::Sample& sample,
                                      Context&) override {
        // Keeps every argument for the test to look at. The cut handed back is a member, so it
        // lives only as long as this object.
        rayDirection = ray.direction;
        seenPoint = point;
        seenNormal = normal;
        intensity = directIntensity;
        asker = &sample;
        return &cut;
    }

    FakeCut cut;
    Vector rayDirection;
    Point seenPoint;
    Normal seenNormal;
    // Starts at a value the tests never expect, so that an intensity of 0 proves that the request
    // was made.
    float intensity = -1;
    const LitMaterial::Sample* asker = nullptr;
};

std::string Dump(const Shader::Sample& sample) {
    SampleTreeOutputter out(sample);
    std::ostringstream text;
    text << out;
    return text.str();
}

TEST_F(LitSampleTest, TheLightCutIsAskedForWithTheDirectIntensityAndAttached) {
    auto gi = std::make_unique<FakeGI>();
    // Taken before the move, which empties gi. The reference stays good until the global data is
    // replaced near the end of the test.
    FakeGI& fake = *gi;
    AimedSample first(Vector(0, 0, 1), White), second(Vector(1, 0, 0), White);
    fake.cut.samples = {&first, &second};
    Globals::SetGIData(std::move(gi));
    ASSERT_TRUE(Globals::IsGIGenerated());

    TestLitSample* unlit = Lit();
    ASSERT_NE(unlit, nullptr);
    EXPECT_TRUE(unlit->GetDirectLightSamples().empty());
    EXPECT_EQ(unlit->GetLightCut(), &fake.cut) << "a scene without lights still gets its cut";
    EXPECT_EQ(fake.intensity, 0.0f);
    // Put back so that the 0 from the first request cannot be mistaken for the answer to the
    // second.
    fake.intensity = -1;

    Light(Point(10, 0, 1), Colour(0.3f, 0.6f, 0.9f, 1));
    // Forces the back face, which is also the one seen from below. The light at height 1 is then
    // behind it and adds nothing to the intensity.
    context.side = 1;
    TestLitSample* lit = Lit(true);
    ASSERT_NE(lit, nullptr);
    EXPECT_EQ(lit->GetLightCut(), &fake.cut);
    EXPECT_TRUE(lit->IsLitBackFace()) << "attaching the cut keeps the face";
    EXPECT_EQ(fake.asker, lit);
    EXPECT_FLOAT_EQ(fake.intensity, 0.0f) << "the only light is behind the back face";
    EXPECT_FLOAT_EQ(fake.rayDirection.z, 1.0f) << "the eye ray that hit";
    EXPECT_FLOAT_EQ(fake.seenNormal.z, -1.0f) << "the shading normal of the side seen";
    EXPECT_NEAR(fake.seenPoint.x, 0.0f, 1e-6f);
    EXPECT_NEAR(fake.seenPoint.z, 0.0f, 1e-6f);

    std::vector<const Light::SampleBase*> visited;
    // Every answer is false, yet both samples of the cut must be visited, in their order.
    static_cast<const TestLitSample*>(lit)->ApplyToIndirectLightSamples(
        [&](const Light::SampleBase* s, const SampleContext*) {
            visited.push_back(s);
            return false;
        });
    EXPECT_EQ(visited, (std::vector<const Light::SampleBase*>{&first, &second}));
    EXPECT_NE(Dump(*lit).find("Lightcut of size: 2"), std::string::npos) << Dump(*lit);

    // This destroys the fake data and the cut with it, so the earlier samples are not asked for
    // their cut from here on.
    Globals::SetGIData(nullptr);
    // Side 1 was left set by the previous part; 2 lets the direction of view decide again.
    context.side = 2;
    TestLitSample* withoutGI = Lit();
    ASSERT_NE(withoutGI, nullptr);
    EXPECT_EQ(withoutGI->GetLightCut(), nullptr);
    EXPECT_EQ(Dump(*withoutGI).find("Lightcut"), std::string::npos);
}

// Records the order in which shadow rays reach the planes z = 5 and z = -5.
class RecordingMaterial final : public Material {
public:
    // Notes the ray and returns no sample, since only the order of arrival matters to these tests.
    WorldSpaceSample* OnIntersection(Context& context) const override {
        directions.push_back(context.ray->direction);
        return nullptr;
    }
    mutable std::vector<Vector> directions;
};

class ShadowRayBuilderTest : public KorvaneTest::MaterialScene {
protected:
    // One plane above and one below the origin, so that rays with either sign of z are recorded.
    ShadowRayBuilderTest() {
        recorder = Keep(new RecordingMaterial());
        AddPlane(5, recorder);
        AddPlane(-5, recorder);
        Build();
    }
    // All rays start at the origin, so the signs of the direction alone decide which bin a ray
    // falls into.
    static ShadowRay Towards(float x, float y, float z) {
        return ShadowRay(Point(0, 0, 0), Vector(x, y, z), Normal(0, 0, 1), nullptr);
    }
    RecordingMaterial* recorder = nullptr;
};

TEST_F(ShadowRayBuilderTest, ThreeRaysWaitAndAFourthMakesAPacket) {
    RayQuadBuilder<ShadowRay> builder(context);
    // The fourth ray has another slope but the same signs, so it still belongs to the bin of the
    // first three.
    const float zs[] = {1, 1, 1, 0.5f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(builder.Add(Towards(0.1f * i, 0.2f, zs[i])));
        EXPECT_TRUE(recorder->directions.empty());
    }
    builder.Flush();
    EXPECT_EQ(recorder->directions.size(), 3u) << "traced one by one at the flush";
    // The flush left the bin empty, so three more rays wait again and the fourth sends out a
    // packet. With the three traced before, that makes 7.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(builder.Add(Towards(0.1f * i, 0.2f, zs[i])), i == 3);
    EXPECT_EQ(recorder->directions.size(), 7u);
    EXPECT_EQ(builder.Queued(), 0) << "the bin is empty after its packet";
}

TEST_F(ShadowRayBuilderTest, FlushGoesZOuterThenYThenXPositiveFirst) {
    RayQuadBuilder<ShadowRay> builder(context);
    // One ray per octant, added in a scrambled order; -0 counts as negative.
    const float n = -0.0f;
    // Eight rays in eight different bins: none fills up, so nothing is traced until the flush.
    const Vector added[] = {{-1, -1, -1}, {1, n, 1}, {n, 1, -1}, {1, 1, 1},
                            {1, -1, -1},  {n, 1, 1}, {1, 1, -1}, {-1, -1, 1}};
    for (const Vector& d : added)
        EXPECT_FALSE(builder.Add(Towards(d.x, d.y, d.z)));
    EXPECT_EQ(builder.Queued(), 8);
    builder.Flush();
    ASSERT_EQ(recorder->directions.size(), 8u);
    // Each row gives x, y and z, with 1 for positive. x changes fastest and z slowest.
    const int expected[][3] = {{1, 1, 1},  {0, 1, 1},  {1, 0, 1},  {0, 0, 1},
                               {1, 1, 0},  {0, 1, 0},  {1, 0, 0},  {0, 0, 0}};
    for (int i = 0; i < 8; ++i) {
        const Vector& d = recorder->directions[i];
        SCOPED_TRACE(i);
        // signbit tells -0 from 0, which a comparison with 0 would not.
        EXPECT_EQ(!std::signbit(d.x), expected[i][0] == 1);
        EXPECT_EQ(!std::signbit(d.y), expected[i][1] == 1);
        EXPECT_EQ(!std::signbit(d.z), expected[i][2] == 1);
    }
}

} // namespace

namespace {

// A container that makes a sample on the calls its plan says yes to.
class PlannedContainer final : public LightTrait::SampledLight::SampleContainer {
public:
    explicit PlannedContainer(std::vector<bool> answers) : plan(std::move(answers)) {}
    bool GenerateNewSample(Context&, LitMaterial::Sample&) override {
        // The counter moves only while the plan has answers left, so a plan has to be at least as
        // long as the number of calls expected of it.
        return calls < plan.size() && plan[calls++];
    }
    bool ApplyToSamples(const LitMaterial::Sample::LightSampleVisitor&) override { return true; }
    bool ApplyToSamples(const LitMaterial::Sample::ConstLightSampleVisitor&) const override {
        return true;
    }
    void ApplyToDirectLight(const SampleContext&, DirectLightVisitor&) const override {}
    std::vector<bool> plan;
    std::size_t calls = 0;
};

} // namespace

TEST_F(LitSampleTest, ContainersMakeSeveralSamplesOneAtATime) {
    TestLitSample* lit = Lit();
    ASSERT_NE(lit, nullptr);
    struct Case {
        const char* name;
        std::vector<bool> plan;
        std::uint16_t count;
        bool made;
    };
    // The first plan would say yes, but with a count of 0 it is never asked. In the second the yes
    // comes last, so the result has to take in every call and not just the first.
    const Case cases[] = {{"none asked", {true}, 0, false},
                          {"only the last call makes one", {false, false, true}, 3, true},
                          {"no call makes one", {false, false}, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlannedContainer container(c.plan);
        EXPECT_EQ(container.GenerateNewSamples(context, c.count, *lit), c.made);
        // Each plan has at least as many entries as the count, so equality here means that no call
        // was left out after a no.
        EXPECT_EQ(container.calls, c.count) << "every call is made";
    }
}
