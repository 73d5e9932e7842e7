/*
 * Checks that equality and hash_value of a PolygonMesh agree: equal meshes hash alike, and a
 * change to the id or to one list shows in both. Two tests walk a table of named changes, apply
 * each to a freshly built mesh and compare the result with an unchanged one. The first starts from
 * filled lists, the last from ten empty ones. The test between them covers floats whose equality
 * and bit patterns disagree.
 */
#include "interface/PolygonMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <utility>

namespace {

using namespace Vorel;
using namespace Vorel::Interface;
using Face = PolygonMesh::Face;

// Every list holds something, so a change to any of them is visible.
PolygonMesh Fixture() {
    PolygonMesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 0, 1}, {0, 1, 0}},
                     {{1, 0, 0, 1}}, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.5f, 0.5f, 0}}},
                     {Face(0, 1, 2), Face(1, 3, 2)}, {Face(0, 0, 0), Face(1, 1, 1)},
                     {Face(0, 0, 0), Face(0, 0, 0)}, {{Face(0, 1, 2), Face(1, 0, 2)}, {}},
                     {PolygonMesh::SubMesh(SizeType(0), {SizeType(0), SizeType(1)})}, {1, 2});
    // The id is not among the constructor's arguments, so it is set afterwards.
    mesh.id = 42;
    return mesh;
}

TEST(MeshHash, EachSingleChangeMakesMeshesUnequalAndChangesTheHash) {
    struct Case {
        const char* name;
        std::function<void(PolygonMesh&)> change;
    };
    const Case cases[] = {
        {"id", [](PolygonMesh& m) { m.id = 43; }},
        {"a point", [](PolygonMesh& m) { m.points[3].y = 2; }},
        {"a normal", [](PolygonMesh& m) { m.normals[1].z = 1; }},
        {"a colour's alpha", [](PolygonMesh& m) { m.colours[0].a = 0.5f; }},
        {"a UV coordinate", [](PolygonMesh& m) { m.uvChannels[1][0].w = 1; }},
        {"an empty UV channel added", [](PolygonMesh& m) { m.uvChannels.emplace_back(); }},
        {"two faces swapped", [](PolygonMesh& m) { std::swap(m.faces[0], m.faces[1]); }},
        {"a face index", [](PolygonMesh& m) { m.faces[1].indices[2] = 0; }},
        {"a normal face", [](PolygonMesh& m) { m.normalFaces[0].indices[0] = 1; }},
        {"a colour face", [](PolygonMesh& m) { m.colourFaces[1].indices[1] = 1; }},
        {"a face moved to another list",
         [](PolygonMesh& m) {
             // The face is copied before pop_back destroys it. The two lists together hold as many
             // faces as before, so a hash that only saw their total would miss the move.
             m.colourFaces.push_back(m.normalFaces.back());
             m.normalFaces.pop_back();
         }},
        {"a UV face", [](PolygonMesh& m) { m.uvFaces[0][1].indices[0] = 2; }},
        {"an empty UV face list added", [](PolygonMesh& m) { m.uvFaces.emplace_back(); }},
        {"a sub-mesh's material", [](PolygonMesh& m) { m.subMeshes[0].subMaterialIndex = 1; }},
        {"a sub-mesh's faces", [](PolygonMesh& m) { m.subMeshes[0].faceIndices.pop_back(); }},
        {"a sub-mesh's id", [](PolygonMesh& m) { m.subMeshes[0].id = 5; }},
        {"a smoothing group", [](PolygonMesh& m) { m.smoothingGroups[1] = 4; }},
    };
    const PolygonMesh original = Fixture();
    // Two separately built fixtures must match first; otherwise the inequalities below would hold
    // whatever the change did.
    ASSERT_TRUE(original == Fixture());
    ASSERT_EQ(hash_value(original), hash_value(Fixture()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps the changes from piling up, so a failure points to
        // one field.
        PolygonMesh changed = Fixture();
        c.change(changed);
        EXPECT_FALSE(changed == original);
        EXPECT_TRUE(changed != original);
        // Unequal objects may share a hash in general; this asks more, that none of these small
        // changes collides with the original.
        EXPECT_NE(hash_value(changed), hash_value(original));
    }
}

TEST(MeshHash, SignedZerosAreEqualAndNaNIsNot) {
    PolygonMesh positive = Fixture(), negative = Fixture();
    positive.points[0] = {0.0f, 0.0f, 0.0f};
    // -0.0f equals 0.0f but has a different sign bit, so a hash over the raw bytes would break the
    // rule that equal meshes hash alike.
    negative.points[0] = {-0.0f, -0.0f, -0.0f};
    EXPECT_TRUE(positive == negative);
    EXPECT_EQ(hash_value(positive), hash_value(negative));

    // Even a mesh compared with itself: equality follows the floats, not the object.
    PolygonMesh withNaN = Fixture();
    withNaN.normals[0].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(withNaN == withNaN);
    EXPECT_TRUE(withNaN != withNaN);
}

// Meshes with nothing in them still differ by their id and by which lists hold an empty list.
TEST(MeshHash, EmptyMeshesDifferByIdAndByEmptyLists) {
    const auto empty = [] {
        // The ten empty lists are passed explicitly because a default-built mesh already has UV
        // channels.
        PolygonMesh mesh({}, {}, {}, {}, {}, {}, {}, {}, {}, {});
        mesh.id = 1234;
        return mesh;
    };
    struct Case {
        const char* name;
        std::function<void(PolygonMesh&)> change;
    };
    const Case cases[] = {
        {"another id", [](PolygonMesh& m) { m.id = 1235; }},
        {"an empty UV channel", [](PolygonMesh& m) { m.uvChannels.emplace_back(); }},
        {"an empty UV face list", [](PolygonMesh& m) { m.uvFaces.emplace_back(); }},
        {"a sub-mesh without faces",
         [](PolygonMesh& m) { m.subMeshes.emplace_back(SizeType(0), std::vector<SizeType>()); }},
    };
    ASSERT_TRUE(empty() == empty());
    ASSERT_EQ(hash_value(empty()), hash_value(empty()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolygonMesh changed = empty();
        c.change(changed);
        EXPECT_TRUE(changed != empty());
        EXPECT_NE(hash_value(changed), hash_value(empty()));
    }
    // The default mesh has two empty UV channels, which the renderer indexes by position.
    PolygonMesh byDefault;
    // With the same id as empty(), only the lists can make the two meshes differ.
    byDefault.id = 1234;
    EXPECT_TRUE(byDefault != empty());
    EXPECT_NE(hash_value(byDefault), hash_value(empty()));
}

} // namespace
