/*
 * Exercises a Scene end to end: nodes are moved in with AddToSceneGraph and taken out with Unlink,
 * then the scene is committed, its acceleration structure is built and rays are traced. Three
 * things have to agree after an edit: the parent links, the scene's lists of lights and
 * intersectables, and the structure, which is dropped when the lists or transforms change and has
 * to be built again. DistanceDown reduces a trace to one number, so geometry is checked by its
 * height. The later tests cover the statistics block and the process-wide Globals, which a fixture
 * of their own restores after each test.
 */
#include "scene/Scene.h"

#include "SmallStackThread.h"
#include "TestDoubles.h"
#include "TestLight.h"
#include "core/Matrix.h"
#include "core/Translation.h"
#include "scene/Camera.h"
#include "scene/MapNode.h"
#include "scene/Material.h"
#include "scene/Plane.h"
#include "scene/PolygonMesh.h"
#include "scene/RefusedSceneEdit.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"
#include "scene/SceneStats.h"
#include "scene/KDTreeBuildProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

namespace {

using namespace Vorel;
using KorvaneTest::TestEyeRay;

// A scene and an unlinked root of the test's own, with the map the render thread would keep.
class SceneTest : public ::testing::Test {
protected:
    // The members are built in the order scene, unlinked, map, so the map can take its references
    // here. These are second references: the fixture's own members keep both roots alive whatever
    // a test does to the map.
    SceneTest() {
        unlinked->SetID(SceneNode::UnlinkedRootID);
        map[0] = SceneNodeRef<SceneNode>(scene.get());
        map[1] = unlinked;
    }

    // The node's id must already be set, as it becomes the key. The map's reference lets the node
    // outlive its removal from a parent, until Unlink or erase takes the entry out.
    template <class T> T* Keep(T* node) {
        map[node->GetID()] = SceneNodeRef<SceneNode>(node);
        return node;
    }

    // A unit square in z = 0 about (x, y), facing +z.
    PolygonMesh* Square(std::uint32_t id, float x, float y) {
        // The corners run counterclockwise as seen from +z, which gives the facing. Square(5, 0,
        // 0) spans -0.5 to 0.5 in x and y.
        auto* mesh = new PolygonMesh(std::vector<Point>{{x - 0.5f, y - 0.5f, 0},
                                                        {x + 0.5f, y - 0.5f, 0},
                                                        {x + 0.5f, y + 0.5f, 0},
                                                        {x - 0.5f, y + 0.5f, 0}});
        mesh->SetID(id);
        // Four vertices make a fan of two triangles that share vertex 0.
        mesh->AddTriangleFan(4, 0, 1, 2, 3);
        return Keep(mesh);
    }

