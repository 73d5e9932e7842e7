/*
 * Traces rays of several kinds through small scenes of flat planes and checks what a trace leaves
 * behind: the sample in the caller's slot, a light's blocked state, an occlusion count or a
 * photon. The RayEvaluation fixture fills the one global scene; a test adds planes, calls Build,
 * then traces through the fixture's context. A hit with a material reaches TestMaterial, which
 * logs the current ray and may return a LoggingSample that writes to the same log. The
 * sub-material tests at the end trace nothing and check how a mesh triangle finds its material
 * through nested ones.
 */
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/Light.h"
#include "scene/Material.h"
#include "scene/OcclusionCounter.h"
#include "scene/PhotonRay.h"
#include "scene/Plane.h"
#include "scene/PolygonMesh.h"
#include "scene/ProbeRays.h"
#include "scene/SampleAllocator.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include "TestSamples.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace {

using namespace Vorel;

// Frees everything it handed out as a whole when it goes, like the frame buffer's allocators.
class BlockAllocator : public SampleAllocator {
public:
    // Divides rounding down and adds one element, so the block is larger than asked and even a
    // size of zero gets storage. With a 16-byte std::max_align_t, 40 bytes take 40 / 16 + 1 = 3
    // elements, which is 48 bytes.
    void* New(std::size_t size) override {
        blocks_.push_back(
            std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1));
        return blocks_.back().get();
    }
    // Keeps the block and counts the call. The memory goes with blocks_, which frees raw storage
    // and runs no sample destructors.
    void Delete(void*) override { ++releases; }
    int releases = 0;

private:
    std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
};

struct ShadingLog {
    int samples = 0;
    int childRays = 0;
    int photons = 0;
    const Ray* currentRay = nullptr;
    float currentHitDistance = 0;
};

// Writes into the log of the material that made it, so that material must outlive the calls on the
// sample.
class LoggingSample : public KorvaneTest::LeafSample<> {
public:
    explicit LoggingSample(ShadingLog& log) : log_(log) {}
    bool GenerateChildRays(Context&) override {
        ++log_.childRays;
        return true;
    }
    void AddPhoton(Context&) override { ++log_.photons; }

private:
    ShadingLog& log_;
};

class TestMaterial : public Material {
public:
    TestMaterial(bool opaque, bool givesSample) : opaque_(opaque), givesSample_(givesSample) {}
    bool IsOpaqueToShadows() const override { return opaque_; }
    // Logs the current ray before deciding about a sample, so the log is filled even when the
    // result is null. The distance is copied because the ray may be gone when a test reads it; the
    // pointer is good for comparing addresses only. Without a current ray the distance is -1.
    WorldSpaceSample* OnIntersection(Context& context) const override {
        log.currentRay = context.ray;
        log.currentHitDistance = context.ray ? context.ray->hitDistance : -1.0f;
        if (!givesSample_)
            return nullptr;
        ++log.samples;
        return new (context) LoggingSample(log);
    }
    mutable ShadingLog log;

private:
    bool opaque_;
    bool givesSample_;
};

using KorvaneTest::TestLightSample;

// Counts the occlusion rays something opaque stopped, as an occluding material's sample does.
class CountingParent : public KorvaneTest::LeafSample<>, public OcclusionCounter {
public:
    // Relaxed order is enough for a bare total that the tests read after the trace has returned.
    void CountOccludedRay() override { blocked.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<std::uint32_t> blocked{0};
};

class MissSample : public KorvaneTest::LeafSample<> {
public:
    MissSample(const SceneBackground* background_, const EyeRay& ray)
        : background(background_), direction(ray.direction) {}
    bool IsBackground() const override { return true; }
    const SceneBackground* background;
    Vector direction;
};

class TestBackground : public SceneBackground {
public:
    WorldSpaceSample* NewMissSample(const EyeRay& ray, Context& context) const override {
        return new (context) MissSample(this, ray);
    }
};

// The global scene, filled with planes z = height facing +z, emptied again at the end.
class RayEvaluation : public ::testing::Test {
protected:
    RayEvaluation() { Globals::GetScene()->SetBackground(std::make_unique<TestBackground>()); }
    // Empties the scene while nodes_ still holds its references, since members are destroyed after
    // this body.
    ~RayEvaluation() override {
        Globals::GetScene()->Reset();
        Globals::GetScene()->SetBackground(nullptr);
    }

