/*
 * Checks the behaviour that Material and MaterialSample give their subclasses, using a material
 * whose sample has no colour and no children. Two tests add planes, build the scene and shoot rays
 * through the fixture, then read normals, distances and the exiting flag from the sample that
 * comes back. The other two shoot nothing and check how a material leaves the scene or refuses a
 * replacement. Planes must be added before Build.
 */
#include "materials/MaterialSample.h"

#include "MaterialScene.h"
#include "scene/RefusedSceneEdit.h"
#include "scene/RenderSettings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Vorel;

// Gives a bare material sample, so that the base's geometry can be looked at.
class PlainMaterial final : public Material {
public:
    WorldSpaceSample* OnIntersection(Context& context) const override;
};

class PlainSample final : public MaterialSample {
public:
    using MaterialSample::MaterialSample;
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    void* PointerForDeletion() override { return this; }
    ElementColours EvaluateColours(const SampleContext*) const override { return {}; }
};

WorldSpaceSample* PlainMaterial::OnIntersection(Context& context) const {
    // The sample lives in the context's memory, which the fixture points at its own allocator and
    // frees with DeleteTree at the end, so no test deletes it.
    return new (context) PlainSample(context);
}

class MaterialBase : public KorvaneTest::MaterialScene {};

// Shoots at the plane z = 0 from both sides. For fromZ = -1 the ray starts at z = -1 and travels
// along +z into the back of the plane, so both facing normals are expected at z = -1.
TEST_F(MaterialBase, AHitFromBehindTurnsTheFacingNormals) {
    AddPlane(0, Keep(new PlainMaterial));
    Build();
    struct Case {
        const char* name;
        float fromZ;
        bool backFace;
        float facingZ;
    };
    for (const Case& c : {Case{"from above", 1, false, 1}, Case{"from below", -1, true, -1}}) {
        SCOPED_TRACE(c.name);
        auto* sample =
            dynamic_cast<MaterialSample*>(Shoot(Point(0.5f, 0, c.fromZ), Vector(0, 0, -c.fromZ)));
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->IsBackFace(), c.backFace);
        EXPECT_FLOAT_EQ(sample->GetNormal().z, 1.0f) << "the shading normal is never turned";
        EXPECT_FLOAT_EQ(sample->GetFacingNormal().z, c.facingZ);
        EXPECT_FLOAT_EQ(sample->GetFacingGeometricNormal().z, c.facingZ);
        EXPECT_FLOAT_EQ(sample->GetWorldPosition().x, 0.5f);
        EXPECT_FLOAT_EQ(sample->GetDistanceToPoint(Point(0.5f, 0, 3)), 3.0f);
        EXPECT_TRUE(sample->IsMaterialSample());
    }
}

TEST_F(MaterialBase, ExitingFollowsTheNearestMaterialSampleAbove) {
    auto* material = Keep(new PlainMaterial);
    AddPlane(0, material);
    Build();
    RenderSettings& settings = Globals::GetRenderSettings();
    struct Case {
        const char* name;
        bool transitions;
        bool hasParent;
        bool parentSolid;
        bool parentExiting;
        float fromZ;         // the ray comes down from above (1) or up from below (-1)
        float parentFacingZ; // the parent's facing geometric normal
        bool exiting;
    };
    // With transitions on, the flag is just the back face. Without them, a solid parent's flag is
    // kept or flipped by the side the ray leaves on: direction z = -1 times facing normal z = -1
    // is 1 and keeps true, while normal z = 1 gives -1 and turns false into true.
    const Case cases[] = {
        {"transitions: the back face", true, false, false, false, -1, 1, true},
        {"transitions: the front face", true, false, false, false, 1, 1, false},
        {"no parent", false, false, false, false, -1, 1, false},
        // The ray goes down: it left the parent's surface on its facing side when that faces
        // down (a reflection), and went through it when it faces up (a refraction).
        {"solid parent, a reflection keeps it", false, true, true, true, 1, -1, true},
        {"solid parent, a refraction flips it", false, true, true, false, 1, 1, true},
        {"solid parent, a refraction flips it back", false, true, true, true, 1, 1, false},
        {"thin wall parent passes it on", false, true, false, true, 1, 1, true},
    };
    // The parent: a sample of a hit on a plane below whose facing normal is set by the ray.
    AddPlane(-10, material);
    Build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.SetUseGeometricNormalTransitions(c.transitions);
        MaterialSample* parent = nullptr;
        if (c.hasParent) {
            // Starts one unit from the plane z = -10 on the side the normal must face:
            // parentFacingZ = -1 starts at z = -11 and goes up, so the facing normal points down.
            parent = dynamic_cast<MaterialSample*>(
                Shoot(Point(0, 0, -10 + c.parentFacingZ), Vector(0, 0, -c.parentFacingZ)));
            ASSERT_NE(parent, nullptr);
            // Overwrites what the shot computed, so that the row alone decides the parent's state.
            parent->solidSurface = c.parentSolid;
            parent->exiting = c.parentExiting;
            context.parentSamples.push_back(parent);
        }
        auto* sample = dynamic_cast<MaterialSample*>(
            Shoot(Point(0, 0, c.fromZ * 0.5f), Vector(0, 0, -c.fromZ)));
        // The next row's rays, the parent's own included, must start from an empty parent list.
        if (c.hasParent)
            context.parentSamples.pop_back();
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->exiting, c.exiting);
    }
    settings.SetUseGeometricNormalTransitions(false);
}

TEST_F(MaterialBase, RemovingTheOverrideClearsIt) {
    auto* material = Keep(new PlainMaterial);
    material->SetID(77);
    nodes[77] = SceneNodeRef<SceneNode>(material);
    Globals::materialOverride.reset(material);
    EXPECT_TRUE(material->RemoveFromScene(nodes).RequiresFullRetrace());
    EXPECT_EQ(Globals::materialOverride.get(), nullptr);

    auto* other = Keep(new PlainMaterial);
    EXPECT_EQ(other->GetMaxRayDistance(), 3.4028235e38f);
    EXPECT_THROW(other->GetSubMaterial(0), std::logic_error);
}

TEST_F(MaterialBase, ANodeThatIsNoMaterialIsRefusedUnchanged) {
    auto* chalk = Chalk(5, Colour(1, 0, 0, 1));
    // Shares the chalk's ID, so the refusal comes from the kind of node and not from a different
    // ID. It stays out of the map, whose entry 5 must still be the chalk afterwards.
    SceneNodeRef<SceneNode> plain(new SceneNode(5));
    EXPECT_THROW(chalk->ReplaceNodeWith(plain.get()), RefusedSceneEdit);
    EXPECT_EQ(nodes.at(5).get(), chalk);
}

} // namespace
