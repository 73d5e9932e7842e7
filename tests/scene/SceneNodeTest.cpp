/*
 * Checks how edits to the scene graph change parent links, child lists, world transforms and the
 * committed state, and which invalidation flags they return. The tree tests share a fixture whose
 * id-to-node map holds strong references, while the tests work with raw pointers. Shape, Lamp and
 * TestMaterial are small doubles that add just the behaviour a test needs. Where an edit is
 * expected to invalidate, the tree is committed first, so an uncommitted node afterwards can only
 * come from that edit. The camera frame and the material override are process-wide, so the tests
 * that set them put them back to null.
 */
#include "scene/SceneNode.h"

#include "SmallStackThread.h"
#include "core/Matrix.h"
#include "scene/ActiveCameraFrame.h"
#include "scene/Asserter.h"
#include "scene/Group.h"
#include "scene/Material.h"
#include "scene/SceneGlobals.h"
#include "scene/RefusedSceneEdit.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vorel;

// A hittable stand-in: like a mesh, moving it asks for a retrace.
struct Shape : GeometryNode {
    using GeometryNode::GeometryNode;
    // Adds FullRetrace to whatever the base reports. A group collects this from below: moving a
    // group with a Shape in it yields FullRetrace, while moving a Lamp with nothing under it
    // yields NoChanges.
    SceneChangeInvalidation OnTransform() override {
        SceneChangeInvalidation result = SceneNode::OnTransform();
        result += FullRetrace;
        return result;
    }
    void InvalidateAccelerationStructure() override {
        ++treeDrops;
        SceneNode::InvalidateAccelerationStructure();
    }
    int treeDrops = 0;
};

// Not a geometry node, so a group sent again as one of these is swapped out everywhere.
struct Lamp : SceneNode {
    using SceneNode::SceneNode;
    bool InvalidatesParent() const override { return false; }
};

struct TestMaterial : Material {
    explicit TestMaterial(bool overridable = true) : overridable_(overridable) {}
    bool CanBeOverridden() const override { return overridable_; }
    bool overridable_;
};

// The first nine arguments are the linear part row by row and the last three the translation row,
// which suits points multiplied from the left: Point(0, 0, 0) * Translate(1, 2, 3) gives (1, 2,
// 3).
Matrix Translate(float x, float y, float z) {
    return Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z);
}

Point WorldOrigin(const SceneNode* node) {
    return Point(0, 0, 0) * node->GetWorldTransform();
}