    // The box is flat, with x and y from -1 to 1 at the given height, so rays along z through the
    // middle meet it. A null material leaves the plane bare. Build must follow before rays are
    // traced.
    Plane* AddPlane(float height, Material* material) {
        auto* plane = new Plane(nextId_++, Normal(0, 0, 1), height, Point(-1, -1, height),
                                Point(1, 1, height));
        if (material)
            plane->SetMaterial(material);
        nodes_.emplace_back(plane);
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), plane);
        return plane;
    }

    // Holds a reference until the fixture ends, so a log can still be read after the scene was
    // reset. The result has the base type, hence the casts where a test wants the log.
    Material* Keep(Material* material) {
        nodes_.emplace_back(material);
        return material;
    }

    void Build() {
        Globals::GetScene()->Commit();
        Globals::GetScene()->BuildAccelerationStructure();
    }

    // Declared before the frame buffer sample and the context so that it is destroyed after them:
    // the sample is given its address, and the context the sample's.
    BlockAllocator allocator;
    KorvaneTest::TestFrameBufferSample frameBufferSample{&allocator};
    Context context{&frameBufferSample};

private:
    std::uint32_t nextId_ = 100;
    std::vector<SceneNodeRef<SceneNode>> nodes_;
};

TEST_F(RayEvaluation, EyeRayShadesItsHitOrShowsTheBackground) {
    auto* material = static_cast<TestMaterial*>(Keep(new TestMaterial(false, true)));
    AddPlane(0, material);
    Build();

    EyeRay down(Point(0, 0, 5), Vector(0, 0, -1), nullptr);
    // The neighbour rays start 0.1 to the side and run parallel, so they meet the plane beside the
    // main hit. The trace has to carry them there for the check on xHitST.
    down.differentials = DifferentialRays(BasicRay(Point(0.1f, 0, 5), Vector(0, 0, -1)),
                                          BasicRay(Point(0, 0.1f, 5), Vector(0, 0, -1)));
    WorldSpaceSample* slot = nullptr;
    context.Trace(down, nullptr, slot);
    EXPECT_NE(dynamic_cast<LoggingSample*>(slot), nullptr);
    EXPECT_EQ(material->log.currentRay, &down) << "the ray is current while it is shaded";
    EXPECT_FLOAT_EQ(material->log.currentHitDistance, 5.0f);
    EXPECT_EQ(material->log.childRays, 1);
    EXPECT_EQ(context.ray, nullptr) << "the previous current ray is back";
    EXPECT_FLOAT_EQ(down.differentials.xHitST.x - down.hitST.x,
                    down.GetDiffXBaryDelta().x) << "differentials follow the hit";

    context.generateChildRays = false;
    WorldSpaceSample* quiet = nullptr;
    EyeRay again(Point(0, 0, 5), Vector(0, 0, -1), nullptr);
    context.Trace(again, nullptr, quiet);
    EXPECT_EQ(material->log.childRays, 1) << "child rays only when the context asks";
    context.generateChildRays = true;

    // With a direction of length 2, a ray normalized on its way to NewMissSample would show up as
    // 1 in the check on z.
    EyeRay up(Point(0, 0, 5), Vector(0, 0, 2), nullptr);
    up.differentials = DifferentialRays(BasicRay(Point(), Vector(2, 0, 0)),
                                        BasicRay(Point(), Vector(0, 0, 3)));
    WorldSpaceSample* sky = nullptr;
    context.Trace(up, nullptr, sky);
    auto* background = dynamic_cast<MissSample*>(sky);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->background, Globals::GetScene()->GetBackground());
    EXPECT_EQ(background->direction.z, 2.0f) << "the ray itself is handed over";

    Globals::GetScene()->SetBackground(nullptr);
    WorldSpaceSample* nothing = nullptr;
    EyeRay upAgain(Point(0, 0, 5), Vector(0, 0, 1), nullptr);
    context.Trace(upAgain, nullptr, nothing);
    EXPECT_EQ(nothing, nullptr) << "a scene without background shows nothing";
}

