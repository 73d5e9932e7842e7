// Protocol objects in a byte stream become a scene, which is then traced and compared with a
// brute-force test over every triangle and plane of the test's own copy of the world.

#include "../core/TemporaryFolder.h"
#include "TestDoubles.h"
#include "core/Logstream.h"
#include "core/Translation.h"
#include "interface/MemoryInput.h"
#include "interface/MemoryOutput.h"
#include "interface/ProtocolObjects.h"
#include "scene/Camera.h"
#include "scene/Plane.h"
#include "scene/PolygonMesh.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"
#include "scene/SceneStats.h"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;

// The least of the render control's applier: items 1 to 4 and the tree commands.
class TestApplier {
public:
    // Ids 0 and 1 are taken by the two roots, so a stream can name them as parents, as
    // SetParent(0, 20) does. Items need ids from 2 up, since ClearScene keeps everything below
    // that.
    TestApplier() {
        map_[0] = SceneNodeRef<SceneNode>(Globals::GetScene());
        map_[1] = SceneNodeRef<SceneNode>(Globals::GetUnlinkedSceneNodesRoot());
    }

    // The objects lie back to back with no count in front, so reading goes on until no bytes
    // remain. They are applied in stream order: an item has to arrive before a command that names
    // it.
    void ApplyAll(const std::vector<std::uint8_t>& bytes) {
        MemoryInput in(bytes);
        while (in.Remaining() > 0) {
            std::shared_ptr<I::Subclassable> object;
            I::Subclassable_Detail::serialize(in, object);
            Apply(*object);
        }
    }

private:
    void Apply(const I::Subclassable& object) {
        Scene& scene = *Globals::GetScene();
        // The casts below are unchecked, so each case must name the very type that carries its
        // code.
        switch (object.subclass_code()) {
        case 1: {
            const auto& item = static_cast<const I::PolygonMesh&>(object);
            Enter(item.id, new PolygonMesh(item, map_));
            break;
        }
        case 2: {
            const auto& item = static_cast<const I::Plane&>(object);
            Enter(item.id, new Plane(item));
            break;
        }
        case 3: {
            const auto& item = static_cast<const I::Group&>(object);
            Enter(item.id, new Group(item));
            break;
        }
        case 4: {
            const auto& item = static_cast<const I::Camera&>(object);
            Enter(item.id, new Camera(item, map_));
            break;
        }
        case I::SubclassCode<I::ClearScene>:
            scene.Reset();
            // erase returns the iterator after the removed entry, so the loop must not also
            // advance it. The two roots stay, because later commands still look them up.
            for (auto it = map_.begin(); it != map_.end();)
                it = it->first > 1 ? map_.erase(it) : std::next(it);
            Globals::GetSceneStats().ClearStats();
            break;
        case I::SubclassCode<I::SetParent>: {
            const auto& command = static_cast<const I::SetParent&>(object);
            Globals::invalidated +=
                scene.AddToSceneGraph(Node(command.parentId), Node(command.childId));
            break;
        }
        case I::SubclassCode<I::SetTransform>: {
            const auto& command = static_cast<const I::SetTransform&>(object);
            Globals::invalidated += scene.SetNodeTransform(Node(command.nodeId), command.transform);
            break;
        }
        case I::SubclassCode<I::DeleteNode>:
            Globals::invalidated +=
                scene.Unlink(Node(static_cast<const I::DeleteNode&>(object).nodeId), map_);
            break;
        case I::SubclassCode<I::Commit>:
            scene.Commit();
            // This text reaches the fixture's log, which the test compares after its first commit.
            Logstream::Out() << Globals::GetSceneStats();
            break;
        default:
            FAIL() << "no applier for code " << object.subclass_code();
        }
    }

    // Throws for an unknown id, where map_[id] would quietly add an empty entry. The pointer is
    // borrowed from the map's reference.
    SceneNode* Node(std::uint32_t id) {
        const auto it = map_.find(id);
        if (it == map_.end())
            throw std::runtime_error("unknown item id " + std::to_string(id));
        return it->second.get();
    }

