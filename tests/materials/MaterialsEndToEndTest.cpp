// Material commands in a byte stream become materials on a floor and a box; a chalk override
// then shades both, as the lighting presets use it.

#include "interface/MemoryInput.h"
#include "interface/MemoryOutput.h"
#include "interface/ProtocolObjects.h"
#include "materials/BlendMaterial.h"
#include "materials/ChalkMaterial.h"
#include "materials/CompositeMaterial.h"
#include "materials/DoubleSidedMaterial.h"
#include "materials/MaterialContainer.h"
#include "materials/MultiSubMaterial.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/Plane.h"
#include "scene/PolygonMesh.h"
#include "scene/SampleAllocator.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;

// The least of the render control's applier for geometry, the material kinds built here, the
// attributes that hang a material on geometry and the material override.
class MaterialApplier {
public:
    // Ids 0 and 1 are taken from the start: a SetParent with parent 0 links a node into the scene,
    // and 1 names the root under which Enter parks new nodes.
    MaterialApplier() {
        map_[0] = SceneNodeRef<SceneNode>(Globals::GetScene());
        map_[1] = SceneNodeRef<SceneNode>(Globals::GetUnlinkedSceneNodesRoot());
    }
    // The override and the scene are global, so both are cleared here. Seen therefore shows the
    // applied commands only while the applier lives.
    ~MaterialApplier() {
        Globals::materialOverride.reset(nullptr);
        Globals::GetScene()->Reset();
    }

    // Applies each object before the next one is read, so a stream must define a node before any
    // object that names its id. Several streams may be applied in turn, because map_ keeps the ids
    // of the earlier ones.
    void ApplyAll(const std::vector<std::uint8_t>& bytes) {
        MemoryInput in(bytes);
        while (in.Remaining() > 0) {
            std::shared_ptr<I::Subclassable> object;
            I::Subclassable_Detail::serialize(in, object);
            Apply(*object);
        }
    }

private:
    // The static_cast holds only because Apply picks Item by the object's subclass code. The node
    // gets map_ to look up the ids inside its item; blend 22, for one, needs 20 and 26 entered
    // first.
    template <class Item, class Node> void Build(const I::Subclassable& object) {
        const auto& item = static_cast<const Item&>(object);
        Enter(item.id, new Node(item, map_));
    }

    void Apply(const I::Subclassable& object) {
        Scene& scene = *Globals::GetScene();
        switch (object.subclass_code()) {
        case 1:
            Build<I::PolygonMesh, PolygonMesh>(object);
            break;
        case 2: {
            const auto& item = static_cast<const I::Plane&>(object);
            Enter(item.id, new Plane(item));
            break;
        }
        case 12:
            Build<I::Materials::MultiSub, MultiSubMaterial>(object);
            break;
        case 13:
            Build<I::Materials::Composite, CompositeMaterial>(object);
            break;
        case 14:
            Build<I::Materials::DoubleSided, DoubleSidedMaterial>(object);
            break;
        case 15:
            Build<I::Materials::BlendMat, BlendMaterial>(object);
            break;
        case 17:
            Build<I::Materials::Chalk, ChalkMaterial>(object);
            break;
        case I::SubclassCode<I::SetParent>: {
            const auto& command = static_cast<const I::SetParent&>(object);
            // A std::map-style at throws on an unknown id, where operator[] would quietly add an
            // empty entry.
            scene.AddToSceneGraph(map_.at(command.parentId).get(), map_.at(command.childId).get());
            break;
        }
        case I::SubclassCode<I::SetAttributes>: {
            const auto& command = static_cast<const I::SetAttributes&>(object);
            auto* geometry = dynamic_cast<GeometryNode*>(map_.at(command.nodeId).get());
            // In a void function a failed ASSERT returns from that function only: ApplyAll then
            // goes on with the next object, and the test is still marked as failed.
            ASSERT_NE(geometry, nullptr);
            geometry->SetMaterial(FindMaterial(map_, command.materialId));
            break;
        }
        case I::SubclassCode<I::MaterialOverride>: {
            const auto& command = static_cast<const I::MaterialOverride&>(object);
            // Id 0 takes the override away. It is tested before the lookup because entry 0 of map_
            // is the scene, not a material.
            Globals::materialOverride.reset(
                command.materialId ? FindMaterial(map_, command.materialId) : nullptr);
            break;
        }
        case I::SubclassCode<I::Commit>:
            // The structures are built from the committed scene, so the order matters, and a
            // stream has to end with a Commit before Seen can trace what it changed.
            scene.Commit();
            scene.BuildAccelerationStructures();
            break;
        default:
            FAIL() << "no applier for code " << object.subclass_code();
        }
    }

    // The map holds a reference and the unlinked root holds the node in the graph. Geometry leaves
    // that root by a SetParent; the materials of this test stay there and are reached through the
    // geometry that uses them.
    void Enter(std::uint32_t id, SceneNode* node) {
        map_[id] = SceneNodeRef<SceneNode>(node);
        Globals::GetScene()->AddToSceneGraph(Globals::GetUnlinkedSceneNodesRoot(), node);
    }

    SceneNodeMap map_;
};