    SceneNodeRef<Scene> scene{new Scene()};
    SceneNodeRef<SceneNode> unlinked{new SceneNode()};
    SceneNodeMap map;
};

float DistanceDown(const Scene& scene, float x, float y) {
    // Starts at z = 10, so a surface at height h is hit at 10 - h: 10 for z = 0, 8 for z = 2. A
    // miss gives -1, which cannot be mistaken for a distance along the ray.
    TestEyeRay ray(Point(x, y, 10), Vector(0, 0, -1), nullptr);
    return scene.Intersect(ray) ? ray.hitDistance : -1.0f;
}

TEST_F(SceneTest, ListsFollowTheParentsAndReportTheirInvalidation) {
    auto* light = Keep(new KorvaneTest::TestLight(5));
    auto* mesh = Square(6, 0, 0);
    auto* group = Keep(new Group(7, false));

    // The flags tell what the moved node needs: a bare group nothing, a mesh a retrace, a light
    // also a GI regeneration. A second add under the same parent must report nothing.
    EXPECT_EQ(scene->AddToSceneGraph(scene.get(), group).GetFlags(), NoChanges);
    EXPECT_EQ(scene->AddToSceneGraph(group, mesh).GetFlags(), FullRetrace);
    EXPECT_EQ(scene->AddToSceneGraph(scene.get(), light).GetFlags(), FullRetrace | GIRegeneration);
    EXPECT_EQ(scene->AddToSceneGraph(scene.get(), light).GetFlags(), NoChanges) << "already there";
    ASSERT_EQ(scene->GetIntersectables().size(), 1u);
    ASSERT_EQ(scene->GetLights().size(), 1u);

    // For the links the unlinked root is a parent like any other, but a node directly under it is
    // not listed in the scene. Leaving the lists reports the same flags as joining them.
    EXPECT_EQ(scene->AddToSceneGraph(unlinked.get(), light).GetFlags(),
              FullRetrace | GIRegeneration);
    EXPECT_TRUE(scene->GetLights().empty());
    EXPECT_TRUE(unlinked->HasChild(light));
    EXPECT_FALSE(scene->HasChild(light));
    EXPECT_EQ(scene->AddToSceneGraph(unlinked.get(), light).GetFlags(), NoChanges);

    // Only the direct parent counts: below a group under the unlinked root a node still joins.
    auto* parked = Keep(new Group(8, false));
    scene->AddToSceneGraph(unlinked.get(), parked);
    EXPECT_EQ(scene->AddToSceneGraph(parked, light).GetFlags(), FullRetrace | GIRegeneration);
    EXPECT_EQ(scene->GetLights().size(), 1u);

    // Here the node leaves a parent inside the scene, so it must vanish from the scene's list and
    // from the child list of its old group alike.
    EXPECT_EQ(scene->AddToSceneGraph(unlinked.get(), mesh).GetFlags(), FullRetrace);
    EXPECT_TRUE(scene->GetIntersectables().empty());
    EXPECT_FALSE(group->HasChild(mesh));
}

TEST_F(SceneTest, ARefusedMoveLeavesTheChildWhereItWas) {
    auto* group = Keep(new Group(7, false));
    auto* inner = Keep(new Group(8, false));
    scene->AddToSceneGraph(scene.get(), group);
    scene->AddToSceneGraph(group, inner);
    // The group would end up below its own child. The refusal has to come before the group is
    // detached, or it would be left without its place under the scene.
    EXPECT_ANY_THROW(scene->AddToSceneGraph(inner, group));
    EXPECT_TRUE(scene->HasChild(group));
    EXPECT_TRUE(group->HasChild(inner));
}

namespace {

// A sky that counts how often it is asked to publish the environment map.
class TestSky final : public SkyLightBase {
public:
    using SkyLightBase::SkyLightBase;
    bool GenerateSample(ILightSampleReceiver&) const override { return false; }
    bool IsPhotonEmitter() const override { return false; }
    // Only counts the call; listing the sky for the first time must make it exactly one.
    void UpdateGlobalEnvironmentOverride() override { ++published; }
    int published = 0;
};

} // namespace

TEST_F(SceneTest, SkyLightFollowsItsNode) {
    auto* sky = Keep(new TestSky(5));
    scene->AddToSceneGraph(scene.get(), sky);
    EXPECT_EQ(scene->GetSkyLight(), sky);
    EXPECT_EQ(sky->published, 1);
    scene->AddToSceneGraph(unlinked.get(), sky);
    EXPECT_EQ(scene->GetSkyLight(), nullptr);
    scene->AddToSceneGraph(scene.get(), sky);
    ASSERT_EQ(scene->GetSkyLight(), sky);
    // Takes away the tree's and the map's references, so the raw pointer may be stale from here
    // on. The checks that follow ask only the scene and the map.
    EXPECT_EQ(scene->Unlink(sky, map).GetFlags(), FullRetrace | GIRegeneration);
    EXPECT_EQ(scene->GetSkyLight(), nullptr);
    EXPECT_EQ(map.count(5), 0u);
}

TEST_F(SceneTest, TheLastSkyLightListedIsTheScenesAndSurvivesReplacement) {
    auto* first = Keep(new TestSky(5));
    auto* second = Keep(new TestSky(6));
    scene->AddToSceneGraph(scene.get(), first);
    scene->AddToSceneGraph(scene.get(), second);
    EXPECT_EQ(scene->GetSkyLight(), second);
    // Taking the later sky out must bring the earlier one back, so it is not enough to clear the
    // scene's sky when the current one leaves.
    scene->AddToSceneGraph(unlinked.get(), second);
    EXPECT_EQ(scene->GetSkyLight(), first) << "the earlier sky takes over";

    // Replaced by another kind of light: the light takes the sky's place in the list and the
    // scene has no sky left.
    auto* point = Keep(new KorvaneTest::TestLight(7));
    EXPECT_NO_THROW(scene->ReplaceNode(first, point));
    EXPECT_EQ(scene->GetSkyLight(), nullptr);
    EXPECT_EQ(scene->GetLights(), std::vector<LightNode*>{point});

    // Replaced by a sky of its own kind: the values move and the sky stays.
    scene->AddToSceneGraph(scene.get(), second);
    auto* same = Keep(new TestSky(8));
    scene->ReplaceNode(second, same);
    EXPECT_EQ(scene->GetSkyLight(), second);
}

TEST_F(SceneTest, UnlinkTakesTheSubtreeOutOfTheListsAndTheMap) {
    auto* group = Keep(new Group(7, false));
    auto* mesh = Square(8, 0, 0);
    auto* light = Keep(new KorvaneTest::TestLight(9));
    scene->AddToSceneGraph(scene.get(), group);
    scene->AddToSceneGraph(group, mesh);
    scene->AddToSceneGraph(group, light);
    // Committed first, so that the uncommitted scene further down is the doing of Unlink.
    scene->Commit();
    EXPECT_TRUE(scene->IsCommitted());

    // One call on the group must deliver the flags of the whole subtree: the retrace for mesh and
    // light, the regeneration for the light.
    EXPECT_EQ(scene->Unlink(group, map).GetFlags(), FullRetrace | GIRegeneration);
    EXPECT_TRUE(scene->GetIntersectables().empty());
    EXPECT_TRUE(scene->GetLights().empty());
    // Counts cannot be negative, so a sum of 0 means that none of the three ids is left.
    EXPECT_EQ(map.count(7) + map.count(8) + map.count(9), 0u);
    EXPECT_FALSE(scene->IsCommitted());
    EXPECT_TRUE(scene->GetChildren().empty());
}

// The parent's list held the only reference: the node died inside its own removal and was then
// used (its parent link cleared, its id read for the map).
TEST_F(SceneTest, ANodeOnlyItsParentHoldsDiesOnceAfterItsRemoval) {
    struct Counted : Group {
        Counted(std::uint32_t id, int* deaths) : Group(id, false), deaths_(deaths) {}
        ~Counted() override { ++*deaths_; }
        int* deaths_;
    };
    struct Case {
        const char* name;
        // The parent is passed along because the two ways start from different ends: Unlink is
        // given only the node, while Remove is called on the parent.
        void (*remove)(Scene& scene, SceneNode* parent, SceneNode* node, SceneNodeMap& map);
    };
    const Case cases[] = {
        {"Unlink", [](Scene& s, SceneNode*, SceneNode* n, SceneNodeMap& m) { s.Unlink(n, m); }},
        {"Remove", [](Scene&, SceneNode* p, SceneNode* n, SceneNodeMap&) { p->Remove(n); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* group = Keep(new Group(7, false));
        scene->AddToSceneGraph(scene.get(), group);
        int deaths = 0;
        auto* onlyInTree = new Counted(8, &deaths);
        // With no map entry, the group's list holds the only reference. Unlink also has to cope
        // with id 8 not being in the map when it takes out the ids of the subtree.
        group->Add(onlyInTree);
        auto* child = Keep(new Group(9, false));
        onlyInTree->Add(child);
        scene->Commit();

        c.remove(*scene, group, onlyInTree, map);
        // Zero would mean that the node leaked, more than one that it was destroyed twice.
        EXPECT_EQ(deaths, 1);
        EXPECT_TRUE(group->GetChildren().empty());
        EXPECT_FALSE(group->IsCommitted());
        scene->Unlink(group, map);
        // In the Unlink case the child's entry went with the subtree and this erases nothing.
        // After Remove the entry is still there and would carry over.
        map.erase(9);
    }
}

// As deep as a host may nest groups; the thread's small stack makes any walk that recursed per
// level fail in every build. Built top down and taken apart through the scene's own operations,
// the way the render thread applies received items and commands.
TEST_F(SceneTest, AChainOfAHundredThousandNestedGroups) {
    // Ids 0 and 1 belong to the roots, so the groups take 10 to 100009 and the mesh gets 100010.
    constexpr std::uint32_t ChainLength = 100000;
    constexpr std::uint32_t FirstId = 10;
    constexpr std::uint32_t MeshId = FirstId + ChainLength;
    // 1 << 20 is 1 MiB, about 10 bytes for each of the 100000 levels, so a walk that nested one
    // call per level would overflow it.
    KorvaneTest::RunOnStackOf(1 << 20, [&] {
        // A new node first goes under the unlinked root and from there to its parent, so building
        // the chain also makes each node leave a child list again.
        const auto receive = [&](SceneNode* node, SceneNode* parent) {
            scene->AddToSceneGraph(unlinked.get(), node);
            scene->AddToSceneGraph(parent, node);
        };
        SceneNode* deepest = scene.get();
        for (std::uint32_t id = FirstId; id < MeshId; ++id) {
            auto* group = Keep(new Group(id, false));
            receive(group, deepest);
            deepest = group;
        }
        // The mesh sits below the last group and is the only thing a ray can hit, so its height
        // shows whether a change at the top got all the way down.
        receive(Square(MeshId, 0, 0), deepest);
        SceneNode* top = map[FirstId].get();
        ASSERT_EQ(scene->GetIntersectables().size(), 1u);
        // Putting the top group under the bottom one would close a loop. To find that out the
        // check has to follow the whole chain, again without recursion.
        EXPECT_THROW(scene->AddToSceneGraph(deepest, top), RefusedSceneEdit);

        EXPECT_TRUE(scene->Commit());
        EXPECT_TRUE(map[MeshId]->IsCommitted());
        EXPECT_FALSE(scene->Commit()) << "nothing changed since";
        scene->BuildAccelerationStructure();
        EXPECT_FLOAT_EQ(DistanceDown(*scene, 0, 0), 10.0f);

        // Only the top's transform changes, yet the mesh moves from z = 0 to z = 2 and the hit
        // distance from 10 to 8. The mesh must also be uncommitted again, so the next Commit has
        // to reach the bottom once more.
        const SceneChangeInvalidation lifted =
            scene->SetNodeTransform(top, Translation(Vector(0, 0, 2)).GetMatrix());
        EXPECT_TRUE(lifted.RequiresFullRetrace()) << "the mesh at the bottom moved";
        EXPECT_FALSE(scene->HasAccelerationStructure());
        EXPECT_FALSE(map[MeshId]->IsCommitted());
        EXPECT_TRUE(scene->Commit());
        scene->BuildAccelerationStructure();
        EXPECT_FLOAT_EQ(DistanceDown(*scene, 0, 0), 8.0f);

        const SceneChangeInvalidation removed = scene->Unlink(top, map);
        EXPECT_TRUE(removed.RequiresFullRetrace());
        // The two left are the roots; the 100000 groups and the mesh are gone from the map.
        EXPECT_EQ(map.size(), 2u);
        EXPECT_TRUE(scene->GetChildren().empty());
        EXPECT_TRUE(scene->GetIntersectables().empty());

        // Held only by the parents' lists, the whole chain dies with the top when the scene is
        // cleared.
        deepest = scene.get();
        for (std::uint32_t id = FirstId; id < MeshId; ++id) {
            // This time the map is not involved. The reference ends with the round, after the
            // parent's list has taken its own, so deepest stays valid through that list alone.
            SceneNodeRef<SceneNode> received(new Group(id, false));
            receive(received.get(), deepest);
            deepest = received.get();
        }
        // Reset lets go of the top group, and the chain goes with it, each group having been held
        // by the one above. That too must not nest a call per level on this stack.
        scene->Reset();
        EXPECT_TRUE(scene->GetChildren().empty());
    });
}

TEST_F(SceneTest, DeletingARootChangesNothing) {
    auto* mesh = Square(8, 0, 0);
    scene->AddToSceneGraph(scene.get(), mesh);
    auto* parked = Keep(new Group(9, false));
    scene->AddToSceneGraph(unlinked.get(), parked);
    // A refusal that came after part of the work was done would show in the checks below. The map
    // must still hold four entries: the two roots, the mesh and the parked group.
    for (SceneNode* root : {static_cast<SceneNode*>(scene.get()), unlinked.get()})
        EXPECT_ANY_THROW(scene->Unlink(root, map));
    EXPECT_TRUE(scene->HasChild(mesh));
    EXPECT_TRUE(unlinked->HasChild(parked));
    EXPECT_EQ(scene->GetIntersectables().size(), 1u);
    EXPECT_EQ(map.size(), 4u);
}

TEST_F(SceneTest, SetNodeTransformChangesOnlyOnADifference) {
    auto* group = Keep(new Group(7, false));
    scene->AddToSceneGraph(scene.get(), group);
    const Matrix moved = Translation(Vector(1, 2, 3)).GetMatrix();
    EXPECT_EQ(scene->SetNodeTransform(group, group->GetLocalTransform().GetMatrix()).GetFlags(),
              NoChanges);
    scene->SetNodeTransform(group, moved);
    // Row 3 of the matrix is the translation, so (3, 1) is the y offset, 2.
    EXPECT_FLOAT_EQ(group->GetLocalTransform().GetMatrix()(3, 1), 2.0f);

    scene->Commit();
    // Differs from the matrix in place only in z, 4 instead of 3. A comparison that missed this
    // element would leave the group committed.
    scene->SetNodeTransform(group, Translation(Vector(1, 2, 4)).GetMatrix());
    EXPECT_FALSE(group->IsCommitted());
}

// Any of these on the root would leave every ray of every later scene NaN or hitting nothing.
TEST_F(SceneTest, SetNodeTransformRefusesNonFiniteAndSingularMatricesAndKeepsTheOld) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Matrix m;
    };
    // The singular ones differ in how they can be noticed: a row of zeros, two equal rows where no
    // row is zero (the determinant is 1 * 2 - 2 * 1 = 0), and a uniform scale of 1e-20, whose
    // determinant of 1e-60 is too small for a float although its diagonal is not zero.
    const Case cases[] = {
        {"NaN in the linear part", Matrix(nan, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3)},
        {"NaN in the translation", Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 1, nan, 3)},
        {"infinite translation", Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, inf, 0, 0)},
        {"infinite scale", Matrix(inf)},
        {"all zeros", Matrix(0.0f)},
        {"flattened along z", Matrix(1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0)},
        {"two equal rows", Matrix(1, 2, 3, 1, 2, 3, 0, 0, 1, 0, 0, 0)},
        {"a scale whose inverse overflows", Matrix(1e-20f)},
    };
    auto* group = Keep(new Group(7, false));
    scene->AddToSceneGraph(scene.get(), group);
    const Matrix kept = Translation(Vector(1, 2, 3)).GetMatrix();
    for (SceneNode* node : {static_cast<SceneNode*>(scene.get()), static_cast<SceneNode*>(group)})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Puts the known matrix in place and commits before each case, so that the two checks
            // after the refusal can only be upset by the case at hand.
            scene->SetNodeTransform(node, kept);
            scene->Commit();
            EXPECT_THROW(scene->SetNodeTransform(node, c.m), RefusedSceneEdit);
            EXPECT_EQ(node->GetLocalTransform().GetMatrix(), kept);
            EXPECT_TRUE(node->IsCommitted()) << "nothing changed";
        }
}

