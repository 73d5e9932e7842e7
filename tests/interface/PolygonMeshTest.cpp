/*
 * Builds small meshes and planes and checks their stream form, equality and hash. SampleMesh
 * supplies a fresh, equal mesh on each call, so a test can alter one copy and compare it with
 * another. The mesh tests expect equality and hash to react to the same changes, while the plane
 * test fixes a case where the two differ on purpose.
 */
#include "ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Vorel;
using namespace Vorel::Interface;
using namespace Vorel::Testing;

namespace {

// The lists are filled so that the changes in the equality test have an element to alter. Their
// lengths need not match: there are two faces but one colour face. Only channel 0 gets
// coordinates; channel 1 exists from construction and stays empty.
PolygonMesh SampleMesh() {
    PolygonMesh mesh(Addressable(12));
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    mesh.normals = {{0, 0, 1}};
    mesh.colours = {Colour(1, 0, 0, 1)};
    mesh.uvChannels[0] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.faces = {{0, 1, 2}, {1, 3, 2}};
    mesh.normalFaces = {{0, 0, 0}, {0, 0, 0}};
    mesh.colourFaces = {{0, 0, 0}};
    mesh.uvFaces[0] = {{0, 1, 2}, {1, 2, 0}};
    mesh.subMeshes = {PolygonMesh::SubMesh(SizeType(1), {SizeType(1)})};
    mesh.smoothingGroups = {1, 3};
    return mesh;
}

} // namespace

TEST(PolygonMesh, RoundTripKeepsEveryList) {
    const PolygonMesh mesh = SampleMesh();
    // The cast is unchecked and relies on the type code in the stream having made the reader build
    // a PolygonMesh.
    const auto read = std::static_pointer_cast<PolygonMesh>(ReadObject(WriteObject(mesh)));
    EXPECT_TRUE(*read == mesh);
}

TEST(PolygonMesh, SubMeshStreamForm) {
    // 65537 is 0x00010001, so its bytes 01 00 01 00 show that the index is not cut to 16 bits. The
    // form is a 4-byte id, an 8-byte index, an 8-byte count and 8 bytes per entry: 4 + 8 + 8 + 2 *
    // 8 = 36.
    PolygonMesh::SubMesh sub(SizeType(65537), {SizeType(2), SizeType(5)});
    sub.id = 3;
    MemoryOutput out;
    serialize(out, sub);
    EXPECT_EQ(Hex(out.Bytes()), "03 00 00 00 01 00 01 00 00 00 00 00 02 00 00 00 00 00 00 00 "
                                "02 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00");
}

TEST(PolygonMesh, EqualityLooksAtEveryList) {
    const PolygonMesh base = SampleMesh();
    EXPECT_TRUE(base == SampleMesh());
    EXPECT_EQ(hash_value(base), hash_value(SampleMesh()));

    // A failure prints the position in this list, counted from 0. The last change removes an empty
    // channel, so it is noticed only if the number of channels is compared as well as their
    // contents.
    const std::function<void(PolygonMesh&)> changes[] = {
        [](PolygonMesh& m) { m.id = 13; },
        [](PolygonMesh& m) { m.points[3].z = 0.5f; },
        [](PolygonMesh& m) { m.normals[0].x = 1; },
        [](PolygonMesh& m) { m.colours[0].a = 0.5f; },
        [](PolygonMesh& m) { m.uvChannels[1].push_back({}); },
        [](PolygonMesh& m) {
            // These are the same three points as in {1, 3, 2}, so the order within a face must
            // count.
            m.faces[1] = {1, 2, 3};
        },
        [](PolygonMesh& m) { m.normalFaces.pop_back(); },
        [](PolygonMesh& m) { m.colourFaces.clear(); },
        [](PolygonMesh& m) { m.uvFaces[0][1].indices[2] = 7; },
        [](PolygonMesh& m) { m.subMeshes[0].subMaterialIndex = SizeType(2); },
        [](PolygonMesh& m) { m.subMeshes[0].id = 1; },
        [](PolygonMesh& m) { m.smoothingGroups[0] = 2; },
        [](PolygonMesh& m) { m.uvChannels.pop_back(); },
    };
    int index = 0;
    for (const auto& change : changes) {
        PolygonMesh changed = SampleMesh();
        change(changed);
        EXPECT_FALSE(changed == base) << "change " << index;
        // Hashes of unequal values may collide in general. This holds for these fixed inputs, and
        // a change to the hash could break it by chance.
        EXPECT_NE(hash_value(changed), hash_value(base)) << "change " << index;
        ++index;
    }

    // A NaN differs from itself, so the mesh must be unequal even to itself; a shortcut that
    // compares addresses first would fail here.
    PolygonMesh withNaN = SampleMesh();
    withNaN.points[0].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(withNaN == withNaN);
}

// For 1, 2, 3 the seed goes from 0x9E3779BA to 0x28CD94BF13 and then to the expected value, which
// needs a 64-bit size_t.
TEST(PolygonMesh, HashUsesTheFixedCombineStep) {
    // seed 0, then seed ^= index + 0x9E3779B9 + (seed << 6) + (seed >> 2) for 1, 2, 3.
    EXPECT_EQ(hash_value(PolygonMesh::Face(1, 2, 3)), std::size_t(0xA16FB58D153));
    EXPECT_EQ(hash_value(PolygonMesh::Face(0, 0, 0)), hash_value(PolygonMesh::Face()));
}

TEST(Plane, EqualityIgnoresTheIdButTheHashDoesNot) {
    Plane a({0, 0, 1}, 2, {-1, -1, 2}, {1, 1, 2});
    Plane b = a;
    a.id = 1;
    b.id = 2;
    EXPECT_TRUE(a == b);
    EXPECT_NE(hash_value(a), hash_value(b));
    // With equal ids the hashes meet again, which shows that the id alone made them differ.
    b.id = 1;
    EXPECT_EQ(hash_value(a), hash_value(b));

    b.corner2.x = 2;
    EXPECT_FALSE(a == b);
    Plane c = a;
    c.distance = std::nanf("");
    EXPECT_FALSE(c == c);

    // The first 20 bytes are the id 1, the normal (0, 0, 1) and the distance 2 as 32-bit floats;
    // the corners follow.
    const Bytes bytes = FieldBytes(a);
    EXPECT_EQ(Hex(Slice(bytes, 0, 20)),
              "01 00 00 00 00 00 00 00 00 00 00 00 00 00 80 3F 00 00 00 40");
}