void ExpectNear(const Point& actual, const Point& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

void ExpectNear(const Vector& actual, const Vector& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

// The id-to-node map owns the nodes, as the render thread's does; root 0 holds the tree.
class SceneTree : public ::testing::Test {
protected:
    // Takes a freshly allocated node and gives it its first strong reference, with the map key
    // equal to its id. Entering a second node under the same id drops the map's reference to the
    // former one, so a raw pointer to that one may be stale afterwards.
    template <class T> T* Enter(T* node, std::uint32_t id) {
        node->SetID(id);
        map[id] = SceneNodeRef<SceneNode>(node);
        return node;
    }
    void SetUp() override {
        root = Enter(new Group(), SceneNode::SceneRootID);
        unlinked = Enter(new SceneNode(), SceneNode::UnlinkedRootID);
    }
    SceneNodeMap map;
    Group* root = nullptr;
    SceneNode* unlinked = nullptr;
};

TEST(SceneChangeInvalidation, Queries) {
    struct Case {
        std::uint32_t flags;
        bool none, full, giUpdate, giRegen, reToneOnly, resetOnly, any;
    };
    // Rows worth noting: 4 alone is a tone map change and not an update, 4 | 8 is neither of the
    // two single cases and yet not free of changes, and 1 | 4 is a full retrace, so the tone map
    // bit is no longer alone.
    const Case cases[] = {
        {0, true, false, false, false, false, false, false},
        {1, false, true, false, false, false, false, true},
        {2, false, false, true, false, false, false, true},
        {4, false, false, false, false, true, false, false},
        {8, false, false, false, false, false, true, false},
        {4 | 8, false, false, false, false, false, false, false},
        {16, false, false, false, true, false, false, true},
        {1 | 4, false, true, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        SceneChangeInvalidation sum;
        // Builds the value through += one bit at a time, so the sum is tested along with the
        // queries: for 4 | 8 the loop adds 4, then 8, and GetFlags must give 12. For 0 nothing is
        // added and the default value is tested.
        for (std::uint32_t bit = 1; bit <= 16; bit <<= 1)
            if (c.flags & bit)
                sum += static_cast<SceneChangeInvalidationType>(bit);
        EXPECT_EQ(sum.GetFlags(), c.flags);
        EXPECT_EQ(sum.HasNoChanges(), c.none);
        EXPECT_EQ(sum.RequiresFullRetrace(), c.full);
        EXPECT_EQ(sum.RequiresGIUpdate(), c.giUpdate);
        EXPECT_EQ(sum.RequiresGIRegeneration(), c.giRegen);
        EXPECT_EQ(sum.RequiresReToneMapOnly(), c.reToneOnly);
        EXPECT_EQ(sum.RequiresToneMapResetOnly(), c.resetOnly);
        EXPECT_EQ(sum.RequiresAnyUpdate(), c.any);
    }
    SumCombiner<SceneChangeInvalidation> combine;
    const std::vector<SceneChangeInvalidation> results = {FullRetrace, ReToneMap};
    EXPECT_EQ(combine(results.begin(), results.end()).GetFlags(), 5u);
    EXPECT_TRUE(combine(results.end(), results.end()).HasNoChanges());
}

TEST_F(SceneTree, AddRemoveAndCommit) {
    Group* group = Enter(new Group(), 10);
    Shape* shape = Enter(new Shape(), 11);
    root->Add(group);
    group->Add(shape);
    EXPECT_TRUE(group->HasParent(root));
    EXPECT_TRUE(root->HasChild(group));
    EXPECT_TRUE(root->ContainsChildWithID(10));

    // Commit reports whether there was anything to commit, so a repeat returns false. Invalidating
    // the shape two levels down must make the root's next Commit return true again, which needs
    // the invalidation to travel up through the group.
    EXPECT_TRUE(root->Commit());
    EXPECT_FALSE(root->Commit());
    shape->Invalidate();
    EXPECT_TRUE(root->Commit());
    EXPECT_TRUE(root->IsCommitted());

    // Adding again does nothing; a child listed here whose link points elsewhere is re-linked
    // without a second child reference.
    group->Add(shape);
    EXPECT_EQ(group->GetChildren().size(), 1u);
    // SetParent moves only the child's link; the group's list still names the shape. Add must then
    // repair the link and leave the list at one entry, or the group would hold the shape twice.
    shape->SetParent(root);
    group->Add(shape);
    EXPECT_EQ(group->GetChildren().size(), 1u);
    EXPECT_TRUE(shape->HasParent(group));

    // Remove of a node that is not a child still clears its parent link.
    Shape* stray = Enter(new Shape(), 12);
    // Sets a link without a list entry, and to the group, not to the root that is then asked to
    // remove the node.
    stray->SetParent(group);
    root->Remove(stray);
    EXPECT_EQ(stray->GetParent(), nullptr);

    // Without this commit the group would still be uncommitted from the edits above and the check
    // after RemoveAll would prove nothing. The commit before the second RemoveAll has the same
    // purpose.
    root->Commit();
    group->RemoveAll();
    EXPECT_FALSE(group->IsCommitted());
    EXPECT_EQ(shape->GetParent(), nullptr);
    root->Commit();
    group->RemoveAll(); // no children: still invalidates
    EXPECT_FALSE(group->IsCommitted());
}

TEST_F(SceneTree, InvalidationOfTreeEdits) {
    // Each edit runs on a fresh tree: root - group - shape, and a lamp under root.
    struct Case {
        const char* name;
        SceneChangeInvalidation (*edit)(Group* root, Group* group, Shape* shape, Lamp* lamp);
        std::uint32_t expected;
        bool groupCommitted, shapeCommitted;
    };
    const Case cases[] = {
        {"SetTransform of a group with a shape",
         [](Group*, Group* g, Shape*, Lamp*) { return g->SetTransform(Translate(1, 0, 0)); },
         FullRetrace, false, false},
        {"SetTransform of a lamp (nothing hittable below)",
         [](Group*, Group*, Shape*, Lamp* l) { return l->SetTransform(Translate(1, 0, 0)); },
         NoChanges, true, true},
        {"SetParent of the group's subtree",
         [](Group*, Group* g, Shape*, Lamp* l) { return g->SetParent(l); }, FullRetrace, false,
         false},
        {"OnTransform of a leaf group",
         [](Group* r, Group*, Shape*, Lamp*) {
             Group* leaf = new Group();
             // The leaf is not in the map, so this reference keeps it alive through the Remove at
             // the end of the edit.
             SceneNodeRef<SceneNode> keep(leaf);
             r->Add(leaf);
             // Committing first shows that OnTransform itself marks the leaf. The group beside it
             // stays committed throughout, because invalidation goes to ancestors and not to
             // siblings.
             r->Commit();
             SceneChangeInvalidation result = leaf->OnTransform();
             EXPECT_FALSE(leaf->IsCommitted());
             r->Remove(leaf);
             return result;
         },
         NoChanges, true, true},
        {"ReplaceNodeWith of the base node",
         [](Group*, Group*, Shape*, Lamp* l) {
             SceneNodeRef<SceneNode> replacement(new Asserter());
             return l->ReplaceNodeWith(replacement.get());
         },
         NoChanges, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has run SetUp once before the body, but each case needs fresh roots.
        // Entering them replaces what the map holds under the two root ids and refreshes the two
        // raw pointers.
        SetUp();
        Group* group = Enter(new Group(), 20);
        Shape* shape = Enter(new Shape(), 21);
        Lamp* lamp = Enter(new Lamp(), 22);
        root->Add(group);
        group->Add(shape);
        root->Add(lamp);
        root->Commit();
        const SceneChangeInvalidation result = c.edit(root, group, shape, lamp);
        EXPECT_EQ(result.GetFlags(), c.expected);
        EXPECT_EQ(group->IsCommitted(), c.groupCommitted);
        EXPECT_EQ(shape->IsCommitted(), c.shapeCommitted);
        // Drops this round's strong references so that nothing of the tree carries over. The raw
        // pointers are stale from here until the next SetUp.
        map.clear();
    }
}

TEST_F(SceneTree, WorldTransformsFollowSetTransformAndSetParent) {
    Group* a = Enter(new Group(), 2);
    Group* b = Enter(new Group(), 3);
    Shape* c = Enter(new Shape(), 4);
    Group* d = Enter(new Group(), 5);
    root->Add(a);
    a->Add(b);
    b->Add(c);
    root->Add(d);
    // The topmost transform is set last, so c comes out right only if a's change is carried down
    // two levels: (1, 0, 0) + (0, 2, 0) + (0, 0, 3) gives (1, 2, 3).
    b->SetTransform(Translate(0, 2, 0));
    c->SetTransform(Translate(0, 0, 3));
    a->SetTransform(Translate(1, 0, 0));
    ExpectNear(WorldOrigin(c), Point(1, 2, 3));

    d->SetTransform(Translate(10, 0, 0));
    // The local transforms stay and only the parent's part changes: b goes to (10, 0, 0) + (0, 2,
    // 0), and c below it to (10, 2, 3). The retrace comes from the Shape under b, since b itself
    // is a group with nothing to hit.
    const SceneChangeInvalidation moved = b->SetParent(d);
    EXPECT_TRUE(moved.RequiresFullRetrace());
    ExpectNear(WorldOrigin(b), Point(10, 2, 0));
    ExpectNear(WorldOrigin(c), Point(10, 2, 3));

    b->SetParent(nullptr);
    ExpectNear(WorldOrigin(c), Point(0, 2, 3));
}

TEST_F(SceneTree, CameraAlignedGroupsFaceTheCamera) {
    // Looking along +x with z up: the side vector is (0, -1, 0), so a turned node's x axis goes
    // to (0, -1, 0) and its y axis to (1, 0, 0).
    CameraFrame camera{Vector(1, 0, 0), Vector(0, -1, 0)};
    // The frame is passed by address and stays set process-wide while it lives on this test's
    // stack, so it has to be set back to null before the test returns.
    SetActiveCameraFrame(&camera);
    Group* aligned = Enter(new Group(true), 2);
    Group* alignedChild = Enter(new Group(true), 3);
    Group* plain = Enter(new Group(), 4);
    // One turn takes x to (0, -1, 0). The plain group above inherits that turn but counts as not
    // aligned, so this node is turned a second time, which takes (0, -1, 0) to (-1, 0, 0).
    Group* alignedBelowPlain = Enter(new Group(true), 5);
    root->Add(aligned);
    aligned->Add(alignedChild);
    aligned->Add(plain);
    plain->Add(alignedBelowPlain);
    root->UpdateWorldTransform(false);

    ExpectNear(Vector(1, 0, 0) * aligned->GetWorldTransform(), Vector(0, -1, 0));
    ExpectNear(Vector(0, 1, 0) * aligned->GetWorldTransform(), Vector(1, 0, 0));
    ExpectNear(Vector(0, 0, 1) * aligned->GetWorldTransform(), Vector(0, 0, 1));
    // Not turned again under an aligned parent, neither by the walk nor by its own SetTransform.
    ExpectNear(Vector(1, 0, 0) * alignedChild->GetWorldTransform(), Vector(0, -1, 0));
    alignedChild->SetTransform(Matrix(1));
    ExpectNear(Vector(1, 0, 0) * alignedChild->GetWorldTransform(), Vector(0, -1, 0));
    // Turned again below a plain group: twice a quarter turn.
    ExpectNear(Vector(1, 0, 0) * alignedBelowPlain->GetWorldTransform(), Vector(-1, 0, 0));
    // Scale is kept while turning.
    aligned->SetTransform(Matrix(2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0));
    ExpectNear(Vector(1, 0, 0) * aligned->GetWorldTransform(), Vector(0, -2, 0));

    // Without a camera, or with a vertical side vector, nothing is turned.
    SetActiveCameraFrame(nullptr);
    aligned->SetTransform(Matrix(1));
    ExpectNear(Vector(1, 0, 0) * aligned->GetWorldTransform(), Vector(1, 0, 0));
    CameraFrame straightDown{Vector(0, 0, -1), Vector(0, 0, 1)};
    SetActiveCameraFrame(&straightDown);
    aligned->SetTransform(Matrix(1));
    ExpectNear(Vector(1, 0, 0) * aligned->GetWorldTransform(), Vector(1, 0, 0));
    SetActiveCameraFrame(nullptr);
}

TEST_F(SceneTree, ReplacingByAnotherKindMovesEveryReference) {
    Group* parent = Enter(new Group(), 2);
    Group* old = Enter(new Group(), 3);
    Shape* child = Enter(new Shape(), 4);
    root->Add(parent);
    parent->Add(old);
    old->Add(child);
    parent->SetTransform(Translate(5, 0, 0));
    SceneNodeRef<SceneNode> observer(old);

    // The lamp carries the id of the node it replaces, so map key 3 stays right when the map's
    // reference moves to the lamp.
    Lamp* lamp = new Lamp(3);
    SceneNodeRef<SceneNode> held(lamp); // the applier holds the new node while it replaces
    root->Commit();
    const SceneChangeInvalidation result = old->ReplaceNodeWith(lamp); // old is gone after this
    EXPECT_TRUE(result.RequiresFullRetrace());

    EXPECT_EQ(map[3].get(), lamp);
    EXPECT_EQ(observer.get(), lamp);
    EXPECT_TRUE(parent->HasChild(lamp));
    EXPECT_EQ(parent->GetChildren().size(), 1u);
    EXPECT_TRUE(lamp->HasParent(parent));
    EXPECT_TRUE(lamp->HasChild(child));
    EXPECT_TRUE(child->HasParent(lamp));
    ExpectNear(WorldOrigin(child), Point(5, 0, 0));
    EXPECT_FALSE(parent->IsCommitted()); // the child it holds changed

    // One ring holds every reference to the lamp and nothing else: its anchor, the map value,
    // the two held here, the parent's child reference and the child's parent link.
    const auto& anchor = lamp->updateable_anchor();
    for (const detail::updateable_ptr_base<SceneNode>* ref :
         {static_cast<const detail::updateable_ptr_base<SceneNode>*>(&map[3]),
          static_cast<const detail::updateable_ptr_base<SceneNode>*>(&observer),
          static_cast<const detail::updateable_ptr_base<SceneNode>*>(&held),
          static_cast<const detail::updateable_ptr_base<SceneNode>*>(&parent->GetChildren()[0])})
        EXPECT_TRUE(ref->shares_ring_with(anchor));
    int members = 0;
    const detail::updateable_ptr_base<SceneNode>* member = &anchor;
    // The ring is closed, so the walk ends when it is back at the anchor, and a do loop is needed
    // because the first member already equals the end mark. More than six would mean a stray
    // reference had joined, fewer that one had been missed.
    do {
        ++members;
        member = member->next_in_ring();
    } while (member != &anchor);
    EXPECT_EQ(members, 6);
    // Drops the strong references one by one, the map's last. With it the lamp dies, and the
    // child's parent link, which does not own, must turn to null, while the child itself lives on
    // through map entry 4.
    held = SceneNodeRef<SceneNode>();
    observer = SceneNodeRef<SceneNode>();
    parent->Remove(lamp);
    map.erase(3);
    EXPECT_EQ(child->GetParent(), nullptr);
}

TEST_F(SceneTree, ReplacingByAGeometryNodeTakesOnlyTheTwoSidedFlag) {
    Group* old = Enter(new Group(true), 3);
    Shape* child = Enter(new Shape(), 4);
    root->Add(old);
    old->Add(child);
    // The repeated true is on purpose: it equals what the node already has and must report
    // nothing, while the change to false must report a retrace. The old node stays in the map with
    // its child and stays camera aligned, although the new group was built with false.
    for (bool twoSided : {true, true, false}) {
        SceneNodeRef<SceneNode> newGroup(new Group(false));
        static_cast<Group*>(newGroup.get())->SetTwoSided(twoSided);
        const bool changes = old->IsTwoSided() != twoSided;
        EXPECT_EQ(old->ReplaceNodeWith(newGroup.get()).RequiresFullRetrace(), changes);
        EXPECT_EQ(map[3].get(), old);
        EXPECT_EQ(old->IsTwoSided(), twoSided);
        EXPECT_TRUE(old->IsNodeCameraAligned());
        EXPECT_TRUE(old->HasChild(child));
    }
}

TEST_F(SceneTree, Refusals) {
    Group* a = Enter(new Group(), 2);
    Group* b = Enter(new Group(), 3);
    Group* typedTarget = Enter(new Group(), 4);
    root->Add(a);
    a->Add(b);
    root->Add(typedTarget);
    SceneNodeRef<Group> typed(typedTarget); // a reference that only a group can satisfy
    // The ids match the nodes these two are to replace, 0 and 4, so a refusal cannot be put down
    // to a mismatch of ids.
    SceneNodeRef<SceneNode> lampForRoot(new Lamp(0));
    SceneNodeRef<SceneNode> lampForGroup(new Lamp(4));
    // Committing here makes IsCommitted a witness: an edit that changed something before it threw
    // would leave the root uncommitted. As a refused edit leaves nothing behind, the cases can
    // share one tree.
    root->Commit();

    struct Case {
        const char* name;
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"node under itself", [&] { a->SetParent(a); }},
        {"node under its descendant", [&] { a->SetParent(b); }},
        {"add an ancestor as a child", [&] { b->Add(a); }},
        {"add a node to itself", [&] { a->Add(a); }},
        {"move the scene root", [&] { root->SetParent(a); }},
        {"move the unlinked root", [&] { a->Add(unlinked); }},
        {"delete the scene root", [&] { root->RemoveFromScene(map); }},
        {"delete the unlinked root", [&] { unlinked->RemoveFromScene(map); }},
        {"replace the scene root", [&] { root->ReplaceNodeWith(lampForRoot.get()); }},
        {"replace by a kind a typed reference cannot hold",
         [&] { typedTarget->ReplaceNodeWith(lampForGroup.get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.edit(), RefusedSceneEdit);
        EXPECT_TRUE(root->IsCommitted());
        EXPECT_EQ(root->GetChildren().size(), 2u);
        EXPECT_TRUE(a->HasParent(root));
        EXPECT_TRUE(b->HasParent(a));
        EXPECT_EQ(a->GetChildren().size(), 1u);
        EXPECT_EQ(unlinked->GetParent(), nullptr);
        EXPECT_EQ(map[0].get(), root);
        EXPECT_EQ(map[1].get(), unlinked);
        EXPECT_EQ(map[4].get(), typedTarget);
        EXPECT_EQ(typed.get(), typedTarget);
    }
}

// A parent link need not come with a place in the parent's list (a light's own mesh follows the
// light that way); the cycle check must see it.
TEST_F(SceneTree, RefusesACycleThroughAParentLinkAlone) {
    Group* light = Enter(new Group(), 2);
    Group* follower = Enter(new Group(), 3);
    root->Add(light);
    follower->SetParent(light);
    // The argument is the candidate ancestor: the light is above the follower, so this call is
    // true and the reverse one is false. Adding the light to the follower would close a loop
    // through that link, although the light's child list does not name the follower.
    EXPECT_TRUE(follower->IsSelfOrAncestor(light));
    EXPECT_FALSE(light->IsSelfOrAncestor(follower));
    EXPECT_THROW(follower->Add(light), RefusedSceneEdit);
    EXPECT_TRUE(light->HasParent(root));
}

// A walk up may stop where an earlier one passed, but only while nothing above has changed:
// after a subtree moves, or a structure is built again, the next walk must reach the top.
TEST_F(SceneTree, StructureDropsReachEveryNewAncestor) {
    Shape* oldHolder = Enter(new Shape(), 2);
    Shape* newHolder = Enter(new Shape(), 3);
    Group* group = Enter(new Group(), 4);
    Group* middle = Enter(new Group(), 5);
    Group* leaf = Enter(new Group(), 6);
    root->Add(oldHolder);
    root->Add(newHolder);
    oldHolder->Add(group);
    group->Add(middle);
    middle->Add(leaf);

    SceneNode::ForgetDroppedStructures(); // as when the structures are built
    // Building the tree may already have dropped structures, so the counts are compared with a
    // baseline and not with zero.
    const int oldDrops = oldHolder->treeDrops;
    leaf->InvalidateAccelerationStructure();
    EXPECT_EQ(oldHolder->treeDrops, oldDrops + 1);

    oldHolder->Remove(group);
    newHolder->Add(group);
    // Read after the move, because Remove and Add may drop structures themselves. The next call
    // has to go through leaf, middle and group, where the earlier walk had already passed, and
    // arrive at the new holder but not at the old one.
    const int oldDropsAfterTheMove = oldHolder->treeDrops;
    const int newDrops = newHolder->treeDrops;
    leaf->InvalidateAccelerationStructure();
    EXPECT_EQ(newHolder->treeDrops, newDrops + 1) << "the group's subtree moved";
    EXPECT_EQ(oldHolder->treeDrops, oldDropsAfterTheMove);

    // Counted from newDrops there are three calls but two drops: the walk after the move makes +1,
    // this repeat finds nothing changed above and adds none, and the one after the marks are
    // cleared makes +2.
    leaf->InvalidateAccelerationStructure();
    SceneNode::ForgetDroppedStructures();
    leaf->InvalidateAccelerationStructure();
    EXPECT_EQ(newHolder->treeDrops, newDrops + 2);
}

TEST_F(SceneTree, RemoveFromSceneDeletesWithTheLastStrongReference) {
    int deaths = 0;
    struct Counted : Group {
        explicit Counted(int* d) : deaths(d) {}
        ~Counted() override { ++*deaths; }
        int* deaths;
    };
    Group* group = Enter(new Counted(&deaths), 2);
    // Not entered in the map, so the group's death releases its last reference, while its sibling
    // alsoInMap keeps the map's.
    Counted* onlyInTree = new Counted(&deaths); // held only by its parent's list
    Counted* alsoInMap = Enter(new Counted(&deaths), 4);
    root->Add(group);
    group->Add(onlyInTree);
    group->Add(alsoInMap);
    root->Commit();

    EXPECT_TRUE(group->RemoveFromScene(map).HasNoChanges());
    EXPECT_EQ(deaths, 2); // the group and the child it alone held
    EXPECT_FALSE(root->HasChild(group));
    EXPECT_FALSE(root->IsCommitted());
    EXPECT_EQ(map.count(2), 0u);
    EXPECT_EQ(alsoInMap->GetParent(), nullptr);
}

TEST(Geometry, MaterialAndOverride) {
    SceneNodeRef<SceneNode> node(new Group());
    auto* group = static_cast<Group*>(node.get());
    SceneNodeRef<SceneNode> own(new TestMaterial(true));
    SceneNodeRef<SceneNode> fixed(new TestMaterial(false));
    SceneNodeRef<SceneNode> override(new TestMaterial());
    auto* ownMaterial = static_cast<Material*>(own.get());
    auto* fixedMaterial = static_cast<Material*>(fixed.get());
    auto* overrideMaterial = static_cast<Material*>(override.get());

    EXPECT_EQ(group->GetMaterial(), nullptr);
    // The override wins over having no material and over one that allows it, but not over one that
    // refuses: the three checks expect the override twice and then the group's own.
    Globals::materialOverride.reset(overrideMaterial);
    EXPECT_EQ(group->GetMaterial(), overrideMaterial);
    group->SetMaterial(ownMaterial);
    EXPECT_EQ(group->GetMaterial(), overrideMaterial);
    group->SetMaterial(fixedMaterial);
    EXPECT_EQ(group->GetMaterial(), fixedMaterial);
    Globals::materialOverride.reset(nullptr);
    EXPECT_EQ(group->PrivateGetMaterial(), fixedMaterial);

    // The material lives as long as a geometry node holds it.
    fixed = SceneNodeRef<SceneNode>();
    EXPECT_EQ(group->GetMaterial(), fixedMaterial);
    EXPECT_FALSE(fixedMaterial->IsOpaqueToShadows());
}

TEST(GroupFromProtocol, TakesIdAndCameraAlignment) {
    Interface::Group item;
    item.id = 77;
    item.cameraAligned = true;
    SceneNodeRef<SceneNode> group(new Group(item));
    EXPECT_EQ(group->GetID(), 77u);
    EXPECT_TRUE(group->IsNodeCameraAligned());
    EXPECT_FALSE(static_cast<Group&>(*group).IsTwoSided());
    EXPECT_EQ(static_cast<Group&>(*group).GetMaterial(), nullptr);
}

TEST(SceneNodeText, PrintOutAndStreamForm) {
    SceneNodeRef<SceneNode> box(new Group());
    box->SetID(1);
    box->SetNodeName("Box");
    SceneNode* inner = new Group();
    box->Add(inner);
    inner->SetID(0x2a);
    inner->Add(new Asserter());
    std::ostringstream out;
    box->PrintOut(out, 0);
    // A level adds two spaces of indent, ids are eight hex digits, and a name follows in brackets
    // only where one is set. The Asserter was given no id here and prints as 0xffffffff.
    EXPECT_EQ(out.str(), "SceneNode ID: 0x00000001 (Box)\n"
                         "  SceneNode ID: 0x0000002a\n"
                         "    SceneNode ID: 0xffffffff\n");
}

// The text grows with the square of the depth, so the chain is short and the stack smaller still.
TEST(SceneNodeText, PrintOutOfADeepChain) {
    // A line is two spaces longer than the one above it, so the indents alone come to 4000 * 4001,
    // some 16 million characters.
    constexpr unsigned Depth = 4000;
    constexpr unsigned FirstId = 100;
    SceneNodeRef<SceneNode> top(new Group());
    top->SetID(FirstId);
    SceneNode* deepest = top.get();
    for (unsigned id = FirstId + 1; id < FirstId + Depth; ++id) {
        SceneNode* group = new Group();
        group->SetID(id);
        deepest->Add(group);
        deepest = group;
    }
    std::ostringstream out;
    // 128 << 10 is 128 KiB, about 32 bytes for each of the 4000 levels, which is too little for a
    // recursive call per level.
    KorvaneTest::RunOnStackOf(128 << 10, [&] {
        std::ostringstream text;
        top->PrintOut(text, 1);
        out << text.str();
    });
    std::istringstream lines(out.str());
    std::string line;
    std::string last;
    unsigned count = 0;
    while (std::getline(lines, line)) {
        if (line.find_first_not_of(' ') != 2 * (count + 1) || line.size() != 2 * (count + 1) + 24) {
            ADD_FAILURE() << "line " << count << " is " << line.size() << " characters long";
            break;
        }
        last = line;
        ++count;
    }
    EXPECT_EQ(count, Depth);
    // The last id is 100 + 3999 = 4099, or 0x1003.
    EXPECT_EQ(last, std::string(2 * Depth, ' ') + "SceneNode ID: 0x00001003");
}

} // namespace