TEST_F(SceneTest, ResetPutsTheRootTransformBackToTheIdentity) {
    // A uniform scale by 2, which the group added next inherits in its world transform. Reset has
    // to undo the root's local and world transform alike, or the group, still alive through the
    // map, would come out scaled when it is added again.
    scene->SetNodeTransform(scene.get(), Matrix(2.0f));
    auto* group = Keep(new Group(7, false));
    scene->AddToSceneGraph(scene.get(), group);
    scene->Reset();
    EXPECT_EQ(scene->GetLocalTransform().GetMatrix(), Matrix(1.0f));
    EXPECT_EQ(scene->GetWorldTransform().GetMatrix(), Matrix(1.0f));
    scene->AddToSceneGraph(scene.get(), group);
    EXPECT_EQ(group->GetWorldTransform().GetMatrix(), Matrix(1.0f)) << "the next scene is unmoved";
}

TEST_F(SceneTest, EmptySceneBuildsNoTreeAndMissesEverything) {
    scene->Commit();
    // Building with an empty list is allowed and leaves no structure behind, so the trace has to
    // report the miss without one.
    scene->BuildAccelerationStructure();
    EXPECT_FALSE(scene->HasAccelerationStructure());
    EXPECT_FLOAT_EQ(DistanceDown(*scene, 0, 0), -1.0f);
}