// An eye ray neither passes a bare plane nor falls back to the background: the slot stays null
// although the fixture has set one. Reflection and shadow rays treat such a plane differently in
// the tests below.
TEST_F(RayEvaluation, AnEyeRayOnASurfaceWithoutMaterialGivesNothing) {
    AddPlane(0, nullptr);
    Build();
    EyeRay down(Point(0, 0, 5), Vector(0, 0, -1), nullptr);
    WorldSpaceSample* slot = nullptr;
    context.Trace(down, nullptr, slot);
    EXPECT_EQ(slot, nullptr);
}

// A shaded hit puts the material's sample in the main slot and a miss sample in the extra one. If
// the material returns nothing, both stay null. If the plane has no material, the miss sample goes
// to the main slot and the extra one stays null.
TEST_F(RayEvaluation, ReflectionRayFillsItsBackgroundSlotOnlyForAShadedHit) {
    enum class Result { Shaded, Background, Nothing };
    struct Case {
        bool hasMaterial;
        bool givesSample;
        Result expectResult;
        bool expectBackgroundSlot;
    };
    const Case cases[] = {
        {true, true, Result::Shaded, true},
        {true, false, Result::Nothing, false},
        {false, false, Result::Background, false},
    };
    for (const Case& c : cases) {
        // Drops the plane of the pass before. The background from the constructor has to survive
        // this, since two of the cases expect a miss sample.
        Globals::GetScene()->Reset();
        Material* material = c.hasMaterial ? Keep(new TestMaterial(false, c.givesSample)) : nullptr;
        const Plane* plane = AddPlane(0, material);
        Build();
        EyeRay parent(Point(0, 0, 5), Vector(0, 0, -1), nullptr);
        // The parent is never traced; its hit is written by hand, 5 below the origin at height 0,
        // to give the reflection ray a surface to start from.
        parent.SetIntersection(&plane->GetPrimitive(), 5.0f, Point2());
        WorldSpaceSample* background = nullptr;
        ReflectionRay ray(parent, Normal(0, 0, 1), Normal(0, 0, 1), &background);
        // Aim it back at the plane from above, as a reflection off a surface over it would go.
        ray.origin = Point(0, 0, 3);
        ray.direction = Vector(0, 0, -1);
        ray.originPrimitive = nullptr;
        WorldSpaceSample* slot = nullptr;
        context.Trace(ray, nullptr, slot);
        const Result result = dynamic_cast<LoggingSample*>(slot)          ? Result::Shaded
                              : dynamic_cast<MissSample*>(slot) ? Result::Background
                              : slot == nullptr                          ? Result::Nothing
                                                                         : Result::Shaded;
        EXPECT_EQ(result, c.expectResult) << c.hasMaterial << c.givesSample;
        EXPECT_EQ(dynamic_cast<MissSample*>(background) != nullptr,
                  c.expectBackgroundSlot);
    }
}

// The plane lies at distance 5, within the reach of 10. An opaque material blocks the light and
// leaves the slot null. With the light behind, or with a see-through material, the light stays
// unblocked and the material's sample lands in the slot.
TEST_F(RayEvaluation, ShadowRayBlocksOrHandsTheHitToTheMaterial) {
    struct Case {
        const char* name;
        bool opaque;
        bool lightBehind;
        bool expectBlocked;
        bool expectSample;
    };
    const Case cases[] = {
        {"opaque", true, false, true, false},
        {"opaque, light behind", true, true, false, true},
        {"see-through", false, false, false, true},
    };
    for (const Case& c : cases) {
        Globals::GetScene()->Reset();
        auto* material = static_cast<TestMaterial*>(Keep(new TestMaterial(c.opaque, true)));
        AddPlane(0, material);
        Build();
        TestLightSample light;
        ShadowRay ray(Point(0, 0, 5), Vector(0, 0, -1), Normal(0, 0, -1), 10.0f, nullptr);
        ray.lightBehind = c.lightBehind;
        WorldSpaceSample* slot = nullptr;
        context.Trace(ray, &light, slot);
        EXPECT_EQ(light.IsBlocked(), c.expectBlocked) << c.name;
        EXPECT_EQ(slot != nullptr, c.expectSample) << c.name;
        EXPECT_EQ(context.ray, nullptr) << c.name;
    }
}