    // A new id is stored, counted and parked under the unlinked root until a SetParent moves it. A
    // known id instead puts the new node in the old one's place in the graph, so the sender need
    // not repeat its parent.
    void Enter(std::uint32_t id, SceneNode* node) {
        SceneNodeRef<SceneNode> held(node);
        const auto it = map_.find(id);
        if (it == map_.end()) {
            map_[id] = held;
            Globals::GetSceneStats().AddNode(node);
            Globals::invalidated +=
                Globals::GetScene()->AddToSceneGraph(Globals::GetUnlinkedSceneNodesRoot(), node);
            return;
        }
        // Copied before the swap, while the map entry still leads to the old node.
        node->SetNodeName(it->second->GetNodeName());
        const SceneChangeInvalidation result =
            Globals::GetScene()->ReplaceNode(it->second.get(), node);
        if (!result.HasNoChanges())
            it->second.internal_notify(it->second.get());
        Globals::invalidated += result;
    }

    // Lasts across calls of ApplyAll, so later streams can name items that the first one entered.
    SceneNodeMap map_;
};

// The serializer works on a shared pointer to the base class, the same form ApplyAll reads back,
// so the object is copied into one first.
template <class T> void Write(MemoryOutput& out, const T& object) {
    std::shared_ptr<I::Subclassable> shared = std::make_shared<T>(object);
    I::Subclassable_Detail::serialize(out, shared);
}

// Two triangles share the diagonal from corner 0 to corner 2, the same split that World::AddQuad
// makes. The z given here is local to the mesh's parent.
I::PolygonMesh Quad(std::uint32_t id, float x0, float y0, float x1, float y1, float z) {
    I::PolygonMesh mesh;
    mesh.id = id;
    mesh.points = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    mesh.normalFaces = mesh.faces;
    return mesh;
}

// The test's own world: triangles and planes z = height, in world space.
struct World {
    std::vector<std::array<Point, 3>> triangles;
    std::vector<float> planeHeights;

    void AddQuad(float x0, float y0, float x1, float y1, float z) {
        triangles.push_back({Point(x0, y0, z), Point(x1, y0, z), Point(x1, y1, z)});
        triangles.push_back({Point(x0, y0, z), Point(x1, y1, z), Point(x0, y1, z)});
    }

    // Moller and Trumbore, both sides.
    float Nearest(const Point& o, const Vector& d) const {
        // Infinity stands for a miss and is what the callers test for.
        float best = std::numeric_limits<float>::infinity();
        for (const auto& t : triangles) {
            const Vector e1 = t[1] - t[0], e2 = t[2] - t[0];
            const Vector p = Cross(d, e2);
            const float det = Dot(e1, p);
            // A ray almost parallel to the triangle is skipped, which also keeps the divisions
            // below away from zero.
            if (std::fabs(det) < 1e-12f)
                continue;
            const Vector s = o - t[0];
            const float u = Dot(s, p) / det;
            const Vector q = Cross(s, e1);
            const float v = Dot(d, q) / det;
            const float dist = Dot(e2, q) / det;
            // Dividing by the signed det makes u and v come out the same for either side of the
            // triangle. The lower limit drops hits behind or at the origin.
            if (u >= 0 && v >= 0 && u + v <= 1 && dist > 1e-4f && dist < best)
                best = dist;
        }
        for (float h : planeHeights) {
            // Needs a ray with a z component. For height -2, an origin at z 10 and a ray straight
            // down, this is -12 / -1 = 12.
            const float dist = (h - o.z) / d.z;
            if (dist > 1e-4f && dist < best)
                best = dist;
        }
        return best;
    }
};