TEST_F(SceneTest, TracesTheSameWithAndWithoutItsTree) {
    scene->AddToSceneGraph(scene.get(), Square(5, 0, 0));
    auto* lifted = Keep(new Group(6, false));
    scene->AddToSceneGraph(scene.get(), lifted);
    // The transform is set before the mesh is added, so the mesh has to take over the lift from
    // its parent on joining. It then covers x from 0 to 1 at z = 2 and overlaps the lower square
    // between 0 and 0.5.
    scene->SetNodeTransform(lifted, Translation(Vector(0, 0, 2)).GetMatrix());
    scene->AddToSceneGraph(lifted, Square(7, 0.5f, 0));
    scene->Commit();

    struct Case {
        float x, y, distance;
    };
    // In turn: the lower square alone, both squares with the nearer one winning at 8, the lifted
    // square alone, and a miss.
    const Case cases[] = {{-0.3f, 0, 10}, {0.3f, 0, 8}, {0.8f, 0.2f, 8}, {2, 2, -1}};
    // The first pass traces without a structure and the second with it, against the same expected
    // distances.
    for (int built = 0; built < 2; ++built) {
        if (built)
            scene->BuildAccelerationStructure();
        EXPECT_EQ(scene->HasAccelerationStructure(), built == 1);
        for (const Case& c : cases)
            EXPECT_FLOAT_EQ(DistanceDown(*scene, c.x, c.y), c.distance) << c.x << "," << c.y;

        // Made anew in each pass, because a ray carries its hit distance and primitive, and the
        // results of the first pass must not leak into the second.
        TestEyeRay r0(Point(cases[0].x, cases[0].y, 10), Vector(0, 0, -1), nullptr);
        TestEyeRay r1(Point(cases[1].x, cases[1].y, 10), Vector(0, 0, -1), nullptr);
        TestEyeRay r2(Point(cases[2].x, cases[2].y, 10), Vector(0, 0, -1), nullptr);
        TestEyeRay r3(Point(cases[3].x, cases[3].y, 10), Vector(0, 0, -1), nullptr);
        RayQuad packet(&r0, &r1, &r2, &r3, false);
        const float savedMin = packet.tMin[1];
        const Float4 hits = scene->Intersect(packet);
        // Bit n stands for ray n: rays 0 to 2 hit, and ray 3 at (2, 2) misses.
        EXPECT_EQ(SignMask(hits), 0b0111) << "built " << built;
        EXPECT_EQ(packet.tMin[1], savedMin) << "the working interval comes back unchanged";
        // The packet's results have to be written back before the single rays are read.
        packet.UpdateToRays();
        EXPECT_FLOAT_EQ(r0.hitDistance, 10.0f);
        EXPECT_FLOAT_EQ(r1.hitDistance, 8.0f);
        EXPECT_FLOAT_EQ(r2.hitDistance, 8.0f);
        EXPECT_EQ(r3.hitPrimitive, nullptr);
    }
}