// Serializing through a pointer to the base writes the subclass code along with the fields, and
// that code is what Apply switches on. The object is copied, so the caller may change or drop its
// own.
template <class T> void Write(MemoryOutput& out, const T& object) {
    std::shared_ptr<I::Subclassable> shared = std::make_shared<T>(object);
    I::Subclassable_Detail::serialize(out, shared);
}

I::Materials::Chalk Chalk(std::uint32_t id, const Colour& colour) {
    I::Materials::Chalk chalk;
    chalk.id = id;
    chalk.colour = colour;
    return chalk;
}

template <class T> T WithId(T item, std::uint32_t id) {
    item.id = id;
    return item;
}

// The colour a ray straight down from (x, y, 5) shows.
Colour Seen(float x, float y) {
    // The allocator must outlive the sample tree and the context's use of it. So the colour is
    // copied out first, then the tree is deleted, and the override is cleared last.
    SampleAllocator allocator;
    Context context;
    context.OverrideSampleAllocator(allocator);
    EyeRay ray(Point(x, y, 5), Vector(0, 0, -1), nullptr);
    WorldSpaceSample* seen = nullptr;
    context.Trace(ray, nullptr, seen);
    // A ray that meets nothing gives -1, which no expected colour contains, so a miss fails the
    // comparison instead of passing as black.
    const Colour colour =
        seen ? seen->EvaluateColours(nullptr).CreateColour(Element(0)) : Colour(-1);
    if (seen)
        seen->DeleteTree(allocator);
    context.ClearSampleAllocatorOverride();
    return colour;
}

TEST(MaterialsEndToEnd, AChalkOverrideShadesAFloorBesideABox) {
    MemoryOutput out;
    Write(out, WithId(I::Plane(Vector(0, 0, 1), 0, Point(-10, -10, 0), Point(10, 10, 0)), 10));
    I::PolygonMesh box;
    box.id = 11;
    // Only a top face at height 1, over x and y from 2 to 3. The ray at (2.5, 2.5) falls on the
    // diagonal its two triangles share, so a gap along that edge would show the floor; the ray at
    // (0, 0) passes beside it.
    box.points = {{2, 2, 1}, {3, 2, 1}, {3, 3, 1}, {2, 3, 1}};
    box.faces = {{0, 1, 2}, {0, 2, 3}};
    box.normalFaces = box.faces;
    Write(out, box);
    Write(out, Chalk(20, Colour(1, 0, 0, 1)));
    Write(out, Chalk(21, Colour(0.5f, 0.5f, 0.5f, 1)));
    Write(out, Chalk(26, Colour(0, 0, 1, 1)));
    // Red is reachable only through materialId1; the other entries are blue. A blend that picked a
    // wrong entry would turn the floor blue.
    I::Materials::BlendMat blend;
    blend.id = 22;
    blend.materialId1 = 20;
    blend.materialId2 = blend.materialId3 = 26;
    Write(out, blend);
    // The eye looks down on the upper side of the floor, which must pick the front material.
    // Swapped sides would show the blue 26.
    I::Materials::DoubleSided sides;
    sides.id = 23;
    sides.frontMaterialId = 22;
    sides.backMaterialId = 26;
    sides.useFrontMaterial = sides.useBackMaterial = true;
    Write(out, sides);
    I::Materials::Composite composite;
    composite.id = 24;
    composite.layerMaterialIds = {23};
    composite.layerModes = {I::Materials::BlendMode::MixOrKeep};
    composite.layerAmounts = {100};
    Write(out, composite);
    // No geometry uses 25, so this checks only that the kind can be read and built from a stream.
    Write(out, WithId(I::Materials::MultiSub({24}), 25));
    Write(out, I::SetParent(0, 10));
    Write(out, I::SetParent(0, 11));
    Write(out, I::SetAttributes(10, false, false, 24));
    Write(out, I::SetAttributes(11, true, false, 26));
    Write(out, I::Commit());

    MaterialApplier applier;
    applier.ApplyAll(out.Bytes());
    struct Case {
        const char* name;
        Point2 at;
        Colour expected;
    };
    const Case cases[] = {
        {"the floor: composite over double-sided over blend over red", {0, 0}, {1, 0, 0, 1}},
        {"the box: blue", {2.5f, 2.5f}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Colour seen = Seen(c.at.x, c.at.y);
        EXPECT_EQ(seen.r, c.expected.r);
        EXPECT_EQ(seen.g, c.expected.g);
        EXPECT_EQ(seen.b, c.expected.b);
    }

    // Goes to the same applier, since id 21 is known only to its map. Chalk 21 is assigned to
    // nothing, so grey can come from the override alone.
    MemoryOutput override;
    I::MaterialOverride command;
    command.materialId = 21;
    Write(override, command);
    Write(override, I::Commit());
    applier.ApplyAll(override.Bytes());
    // Every overridable surface now shows the override.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Colour seen = Seen(c.at.x, c.at.y);
        EXPECT_EQ(seen.r, 0.5f);
        EXPECT_EQ(seen.g, 0.5f);
        EXPECT_EQ(seen.b, 0.5f);
    }
}

} // namespace