// The scene, its statistics and the log are global, so the fixture hooks up the log before a test
// and puts the globals back after it.
class SceneEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = (folder_ / "log.txt").string();
        Logstream::Out().SetStream(std::wstring(path.begin(), path.end()));
        connection_ =
            Logstream::Out().Filter().Connect([this](const std::string& piece) { log += piece; });
    }
    void TearDown() override {
        // The listener holds this fixture's address, so it goes first, before the resets or a
        // later test can log anything.
        connection_.disconnect();
        Globals::GetScene()->Reset();
        Globals::GetSceneStats().ClearStats();
        Globals::ClearActiveCamera();
        Globals::isAborted = false;
        Globals::renderingEnabled = false;
        Globals::invalidated = NoChanges;
    }

    // A grid of slightly tilted rays from above, traced one by one and as packets.
    void ExpectSameDepths(const World& world) {
        // Built again on each call, since the test changes the scene between calls.
        Globals::GetScene()->BuildAccelerationStructures();
        ASSERT_TRUE(Globals::GetScene()->HasAccelerationStructure());
        constexpr int N = 24;
        for (int j = 0; j < N; ++j) {
            KorvaneTest::TestEyeRay rays[4] = {{Point(), Vector(), nullptr},
                                               {Point(), Vector(), nullptr},
                                               {Point(), Vector(), nullptr},
                                               {Point(), Vector(), nullptr}};
            for (int i = 0; i < N; ++i) {
                // The 24 columns run from x = -3.83 to 3.83 in steps of 1/3, so the grid covers
                // the quads as well as the gaps around them.
                const float x = -4.0f + 8.0f * (i + 0.5f) / N, y = -4.0f + 8.0f * (j + 0.37f) / N;
                const Point o(x, y, 10);
                // The z part is never zero, as World::Nearest requires, and unit length makes its
                // result a true distance.
                const Vector d = Normalize(Vector(0.03f * x, -0.02f * y, -1));
                KorvaneTest::TestEyeRay ray(o, d, nullptr);
                const bool hit = Globals::GetScene()->Intersect(ray);
                const float expected = world.Nearest(o, d);
                if (std::isinf(expected)) {
                    EXPECT_FALSE(hit) << x << "," << y;
                } else {
                    ASSERT_TRUE(hit) << x << "," << y;
                    EXPECT_NEAR(ray.hitDistance, expected, 1e-3f) << x << "," << y;
                }
                // A new ray rather than the one just traced, so the packet starts without the
                // single ray's hit.
                rays[i % 4] = KorvaneTest::TestEyeRay(o, d, nullptr);
                // N must be a multiple of 4, or the last rays of a row would never be traced as a
                // packet; 24 gives six packets a row.
                if (i % 4 == 3) {
                    RayQuad packet(&rays[0], &rays[1], &rays[2], &rays[3], false);
                    Globals::GetScene()->Intersect(packet);
                    // The hits stay in the packet until this writes them to the four rays checked
                    // below.
                    packet.UpdateToRays();
                    for (int k = 0; k < 4; ++k) {
                        const float e = world.Nearest(rays[k].origin, rays[k].direction);
                        if (std::isinf(e))
                            EXPECT_EQ(rays[k].hitPrimitive, nullptr);
                        else
                            EXPECT_NEAR(rays[k].hitDistance, e, 1e-3f);
                    }
                }
            }
        }
    }

    std::string log;

private:
    KorvaneTest::TemporaryFolder folder_{"korvane-e2e"};
    boost::signals2::connection connection_;
};