// A move or a change of visibility rebuilds no mesh: the top level's instances follow, and a
// mesh rebuilt for its own reasons is placed again wherever it stands.
TEST_F(SceneTest, MovesAndVisibilityKeepEveryMeshStructure) {
    PolygonMesh* still = Square(5, 0, 0);
    PolygonMesh* moving = Square(6, 3, 0);
    scene->AddToSceneGraph(scene.get(), still);
    scene->AddToSceneGraph(scene.get(), moving);
    scene->Commit();
    scene->BuildAccelerationStructure();
    // Kept to be compared by address further down: both meshes are expected to have these same
    // objects after the moves and the hiding.
    const auto* stillShape = still->GetEmbreeScene();
    const auto* movingShape = moving->GetEmbreeScene();
    ASSERT_NE(stillShape, nullptr);
    ASSERT_NE(movingShape, nullptr);

    // Asks for the same answer twice, with single rays and with a packet whose rays 0 and 2 go
    // down at the first spot and 1 and 3 at the second. Hits there set the bits 0b0101 and 0b1010,
    // while a distance of -1 stands for a miss and adds none.
    const auto expectDistances = [&](float atStill, float atMoving, const char* step) {
        SCOPED_TRACE(step);
        EXPECT_FLOAT_EQ(DistanceDown(*scene, 0, 0), atStill);
        EXPECT_FLOAT_EQ(DistanceDown(*scene, 3, 0), atMoving);
        TestEyeRay r0(Point(0, 0, 10), Vector(0, 0, -1), nullptr);
        TestEyeRay r1(Point(3, 0, 10), Vector(0, 0, -1), nullptr);
        TestEyeRay r2(Point(0, 0, 10), Vector(0, 0, -1), nullptr);
        TestEyeRay r3(Point(3, 0, 10), Vector(0, 0, -1), nullptr);
        RayQuad packet(&r0, &r1, &r2, &r3, false);
        const int lanes = SignMask(scene->Intersect(packet));
        EXPECT_EQ(lanes, (atStill > 0 ? 0b0101 : 0) | (atMoving > 0 ? 0b1010 : 0));
    };
    const auto rebuild = [&] {
        scene->Commit();
        scene->BuildAccelerationStructure();
        // Must hold even with both meshes hidden, unlike for a scene whose list is empty. A failed
        // assertion returns from this lambda only, not from the test.
        ASSERT_TRUE(scene->HasAccelerationStructure());
    };
    expectDistances(10, 10, "built");

    scene->SetNodeTransform(moving, Translation(Vector(0, 0, 2)).GetMatrix());
    EXPECT_FALSE(scene->HasAccelerationStructure());
    rebuild();
    expectDistances(10, 8, "moved up");
    // The matrix replaces the earlier one and is not added to it: x goes from 3 to 0 and z to 1,
    // so the mesh now covers the other one at distance 9 and leaves nothing at x = 3.
    scene->SetNodeTransform(moving, Translation(Vector(-3, 0, 1)).GetMatrix());
    rebuild();
    expectDistances(9, -1, "moved over the other");

    // The mesh being hidden lies below the moving one, so the nearest hit stays at 9. What has to
    // change is the structure, and until it is built again the rays must get the same answers
    // without it.
    still->SetHidden(true);
    scene->Commit();
    EXPECT_FALSE(scene->HasAccelerationStructure()) << "the hidden mesh's instance must go";
    expectDistances(9, -1, "hidden, answered mesh by mesh");
    scene->BuildAccelerationStructure();
    expectDistances(9, -1, "hidden");
    moving->SetHidden(true);
    rebuild();
    expectDistances(-1, -1, "both hidden");
    still->SetHidden(false);
    moving->SetHidden(false);
    scene->SetNodeTransform(moving, Matrix(1.0f));
    rebuild();
    expectDistances(10, 10, "shown and back in place");
    EXPECT_EQ(still->GetEmbreeScene(), stillShape);
    EXPECT_EQ(moving->GetEmbreeScene(), movingShape);

    // This mesh drops its own structure, so its pointer is not compared afterwards. At z = 3 it is
    // hit at 7, which shows that the rebuilt structure was placed with the new transform.
    moving->InvalidateAccelerationStructure();
    scene->SetNodeTransform(moving, Translation(Vector(0, 0, 3)).GetMatrix());
    rebuild();
    EXPECT_EQ(still->GetEmbreeScene(), stillShape);
    expectDistances(10, 7, "rebuilt and moved");
}