// Bare planes do not stop a shadow ray: the trace goes on behind them to the opaque plane at
// distance 5.
TEST_F(RayEvaluation, ShadowRayPassesSurfacesWithoutMaterialToTheOpaqueOneBehind) {
    AddPlane(2, nullptr);
    AddPlane(1, nullptr);
    AddPlane(0, Keep(new TestMaterial(true, true)));
    Build();
    TestLightSample light;
    ShadowRay ray(Point(0, 0, 5), Vector(0, 0, -1), Normal(0, 0, -1), 10.0f, nullptr);
    WorldSpaceSample* slot = nullptr;
    context.Trace(ray, &light, slot);
    EXPECT_TRUE(light.IsBlocked());
    // The first bare plane is at 5 - 2 = 3. The caller's ray must not end up with the opaque
    // plane's distance of 5.
    EXPECT_FLOAT_EQ(ray.hitDistance, 3.0f) << "the traced ray keeps its own hit";

    TestLightSample unlit;
    // A reach of 4.5 crosses the planes at distances 3 and 4 and leaves 0.5, while the opaque
    // plane is 1 further on. A continuation that kept the full reach would block this light.
    ShadowRay shortRay(Point(0, 0, 5), Vector(0, 0, -1), Normal(0, 0, -1), 4.5f, nullptr);
    context.Trace(shortRay, &unlit, slot);
    EXPECT_FALSE(unlit.IsBlocked()) << "the light lies before the opaque plane";
}

// The light lies behind the shading point, so no surface may block the ray: the opaque plane
// must hand its hit to the material whether or not a surface without material lies in front.
TEST_F(RayEvaluation, ShadowRayWithTheLightBehindIsNeverBlocked) {
    struct Case {
        const char* name;
        bool planeWithoutMaterialInFront;
    };
    const Case cases[] = {{"opaque plane alone", false},
                          {"behind a plane without material", true}};
    for (const Case& c : cases) {
        Globals::GetScene()->Reset();
        if (c.planeWithoutMaterialInFront)
            AddPlane(2, nullptr);
        auto* opaque = static_cast<TestMaterial*>(Keep(new TestMaterial(true, true)));
        AddPlane(0, opaque);
        Build();
        TestLightSample light;
        ShadowRay ray(Point(0, 0, 5), Vector(0, 0, -1), Normal(0, 0, -1), 10.0f, nullptr);
        ray.lightBehind = true;
        WorldSpaceSample* slot = nullptr;
        context.Trace(ray, &light, slot);
        EXPECT_FALSE(light.IsBlocked()) << c.name;
        EXPECT_NE(slot, nullptr) << c.name << ": the opaque material decides";
        // The distance counts from the start of the ray that struck the opaque plane. Alone, that
        // is the traced ray from height 5; with the bare plane in front, it is a continuation that
        // starts at height 2.
        EXPECT_FLOAT_EQ(opaque->log.currentHitDistance, c.planeWithoutMaterialInFront ? 2.0f : 5.0f)
            << c.name;
    }
}

// Sets hits by hand and traces nothing. From height 5 with reach 10, a hit at distance 2 puts the
// next origin at 5 - 2 = 3 and leaves a reach of 10 - 2 = 8. The side and light flags and the
// differentials carry over, while the hit and the blocked state start afresh.
TEST_F(RayEvaluation, ShadowContinuationStartsAtTheHitWithWhatIsLeft) {
    ShadowRay ray(Point(0, 0, 5), Vector(0, 0, -1), Normal(0, 0, -1), 10.0f, nullptr);
    ray.hitsBothSides = true;
    ray.lightBehind = true;
    ray.blocked = true;
    ray.differentials.xHitST = Point2(0.5f, 0.25f);
    int marker = 0;
    // Serves as an address to compare. The int behind it is no Primitive, so nothing this test
    // calls may read through the pointer.
    const auto* primitive = reinterpret_cast<const Primitive*>(&marker);
    ray.SetIntersection(primitive, 2.0f, Point2(0.1f, 0.2f));
    const ShadowRay next = ray.GetContinuationRay();
    EXPECT_FLOAT_EQ(next.origin.z, 3.0f);
    EXPECT_FLOAT_EQ(next.direction.z, -1.0f);
    EXPECT_FLOAT_EQ(next.farDistance, 8.0f);
    EXPECT_EQ(next.originPrimitive, primitive);
    EXPECT_EQ(next.hitPrimitive, nullptr);
    EXPECT_TRUE(next.hitsBothSides);
    EXPECT_TRUE(next.lightBehind) << "a ray with the light behind is never blocked";
    EXPECT_FALSE(next.blocked);
    EXPECT_FLOAT_EQ(next.differentials.xHitST.x, 0.5f);
    EXPECT_FLOAT_EQ(next.nearDistance, 3e-5f);

    // An occlusion ray takes its normal before its direction, the other way round from a shadow
    // ray, but continues by the same arithmetic.
    OcclusionRay probe(Point(0, 0, 5), Normal(0, 0, -1), Vector(0, 0, -1), 10.0f, nullptr);
    probe.SetIntersection(primitive, 2.0f, Point2());
    const OcclusionRay onward = probe.GetContinuationRay();
    EXPECT_FLOAT_EQ(onward.origin.z, 3.0f);
    EXPECT_FLOAT_EQ(onward.farDistance, 8.0f);
    EXPECT_EQ(onward.originPrimitive, primitive);
}