TEST_F(SceneEndToEnd, StreamedSceneTracesLikeBruteForceThroughItsChanges) {
    TestApplier applier;
    MemoryOutput out;
    Write(out, I::ClearScene());
    Write(out, Quad(10, -3, -3, 0, 3, 0));
    Write(out, Quad(11, 0.5f, -1, 2.5f, 1, 0));
    I::Group group;
    group.id = 20;
    Write(out, group);
    I::Plane ground;
    ground.id = 30;
    ground.normal = Vector(0, 0, 1);
    ground.distance = -2;
    // World treats the plane as endless. The widest ray starts at x = 3.83 and drifts 0.115 * 12 =
    // 1.38 on its way down, so it lands well inside these corners.
    ground.corner1 = Point(-50, -50, -2);
    ground.corner2 = Point(50, 50, -2);
    Write(out, ground);
    I::Camera camera;
    camera.id = 40;
    Write(out, camera);
    // The camera gets no SetParent and so stays under the unlinked root.
    Write(out, I::SetParent(0, 20));
    Write(out, I::SetParent(20, 10));
    Write(out, I::SetParent(0, 11));
    Write(out, I::SetParent(0, 30));
    Write(out, I::SetTransform(20, Translation(Vector(0, 0, 1)).GetMatrix()));
    Write(out, I::Commit());
    applier.ApplyAll(out.TakeBytes());

    // The four meshes are the two quads, the group and the plane. The camera counts although it is
    // unlinked, because Enter counts nodes as they arrive.
    EXPECT_EQ(log, "\nScene Information:\n==================\nMeshes: 4\nLights: 0\nCameras: 1\n"
                   "Materials: 0\nTotal Maps: 0\nProcedural Maps: 0\nTexture Maps: 0\n"
                   "Other Nodes: 0\n\n");
    EXPECT_TRUE(Globals::invalidated.RequiresFullRetrace());
    I::Camera activeItem;
    activeItem.id = 41;
    SceneNodeMap unusedMap;
    // Built directly, so the applier's map has no entry for id 41.
    SceneNodeRef<SceneNode> activeCamera(new Camera(activeItem, unusedMap));
    Globals::SetActiveCamera(static_cast<Camera*>(activeCamera.get()));
    Globals::EnableRendering();

    World world;
    // Mesh 10 was sent at z 0; group 20 lifts it by 1.
    world.AddQuad(-3, -3, 0, 3, 1);
    world.AddQuad(0.5f, -1, 2.5f, 1, 0);
    world.planeHeights = {-2};
    ExpectSameDepths(world);

    // The mesh sent again under its id moves; the group is moved down; then a mesh is deleted.
    MemoryOutput changes;
    // Id 11 is already known, so this replaces the mesh where it hangs, with no new SetParent.
    Write(changes, Quad(11, 1, 1, 3.5f, 3.5f, 0.5f));
    Write(changes, I::Commit());
    applier.ApplyAll(changes.TakeBytes());
    // Keeps the two triangles of mesh 10 and drops the old ones of mesh 11.
    world.triangles.resize(2);
    world.AddQuad(1, 1, 3.5f, 3.5f, 0.5f);
    ExpectSameDepths(world);

    MemoryOutput reparent;
    I::Group lower;
    lower.id = 21;
    Write(reparent, lower);
    Write(reparent, I::SetParent(0, 21));
    Write(reparent, I::SetTransform(21, Translation(Vector(0, 0, -1.5f)).GetMatrix()));
    // Moves group 20 with its mesh from the scene to group 21. The translations add up, 1 - 1.5 =
    // -0.5, which is the height expected below.
    Write(reparent, I::SetParent(21, 20));
    Write(reparent, I::Commit());
    applier.ApplyAll(reparent.TakeBytes());
    World moved;
    moved.AddQuad(-3, -3, 0, 3, -0.5f);
    moved.AddQuad(1, 1, 3.5f, 3.5f, 0.5f);
    moved.planeHeights = {-2};
    ExpectSameDepths(moved);

    MemoryOutput removal;
    I::DeleteNode deletion;
    // Mesh 10 hangs under group 20 and leaves the scene with it.
    deletion.nodeId = 20;
    Write(removal, deletion);
    Write(removal, I::Commit());
    applier.ApplyAll(removal.TakeBytes());
    World rest;
    rest.AddQuad(1, 1, 3.5f, 3.5f, 0.5f);
    rest.planeHeights = {-2};
    ExpectSameDepths(rest);
    // Mesh 11 and the plane; the now empty group 21 adds nothing.
    EXPECT_EQ(Globals::GetScene()->GetIntersectables().size(), 2u);
}

} // namespace