// As written, moving a listed node to the unlinked root kept a tree that indexed shifted list
// positions; every change to the lists now drops the tree.
TEST_F(SceneTest, AnyChangeToTheListsDropsTheTree) {
    // A light is not among the intersectables, yet taking it out of the scene must drop the
    // structure too.
    auto* portalLike = Keep(new KorvaneTest::TestLight(4));
    scene->AddToSceneGraph(scene.get(), portalLike);
    scene->AddToSceneGraph(scene.get(), Square(5, 0, 0));
    scene->AddToSceneGraph(scene.get(), Square(6, 3, 0));
    scene->Commit();
    scene->BuildAccelerationStructure();
    ASSERT_TRUE(scene->HasAccelerationStructure());

    scene->AddToSceneGraph(unlinked.get(), portalLike);
    EXPECT_FALSE(scene->HasAccelerationStructure());
    EXPECT_FALSE(scene->IsCommitted());
    scene->Commit();
    scene->BuildAccelerationStructure();
    EXPECT_FLOAT_EQ(DistanceDown(*scene, 3, 0), 10.0f);

    scene->Unlink(map[5].get(), map);
    EXPECT_FALSE(scene->HasAccelerationStructure());
    // No build follows this commit, so the two traces run without a structure and must already
    // miss the unlinked square and still hit the other.
    scene->Commit();
    EXPECT_FLOAT_EQ(DistanceDown(*scene, 0, 0), -1.0f);
    EXPECT_FLOAT_EQ(DistanceDown(*scene, 3, 0), 10.0f);
}

TEST_F(SceneTest, ReplacingAMeshByIdSwapsTheListEntry) {
    scene->AddToSceneGraph(scene.get(), Square(5, 0, 0));
    scene->Commit();
    scene->BuildAccelerationStructure();

    auto* moved = new PolygonMesh(std::vector<Point>{{4, 0, 1}, {5, 0, 1}, {5, 1, 1}, {4, 1, 1}});
    moved->SetID(5);
    moved->AddTriangleFan(4, 0, 1, 2, 3);
    // Gives the new mesh an owner before the call, as it is in neither the map nor the tree.
    SceneNodeRef<SceneNode> incoming(moved);
    const SceneChangeInvalidation result = scene->ReplaceNode(map[5].get(), moved);
    if (!result.HasNoChanges())
        map[5].internal_notify(map[5].get());
    EXPECT_TRUE(result.RequiresFullRetrace());
    ASSERT_EQ(scene->GetIntersectables().size(), 1u);
    scene->Commit();
    scene->BuildAccelerationStructure();
    const Scene& traced = *scene;
    // The new square lies at z = 1 between x = 4 and 5, so it is hit at 9, and nothing may be left
    // at the old place.
    EXPECT_FLOAT_EQ(DistanceDown(traced, 4.5f, 0.5f), 9.0f);
    EXPECT_FLOAT_EQ(DistanceDown(traced, 0, 0), -1.0f);
}

TEST_F(SceneTest, PrintSceneListsTheTreeThenTheIntersectables) {
    scene->AddToSceneGraph(scene.get(), Square(5, 0, 0));
    std::ostringstream text;
    scene->PrintScene(text);
    // The mesh appears twice, first indented as a child in the tree and then as an entry of the
    // list of intersectables.
    EXPECT_EQ(text.str(), "SceneNode ID: 0x00000000\n"
                          "  SceneNode ID: 0x00000005\n"
                          "Intersectable: SceneNode ID: 0x00000005\n");
}

class ProceduralMap : public MapNode {
public:
    // Overrides nothing, so the answers of the base class make it count as a procedural map in the
    // summary.
    explicit ProceduralMap(std::uint32_t id) : MapNode(id) {}
};

// What a bitmap texture tells the statistics through the scene's map base.
class BitmapMap : public MapNode {
public:
    BitmapMap(std::uint32_t id, int width, int height, bool isHDR)
        : MapNode(id), width_(width), height_(height), isHDR_(isHDR) {}
    bool IsTextureMap() const override { return true; }
    bool IsHDR() const override { return isHDR_; }
    int GetWidth() const override { return width_; }
    int GetHeight() const override { return height_; }

private:
    int width_;
    int height_;
    bool isHDR_;
};

class AOMaterial : public Material {
public:
    // Both answers are fixed when the material is built, while updates counts how often it was
    // asked, whatever it answered.
    AOMaterial(std::uint32_t id, bool global, bool changes) : global_(global), changes_(changes) {
        SetID(id);
    }
    bool UseGlobalAOSettings() const override { return global_; }
    bool UpdateSamplesForAO() override {
        ++updates;
        return changes_;
    }
    int updates = 0;

private:
    bool global_;
    bool changes_;
};