// Enough see-through surfaces that a recursive trace would need thousands of nested frames.
constexpr int RowLength = 10000;

// The surfaces lie 1 apart from height 0 down and the ray starts at 0.5, so the opaque one at
// -10000 is at distance 10000.5. A reach of 20000 gets there, while a reach of 9999.5 ends at
// height -9999, one surface short.
TEST_F(RayEvaluation, OcclusionRayPassesALongRowOfSeeThroughSurfaces) {
    struct Case {
        bool opaqueAtTheEnd;
        float maxDistance;
        std::uint32_t expectBlocked;
    };
    const Case cases[] = {
        {false, 2.0f * RowLength, 0},
        {true, 2.0f * RowLength, 1},
        {true, RowLength - 0.5f, 0}, // the opaque surface lies beyond the reach of the ray
    };
    for (const Case& c : cases) {
        Globals::GetScene()->Reset();
        Material* seeThrough = Keep(new TestMaterial(false, true));
        for (int i = 0; i < RowLength; ++i)
            AddPlane(static_cast<float>(-i), seeThrough);
        if (c.opaqueAtTheEnd)
            AddPlane(static_cast<float>(-RowLength), Keep(new TestMaterial(true, true)));
        Build();
        CountingParent parent;
        OcclusionRay ray(Point(0, 0, 0.5f), Normal(0, 0, -1), Vector(0, 0, -1), c.maxDistance,
                         nullptr);
        WorldSpaceSample* slot = nullptr;
        context.Trace(ray, &parent, slot);
        EXPECT_EQ(parent.blocked.load(), c.expectBlocked);
        // A parent that counts nothing is left alone.
        KorvaneTest::LeafSample<> plain;
        OcclusionRay again(Point(0, 0, 0.5f), Normal(0, 0, -1), Vector(0, 0, -1), c.maxDistance,
                           nullptr);
        context.Trace(again, &plain, slot);
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(static_cast<const TestMaterial*>(seeThrough)->log.samples, 0)
            << "occlusion rays never ask for a sample";
    }
}

// The row is made of bare planes because a see-through material would take the hit and give a
// sample at the first surface, as the blocking test above shows. The opaque plane at distance
// 10000.5 is within the reach of 20000.
TEST_F(RayEvaluation, ShadowRayPassesALongRowOfSurfacesWithoutMaterial) {
    for (int i = 0; i < RowLength; ++i)
        AddPlane(static_cast<float>(-i), nullptr);
    AddPlane(static_cast<float>(-RowLength), Keep(new TestMaterial(true, true)));
    Build();
    TestLightSample light;
    ShadowRay ray(Point(0, 0, 0.5f), Vector(0, 0, -1), Normal(0, 0, -1), 2.0f * RowLength,
                  nullptr);
    WorldSpaceSample* slot = nullptr;
    context.Trace(ray, &light, slot);
    EXPECT_TRUE(light.IsBlocked());
}