TEST_F(SceneTest, MaterialsAmongTheRootsChildrenAreAskedAboutAO) {
    EXPECT_FALSE(scene->HasMaterialUsingGlobalAOSettings());
    auto* local = Keep(new AOMaterial(5, false, false));
    scene->AddToSceneGraph(scene.get(), local);
    scene->AddToSceneGraph(scene.get(), Keep(new Group(6, false)));
    EXPECT_FALSE(scene->HasMaterialUsingGlobalAOSettings());
    EXPECT_FALSE(scene->UpdateMaterialsForAO());
    auto* global = Keep(new AOMaterial(7, true, true));
    scene->AddToSceneGraph(scene.get(), global);
    EXPECT_TRUE(scene->HasMaterialUsingGlobalAOSettings());
    EXPECT_TRUE(scene->UpdateMaterialsForAO());
    // UpdateMaterialsForAO ran twice and asked local both times, but global had joined only before
    // the second run. The group among the root's children has to be passed over.
    EXPECT_EQ(local->updates, 2);
    EXPECT_EQ(global->updates, 1);
}

TEST(SceneStats, SummaryBlock) {
    SceneNodeRef<SceneNode> nodes[] = {
        SceneNodeRef<SceneNode>(new Group(2, false)),
        SceneNodeRef<SceneNode>(new Plane(3, Normal(0, 0, 1), 0, Point(-1, -1, 0), Point(1, 1, 0))),
        SceneNodeRef<SceneNode>(new KorvaneTest::TestLight(4)),
        SceneNodeRef<SceneNode>(new AOMaterial(5, false, false)),
        SceneNodeRef<SceneNode>(new BitmapMap(6, 1024, 512, false)),
        SceneNodeRef<SceneNode>(new BitmapMap(7, 64, 32, true)),
        SceneNodeRef<SceneNode>(new ProceduralMap(8)),
        SceneNodeRef<SceneNode>(new SceneNode(9))};
    SceneStats stats;
    for (const SceneNodeRef<SceneNode>& node : nodes)
        stats.AddNode(node.get());
    // A null node is counted as well: together with the plain SceneNode 9 it makes the two other
    // nodes. The nine calls thus add up as 2 + 1 + 0 + 1 + 3 + 2.
    stats.AddNode(nullptr);
    std::ostringstream text;
    text << stats;
    EXPECT_EQ(text.str(), "\n"
                          "Scene Information:\n"
                          "==================\n"
                          "Meshes: 2\n"
                          "Lights: 1\n"
                          "Cameras: 0\n"
                          "Materials: 1\n"
                          "Total Maps: 3\n"
                          "Procedural Maps: 1\n"
                          "Texture Maps: 2\n"
                          "    (1) LDR: 1024x512\n"
                          "    (2) HDR: 64x32\n"
                          "Other Nodes: 2\n"
                          "\n");
    stats.ClearStats();
    EXPECT_EQ(stats.geometryNodes + stats.otherNodes, 0u);
    EXPECT_TRUE(stats.textureDescriptions.empty());
}

// Puts the process-wide state back, so no other test sees what these did.
// What a node sent again under its id does: every reference moves to the new node, and the old
// node goes.
void Replace(SceneNode* oldNode, SceneNode* newNode) {
    // On the heap only to keep the compiler from mistaking the ring link for a dangling one.
    const auto temporary = std::make_unique<SceneNodeRef<SceneNode>>(oldNode);
    // The temporary reference has joined the ring of the old node's references, which gives access
    // to the ring as a whole.
    temporary->internal_update(newNode);
    // The new node needs its anchor first, because the ring is then hung in behind it. The old
    // node is deleted last, when the references have moved on.
    newNode->updateable_anchor_for(newNode);
    temporary->splice_ring_after(newNode->updateable_anchor());
    delete oldNode;
}

Camera* MakeCamera(std::uint32_t id) {
    Interface::Camera item;
    item.id = id;
    SceneNodeMap unusedMap;
    // The camera comes back without an owner, so the caller has to wrap it in a reference or hand
    // it to Replace. The map passed in is empty and ends with this call.
    return new Camera(item, unusedMap);
}

class RenderStateTest : public ::testing::Test {
protected:
    void TearDown() override {
        Globals::GetScene()->Reset();
        // Has to come before isAborted is put back, because clearing the camera sets that flag;
        // the other way round, the next test would start out aborted.
        Globals::ClearActiveCamera();
        Globals::isAborted = false;
        Globals::renderingEnabled = false;
        Globals::invalidated = NoChanges;
        Globals::materialOverride.reset(nullptr);
        // A test points this at a progress object on its own stack, so it must not stay set for
        // the next one.
        Globals::kdTreeBuildProgress = nullptr;
        Globals::GetRenderSettings() = RenderSettings();
    }
};

TEST_F(RenderStateTest, FreshRootsAndTheActiveCamera) {
    EXPECT_EQ(Globals::GetScene()->GetID(), 0u);
    EXPECT_EQ(Globals::GetUnlinkedSceneNodesRoot()->GetID(), 1u);

    SceneNodeRef<SceneNode> camera(MakeCamera(5));
    Globals::EnableRendering();
    EXPECT_FALSE(Globals::CanRender()) << "no camera yet";
    Globals::SetActiveCamera(static_cast<Camera*>(camera.get()));
    EXPECT_TRUE(Globals::CanRender());
    // Compared by address: the active frame is the camera's own member and not a copy of it.
    EXPECT_EQ(GetActiveCameraFrame(), &static_cast<Camera*>(camera.get())->GetCameraFrame());

    Globals::ClearActiveCamera();
    EXPECT_EQ(Globals::GetActiveCamera(), nullptr);
    EXPECT_EQ(GetActiveCameraFrame(), nullptr);
    EXPECT_TRUE(Globals::isAborted);
}

TEST_F(RenderStateTest, ReplacingTheActiveCameraNeedsARetrace) {
    SceneNodeRef<SceneNode> camera(MakeCamera(5));
    SceneNodeRef<SceneNode> other(MakeCamera(6));
    Globals::SetActiveCamera(static_cast<Camera*>(camera.get()));

    // The replaced camera is not the active one, so the stored flags must stay empty. This has to
    // be checked first, as the second replacement sets them.
    Replace(other.get(), MakeCamera(6));
    EXPECT_TRUE(Globals::invalidated.HasNoChanges()) << "not the active camera";

    auto* newCamera = MakeCamera(5);
    Replace(camera.get(), newCamera);
    EXPECT_TRUE(Globals::invalidated.RequiresFullRetrace());
    // The active camera follows the replacement like any other reference, and the frame pointer
    // must follow too, since the frame it led to went with the old camera.
    EXPECT_EQ(Globals::GetActiveCamera(), newCamera);
    EXPECT_EQ(GetActiveCameraFrame(), &newCamera->GetCameraFrame());
}

TEST_F(RenderStateTest, AlwaysRetraceTurnsAnyUpdateIntoARetrace) {
    struct Case {
        SceneChangeInvalidationType stored;
        std::uint32_t expected;
    };
    // What counts is whether the stored flags call for an update: the two GI flags do and gain a
    // retrace, while tone mapping alone and no changes do not and come back as they are.
    const Case cases[] = {{GIUpdate, GIUpdate | FullRetrace},
                          {GIRegeneration, GIRegeneration | FullRetrace},
                          {ReToneMap, ReToneMap},
                          {NoChanges, NoChanges}};
    Globals::GetRenderSettings().SetAlwaysRetraceOverride(true);
    for (const Case& c : cases) {
        Globals::invalidated = c.stored;
        EXPECT_EQ(Globals::GetInvalidated().GetFlags(), c.expected) << c.stored;
        EXPECT_EQ(Globals::invalidated.GetFlags(), c.stored) << "the stored value stays";
    }
    // An override of false is a decision of its own: the trace options set next ask for the
    // retrace, and GIUpdate must still come back without it.
    Globals::GetRenderSettings().SetAlwaysRetraceOverride(false);
    Interface::TraceOptions alwaysRetrace;
    alwaysRetrace.traceFlag = true;
    Globals::GetRenderSettings().SetTraceOptions(alwaysRetrace);
    Globals::invalidated = GIUpdate;
    EXPECT_EQ(Globals::GetInvalidated().GetFlags(), GIUpdate) << "the override wins";
}

TEST_F(RenderStateTest, MaterialOverrideNeverOutlivesItsMaterial) {
    class Plain : public Material {};
    auto* material = new Plain();
    material->SetID(5);
    SceneNodeRef<SceneNode> held(material);
    // The override does not own the material; held is the only owner here. After Replace both lead
    // to the new material, and once held lets go nothing keeps that one alive, so the override
    // must read null.
    Globals::materialOverride.reset(material);
    EXPECT_EQ(Globals::materialOverride.get(), material);

    auto* replacement = new Plain();
    Replace(material, replacement);
    EXPECT_EQ(Globals::materialOverride.get(), replacement) << "follows a replacement";

    held = SceneNodeRef<SceneNode>();
    EXPECT_EQ(Globals::materialOverride.get(), nullptr) << "cleared when the material dies";
}

class CountingProgress : public KDTreeBuildProgress {
public:
    // Keeps the count announced by the latest build, whereas finished adds up over the builds.
    void StartBuilding(unsigned long count) override { started = count; }
    void FinishBuilding() override { ++finished; }
    unsigned long started = 0;
    int finished = 0;
};

TEST_F(RenderStateTest, BuildingTheStructuresBuildsTheScenesTreeOnlyWhenItCanRender) {
    Scene& scene = *Globals::GetScene();
    SceneNodeRef<SceneNode> plane(
        new Plane(5, Normal(0, 0, 1), 0, Point(-1, -1, 0), Point(1, 1, 0)));
    scene.AddToSceneGraph(&scene, plane.get());
    scene.Commit();
    CountingProgress progress;
    Globals::kdTreeBuildProgress = &progress;

    // Without a camera the scene cannot render, so only the plane's own structure is announced, a
    // count of 1. With a camera and rendering enabled the scene's tree is added, which makes 2,
    // and finished has gone up once per call.
    scene.BuildAccelerationStructures();
    EXPECT_FALSE(scene.HasAccelerationStructure());
    EXPECT_EQ(progress.started, 1u);

    SceneNodeRef<SceneNode> camera(MakeCamera(6));
    Globals::SetActiveCamera(static_cast<Camera*>(camera.get()));
    Globals::EnableRendering();
    scene.BuildAccelerationStructures();
    EXPECT_TRUE(scene.HasAccelerationStructure()) << "one plane still gets a tree";
    EXPECT_EQ(progress.started, 2u);
    EXPECT_EQ(progress.finished, 2);
    // The plane spans 2 by 2 at z = 0, so the diagonal is the root of 4 + 4.
    EXPECT_FLOAT_EQ(Globals::GetSceneDiagonalLength(), std::sqrt(8.0f));
}

} // namespace