// The sample made at the hit receives the photon and is also asked for child rays, once each.
// Unlike an eye ray, a photon that misses gets no background sample, although the fixture has set
// a background.
TEST_F(RayEvaluation, PhotonRayHandsItsPhotonToTheHitSample) {
    auto* material = static_cast<TestMaterial*>(Keep(new TestMaterial(false, true)));
    AddPlane(0, material);
    Build();
    PhotonRay hit(Point(0, 0, 5), Vector(0, 0, -1), nullptr);
    WorldSpaceSample* slot = nullptr;
    context.Trace(hit, nullptr, slot);
    EXPECT_EQ(material->log.photons, 1);
    EXPECT_EQ(material->log.childRays, 1);
    EXPECT_EQ(material->log.currentRay, &hit);
    EXPECT_NE(slot, nullptr);

    PhotonRay miss(Point(0, 0, 5), Vector(0, 0, 1), nullptr);
    WorldSpaceSample* none = nullptr;
    context.Trace(miss, nullptr, none);
    EXPECT_EQ(none, nullptr) << "a photon that leaves the scene makes nothing";
    EXPECT_EQ(material->log.photons, 1);
}

TEST(RayEvaluate, TheFormWithoutContextUsesAFreshOne) {
    // Without a scene entry nothing is hit, and an occlusion ray's miss needs no memory.
    CountingParent parent;
    OcclusionRay ray(Point(0, 0, 1e6f), Normal(0, 0, 1), Vector(0, 0, 1), 1.0f, nullptr);
    // Trace is given the parent as an argument; Evaluate without a context has no such argument,
    // so the ray must carry it.
    ray.parentSample = &parent;
    EXPECT_EQ(ray.Evaluate(), nullptr);
    EXPECT_EQ(parent.blocked.load(), 0u);
}

// The mesh's first triangle, marked as lying in a sub-mesh, as a streamed mesh would mark it.
const PolygonMesh::Triangle& InSubMesh(PolygonMesh& mesh) {
    auto& triangle = const_cast<PolygonMesh::Triangle&>(mesh.GetTriangles().at(0));
    triangle.hasSubMaterial = true;
    return triangle;
}

// A multi-sub material whose every entry is itself.
class SelfContaining : public Material {
public:
    std::size_t SubMaterialCount() const override { return 1; }
    Material* GetSubMaterial(std::size_t) const override {
        ++lookups;
        return const_cast<SelfContaining*>(this);
    }
    mutable int lookups = 0;
};

// A multi-sub material that hands out the next link of a chain.
class Link : public Material {
public:
    // Borrows the next material, so someone else must keep it alive, as the vector of references
    // does in the chain test.
    explicit Link(Material* next) : next_(next) {}
    std::size_t SubMaterialCount() const override { return 1; }
    Material* GetSubMaterial(std::size_t) const override { return next_; }

private:
    Material* next_;
};

// Every step returns the same material, so the search has no end of its own. The result would be
// this material at any depth; it is the count of 16 lookups that pins the limit.
TEST(SubMaterials, ASelfContainingMaterialStopsAtTheDepthLimit) {
    SceneNodeRef<Material> self(new SelfContaining());
    SceneNodeRef<PolygonMesh> mesh(new PolygonMesh(std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    mesh->SetMaterial(self.get());
    mesh->AddTriangleFan(3, 0, 1, 2);
    const Material* found = InSubMesh(*mesh).GetMaterial();
    EXPECT_EQ(found, self.get());
    EXPECT_EQ(static_cast<const SelfContaining*>(self.get())->lookups, 16);
}

// Five links wrap the leaf, each made around the one before, and the mesh gets the outermost. Five
// steps inward, fewer than the limit of 16, must reach the leaf and not stop at a link.
TEST(SubMaterials, AChainShorterThanTheLimitReachesItsEnd) {
    SceneNodeRef<Material> leaf(new Material());
    std::vector<SceneNodeRef<Material>> chain{leaf};
    for (int i = 0; i < 5; ++i)
        chain.emplace_back(new Link(chain.back().get()));
    SceneNodeRef<PolygonMesh> mesh(new PolygonMesh(std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    mesh->SetMaterial(chain.back().get());
    mesh->AddTriangleFan(3, 0, 1, 2);
    EXPECT_EQ(InSubMesh(*mesh).GetMaterial(), leaf.get());
}

} // namespace
