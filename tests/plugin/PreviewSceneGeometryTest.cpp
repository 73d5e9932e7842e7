// The preview scene's floor and ball, checked against the published data and against geometry
// the test works out for itself: the outline's area, the grid's colours by position, the ball's
// rings and the direction of its normals.
#include "plugin/PreviewSceneGeometry.h"
#include "interface/PolygonMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace {

using KorvaneRubyExtension::CreatePreviewBallMesh;
using KorvaneRubyExtension::CreatePreviewFloorMesh;
using Vorel::Interface::PolygonMesh;

constexpr double Pi = 3.14159265358979323846;

// Double precision, so that the test's own arithmetic adds next to nothing to the rounding of the
// mesh's floats.
struct Vec3 {
    double x, y, z;
};
Vec3 ToVec(const Vorel::Point& p) {
    return {p.x, p.y, p.z};
}
Vec3 ToVec(const Vorel::Normal& n) {
    return {n.x, n.y, n.z};
}
Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Length(const Vec3& a) {
    return std::sqrt(Dot(a, a));
}

// The cross product of the two edges that leave the face's first corner. Its length is twice the
// triangle's area, its direction flips when the corners are listed the other way round, and it is
// zero when two corners coincide. It is left unnormalised because callers use both the area and
// the zero.
Vec3 WindingNormal(const PolygonMesh& mesh, const PolygonMesh::Face& face) {
    const Vec3 a = ToVec(mesh.points[face.indices[0]]);
    return Cross(ToVec(mesh.points[face.indices[1]]) - a, ToVec(mesh.points[face.indices[2]]) - a);
}

// Unwraps the indices into plain numbers and keeps their order, which the callers check.
std::vector<std::size_t> SubMeshFaces(const PolygonMesh::SubMesh& subMesh) {
    std::vector<std::size_t> faces;
    for (const Vorel::SizeType& index : subMesh.faceIndices)
        faces.push_back(index.value);
    return faces;
}

// The floor's published data.
constexpr std::array<double, 18> TableX = {
    -369.3875, -354.2442, -277.3927, -265.8663, -189.0128, -175.9684, -99.1149, -87.5914, -6.9874,
    8.1560,    85.0075,   96.5339,   173.3874,  186.4317,  263.2853,  274.8088, 355.4128, 370.5562};
constexpr std::array<double, 18> TableZ = {-372.0770, -356.9337, -280.0822, -268.5557, -191.7023,
                                           -178.6579, -101.8044, -90.2808,  -9.6768,   5.4665,
                                           82.3181,   93.8445,   170.6980,  183.7423,  260.5958,
                                           272.1194,  352.7234,  367.8667};
// The distance from the centre to the middle of a side of the regular 68-gon with radius 1000:
// 1000 * cos(180 / 68 degrees) = 998.933.
constexpr double EdgeDistance = 998.933;

// The outline as a polygon in the x-z plane, counter-clockwise from +x towards +z: the regular
// 68-gon with its eight vertices next to the axes replaced by the strips' corner points.
std::vector<std::pair<double, double>> OutlinePolygon() {
    std::vector<std::pair<double, double>> outline;
    const double e = EdgeDistance;
    // One pair for each of +x, +z, -x and -z, in the order the outline passes them. Within a pair
    // the corners also run counter-clockwise, which is why TableX[9] comes before TableX[8] on the
    // +z side.
    const std::pair<double, double> corners[4][2] = {{{e, TableZ[8]}, {e, TableZ[9]}},
                                                     {{TableX[9], e}, {TableX[8], e}},
                                                     {{-e, TableZ[9]}, {-e, TableZ[8]}},
                                                     {{TableX[8], -e}, {TableX[9], -e}}};
    for (int k = 0; k < 68; ++k) {
        // Vertices k = 0, 17, 34 and 51 are the first ones past an axis, and the corner pair goes
        // in at that point.
        if (k % 17 == 0) {
            outline.push_back(corners[k / 17][0]);
            outline.push_back(corners[k / 17][1]);
        }
        // Drops the vertex on either side of each axis: k = 0 and 67 around +x, 16 and 17 around
        // +z, and so on. That leaves 60 regular vertices and 8 corners, 68 points in all.
        if (k % 17 == 0 || k % 17 == 16)
            continue;
        // The half step puts the axes at the middle of a side instead of on a vertex.
        const double angle = (k + 0.5) * 2 * Pi / 68;
        outline.emplace_back(1000 * std::cos(angle), 1000 * std::sin(angle));
    }
    return outline;
}

// The shoelace area; counter-clockwise from +x towards +z counts positive.
double PolygonArea(const std::vector<std::pair<double, double>>& polygon) {
    double sum = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto& [x0, z0] = polygon[i];
        // The modulo joins the last point to the first and so closes the polygon.
        const auto& [x1, z1] = polygon[(i + 1) % polygon.size()];
        // For the unit square (0,0), (1,0), (1,1), (0,1) the terms are 0, 1, 1 and 0, which halved
        // give an area of 1.
        sum += x0 * z1 - x1 * z0;
    }
    return sum / 2;
}

// Which interval of the table holds c, or -1 outside the grid.
int Interval(const std::array<double, 18>& table, double c) {
    // Both comparisons are strict, so a value exactly on a grid line belongs to no interval. The
    // results run from 0 to 16.
    for (int k = 0; k + 1 < 18; ++k)
        if (c > table[k] && c < table[k + 1])
            return k;
    return -1;
}

// The values are also the sub-mesh positions, so a face's sub-mesh index can be compared with them
// directly.
enum Colour { Black = 0, White = 1, Grey = 2 };

// The colour a floor triangle must have, from where its centroid lies.
int ExpectedFloorColour(double x, double z) {
    const int ix = Interval(TableX, x);
    const int iz = Interval(TableZ, z);
    if (ix >= 0 && iz >= 0) {
        // Black is tested before grey, so a black strip runs unbroken across the grey ones. At x =
        // -270, z = 0 the intervals are 2 and 8: the first alone would give grey, the second makes
        // it black.
        if (ix % 4 == 0 || iz % 4 == 0)
            return Black;
        if (ix % 4 == 2 || iz % 4 == 2)
            return Grey;
        return White;
    }
    // Outside the grid the floor is white but for the black cross that continues its centre lines.
    const bool onStripAlongX = z > TableZ[8] && z < TableZ[9];
    // Only one coordinate needs to be outside the grid to get here, so the other one can still lie
    // in the middle strip, interval 8.
    const bool onStripAlongZ = x > TableX[8] && x < TableX[9];
    return onStripAlongX || onStripAlongZ ? Black : White;
}

TEST(PreviewFloorMesh, ListsHaveTheirCountsAndTheFloorIsFlat) {
    const auto mesh = CreatePreviewFloorMesh();
    // 18 * 18 = 324 grid crossings and 68 outline points make 392. The faces form 357 quads: 17 *
    // 17 = 289 in the grid and 68 around it, with four normals and two triangles each.
    EXPECT_EQ(mesh->points.size(), 392u);
    EXPECT_EQ(mesh->normals.size(), 1428u);
    EXPECT_TRUE(mesh->colours.empty());
    EXPECT_TRUE(mesh->colourFaces.empty());
    ASSERT_EQ(mesh->uvChannels.size(), 2u);
    ASSERT_EQ(mesh->uvFaces.size(), 2u);
    EXPECT_TRUE(mesh->uvChannels[0].empty());
    EXPECT_TRUE(mesh->uvFaces[0].empty());
    EXPECT_EQ(mesh->faces.size(), 714u);
    EXPECT_EQ(mesh->normalFaces.size(), 714u);
    EXPECT_EQ(mesh->uvFaces[1].size(), 714u);
    EXPECT_EQ(mesh->smoothingGroups, Vorel::PlainArray<std::uint32_t>(714, 0));

    for (const Vorel::Point& p : mesh->points)
        EXPECT_EQ(p.y, 0.0f);
    for (const Vorel::Normal& n : mesh->normals)
        EXPECT_TRUE(n.x == 0 && n.y == 1 && n.z == 0);
    for (const Vorel::Coord& uv : mesh->uvChannels[1]) {
        EXPECT_TRUE(uv.u >= 0 && uv.u <= 1 && uv.v >= 0 && uv.v <= 1) << uv.u << ", " << uv.v;
        EXPECT_EQ(uv.w, 0.0f);
    }
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        for (int corner = 0; corner < 3; ++corner) {
            EXPECT_LT(mesh->faces[f].indices[corner], mesh->points.size());
            EXPECT_LT(mesh->normalFaces[f].indices[corner], mesh->normals.size());
            EXPECT_LT(mesh->uvFaces[1][f].indices[corner], mesh->uvChannels[1].size());
        }
    }
    // Four normals per quad, two triangles per quad.
    for (std::size_t q = 0; q < 357; ++q) {
        // The first normal of quad q. For q = 1 the triangles are (4, 5, 6) and (6, 7, 4), which
        // share the diagonal from 4 to 6.
        const auto n = static_cast<std::uint32_t>(4 * q);
        EXPECT_EQ(mesh->normalFaces[2 * q], PolygonMesh::Face(n, n + 1, n + 2));
        EXPECT_EQ(mesh->normalFaces[2 * q + 1], PolygonMesh::Face(n + 2, n + 3, n));
    }
}

TEST(PreviewFloorMesh, LatticeHoldsEveryTableCrossing) {
    const auto mesh = CreatePreviewFloorMesh();
    // The limits 371 and 373 lie just beyond the outermost table values, 370.5562 and 372.0770.
    // With exactly 324 points in that box and a match for each of the 324 crossings below, there
    // is no room for a duplicate or a stray point.
    int insideGrid = 0;
    for (const Vorel::Point& p : mesh->points)
        if (std::abs(p.x) < 371 && std::abs(p.z) < 373)
            ++insideGrid;
    EXPECT_EQ(insideGrid, 324);
    for (double x : TableX) {
        for (double z : TableZ) {
            const bool found = std::any_of(
                mesh->points.begin(), mesh->points.end(), [x, z](const Vorel::Point& p) {
                    // Near 370 neighbouring floats are about 0.00003 apart, so 1e-4 allows for
                    // rounding but not for a wrong fourth decimal by more than one.
                    return std::abs(p.x - x) < 1e-4 && std::abs(p.z - z) < 1e-4;
                });
            EXPECT_TRUE(found) << "no lattice point at (" << x << ", " << z << ")";
        }
    }
}

TEST(PreviewFloorMesh, SubMeshesFollowThePatternUnderEachTriangle) {
    const auto mesh = CreatePreviewFloorMesh();
    ASSERT_EQ(mesh->subMeshes.size(), 3u);
    // Twice the quad counts. Black has 145 grid cells and 4 strip ends outside the grid, white has
    // 64 cells and 64 quads outside, and grey has 80 cells: 149, 128 and 80 quads.
    const std::size_t sizes[] = {298, 256, 160};
    // -1 marks a face that no sub-mesh has claimed. A face still at -1 fails the colour comparison
    // below, since the expected colours are 0 to 2.
    std::vector<int> colourOfFace(mesh->faces.size(), -1);
    for (std::size_t s = 0; s < 3; ++s) {
        const PolygonMesh::SubMesh& subMesh = mesh->subMeshes[s];
        EXPECT_EQ(subMesh.subMaterialIndex.value, s);
        EXPECT_EQ(subMesh.id, 0xFFFFFFFFu);
        const std::vector<std::size_t> faces = SubMeshFaces(subMesh);
        EXPECT_EQ(faces.size(), sizes[s]);
        EXPECT_TRUE(std::is_sorted(faces.begin(), faces.end())) << "sub-mesh " << s;
        for (std::size_t f : faces) {
            // Stops the test here, because the index is about to be used to write into the vector.
            ASSERT_LT(f, colourOfFace.size());
            EXPECT_EQ(colourOfFace[f], -1) << "face " << f << " in two sub-meshes";
            colourOfFace[f] = static_cast<int>(s);
        }
    }
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        // The centroid lies strictly inside its triangle, so for a triangle within one cell it
        // cannot fall on a grid line, where Interval finds nothing.
        double x = 0, z = 0;
        for (std::uint32_t index : mesh->faces[f].indices) {
            x += mesh->points[index].x / 3.0;
            z += mesh->points[index].z / 3.0;
        }
        EXPECT_EQ(colourOfFace[f], ExpectedFloorColour(x, z))
            << "face " << f << " centred at (" << x << ", " << z << ")";
    }
}

TEST(PreviewFloorMesh, TrianglesTileTheOutlineFacingUp) {
    const auto mesh = CreatePreviewFloorMesh();
    double area = 0;
    // Each edge inside the floor is used once in each direction; the outline's edges once.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directedEdges;
    for (const PolygonMesh::Face& face : mesh->faces) {
        // The floor is flat, so the cross product points straight up or down and its y is twice
        // the signed area.
        const double upward = WindingNormal(*mesh, face).y;
        EXPECT_GT(upward, 0) << "a triangle faces down or has no area";
        area += upward / 2;
        for (int corner = 0; corner < 3; ++corner)
            ++directedEdges[{face.indices[corner], face.indices[(corner + 1) % 3]}];
    }
    const double outlineArea = PolygonArea(OutlinePolygon());
    // Relative tolerance: the outline covers about 3.14 million square units, so the sum may be
    // off by about 31.
    EXPECT_NEAR(area, outlineArea, 1e-5 * outlineArea);

    int boundaryEdges = 0;
    for (const auto& [edge, count] : directedEdges) {
        EXPECT_EQ(count, 1) << "edge " << edge.first << "-" << edge.second << " used twice";
        // An edge without its reverse has a triangle on one side only. count() leaves the map as
        // it is, whereas operator[] would insert entries while the loop walks it.
        if (directedEdges.count({edge.second, edge.first}) == 0) {
            ++boundaryEdges;
            // The grid crossings are expected to take indices 0 to 323, so an open edge may only
            // join points from 324 upwards.
            EXPECT_GE(edge.first, 324u) << "an open edge inside the floor";
            EXPECT_GE(edge.second, 324u) << "an open edge inside the floor";
        }
    }
    // One open edge for each side of the 68-point outline.
    EXPECT_EQ(boundaryEdges, 68);
}

// The ball's published rings: height, radius and texture v.
struct RingRow {
    double z, r, v;
};
// The rows run from the bottom to the top. The last has radius 0, so its 33 points all fall on the
// pole.
constexpr RingRow Rings[27] = {
    {-54.8796, 48.2077, -0.30000}, {-49.1145, 47.4404, -0.25784}, {-48.2354, 47.2004, -0.25123},
    {-47.5805, 46.7442, -0.24544}, {-47.1499, 46.0717, -0.23965}, {-46.9435, 45.1831, -0.23304},
    {-44.4216, 18.5012, -0.03874}, {-44.1294, 16.9723, -0.02746}, {-43.6297, 16.3726, -0.02180},
    {-42.9225, 16.7021, -0.01614}, {-42.0078, 17.9608, -0.00486}, {-39.2165, 23.5698, 0.04056},
    {-33.7709, 31.7196, 0.11162},  {-26.8401, 38.6505, 0.18268},  {-18.6902, 44.0961, 0.25374},
    {-9.6346, 47.8470, 0.32480},   {-0.0212, 49.7592, 0.39586},   {9.7805, 49.7592, 0.46692},
    {19.3938, 47.8470, 0.53798},   {28.4495, 44.0961, 0.60904},   {36.5993, 38.6505, 0.68010},
    {43.5301, 31.7197, 0.75116},   {48.9757, 23.5698, 0.82222},   {52.7266, 14.5142, 0.89328},
    {53.9189, 9.7545, 0.92885},    {54.6389, 4.9009, 0.96443},    {54.8796, 0, 1.00000}};
// The centre of the sphere that rings 11 to 26 lie on, with radius 50: the pole gives 54.8796 -
// 4.8796 = 50. The rings below 11 shape the base and leave that sphere.
const Vec3 SphereCentre = {0, 0, 4.8796};

// 27 rings of 33 points make 891. Between them lie 26 bands of 32 columns with two triangles each,
// 1664 in all.
TEST(PreviewBallMesh, ListsHaveTheirCounts) {
    const auto mesh = CreatePreviewBallMesh();
    EXPECT_EQ(mesh->points.size(), 891u);
    EXPECT_EQ(mesh->normals.size(), 891u);
    EXPECT_TRUE(mesh->colours.empty());
    EXPECT_TRUE(mesh->colourFaces.empty());
    ASSERT_EQ(mesh->uvChannels.size(), 2u);
    ASSERT_EQ(mesh->uvFaces.size(), 2u);
    EXPECT_TRUE(mesh->uvChannels[0].empty());
    EXPECT_TRUE(mesh->uvFaces[0].empty());
    EXPECT_EQ(mesh->uvChannels[1].size(), 891u);
    EXPECT_EQ(mesh->faces.size(), 1664u);
    EXPECT_EQ(mesh->faces, mesh->normalFaces);
    EXPECT_EQ(mesh->faces, mesh->uvFaces[1]);
    EXPECT_EQ(mesh->smoothingGroups, Vorel::PlainArray<std::uint32_t>(1664, 1));
    ASSERT_EQ(mesh->subMeshes.size(), 1u);
    EXPECT_EQ(mesh->subMeshes[0].subMaterialIndex.value, 0u);
    const std::vector<std::size_t> faces = SubMeshFaces(mesh->subMeshes[0]);
    ASSERT_EQ(faces.size(), 1664u);
    for (std::size_t f = 0; f < faces.size(); ++f)
        EXPECT_EQ(faces[f], f);
}

TEST(PreviewBallMesh, PointsAndCoordinatesFollowTheRings) {
    const auto mesh = CreatePreviewBallMesh();
    for (int i = 0; i < 27; ++i) {
        for (int j = 0; j < 33; ++j) {
            SCOPED_TRACE("ring " + std::to_string(i) + ", point " + std::to_string(j));
            const std::size_t index = 33 * i + j;
            // The angle falls from 180 degrees at j = 0 through 0 at j = 16 to -180 at j = 32, so
            // the first and last point of a ring meet at the seam.
            const double theta = (180 - 11.25 * j) * Pi / 180;
            const Vorel::Point& p = mesh->points[index];
            EXPECT_NEAR(p.x, Rings[i].r * std::cos(theta), 1e-4);
            EXPECT_NEAR(p.y, Rings[i].r * std::sin(theta), 1e-4);
            EXPECT_NEAR(p.z, Rings[i].z, 1e-4);
            const Vorel::Coord& uv = mesh->uvChannels[1][index];
            // Exact comparison works because a multiple of 1/32 has an exact float value.
            EXPECT_EQ(uv.u, (32 - j) / 32.0f);
            EXPECT_NEAR(uv.v, Rings[i].v, 1e-4);
            EXPECT_EQ(uv.w, 0.0f);
        }
        // The seam is not shared, but its two points coincide.
        EXPECT_TRUE(mesh->points[33 * i] == mesh->points[33 * i + 32]) << "ring " << i;
    }
    // Band by band, column by column.
    EXPECT_EQ(mesh->faces[0], PolygonMesh::Face(0, 33, 34));
    // With a = 33 * band + column, a column's triangles are (a, a + 33, a + 34) and (a, a + 34, a
    // + 1). The last face belongs to band 25, column 31, where a = 856.
    EXPECT_EQ(mesh->faces[1], PolygonMesh::Face(0, 34, 1));
    EXPECT_EQ(mesh->faces[1663], PolygonMesh::Face(856, 890, 857));
}

// In the top band the first triangle of a column has two corners on the pole and collapses; the
// second has just one there and keeps its area.
TEST(PreviewBallMesh, OnlyThePoleBandHasZeroAreaTriangles) {
    const auto mesh = CreatePreviewBallMesh();
    std::vector<std::size_t> zeroArea;
    for (std::size_t f = 0; f < mesh->faces.size(); ++f)
        if (Length(WindingNormal(*mesh, mesh->faces[f])) == 0)
            zeroArea.push_back(f);
    ASSERT_EQ(zeroArea.size(), 32u);
    // These are the even face indices from 1600 to 1662.
    for (std::size_t j = 0; j < 32; ++j)
        EXPECT_EQ(zeroArea[j], 2 * (25 * 32 + j)) << "the first triangle of band 25, column " << j;
}

TEST(PreviewBallMesh, NormalsFaceOutwardsAndAgreeWithTheWinding) {
    const auto mesh = CreatePreviewBallMesh();
    for (const Vorel::Normal& n : mesh->normals)
        EXPECT_NEAR(Length(ToVec(n)), 1, 1e-6);
    // The first pole point lies in no triangle with an area.
    EXPECT_TRUE(mesh->normals[858].x == 1 && mesh->normals[858].y == 0 &&
                mesh->normals[858].z == 0);

    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        const Vec3 winding = WindingNormal(*mesh, mesh->faces[f]);
        // A zero winding vector gives a dot product of 0, which would fail the check below
        // although the normals are right.
        if (Length(winding) == 0)
            continue;
        for (std::uint32_t index : mesh->faces[f].indices)
            EXPECT_GT(Dot(winding, ToVec(mesh->normals[index])), 0)
                << "face " << f << ", point " << index;
    }
    // Starts at ring 11, the first on the sphere; on the base the direction from the sphere's
    // centre is no guide to the normal.
    for (std::size_t index = 33 * 11; index < 891; ++index) {
        // Point 858 is the first pole point. Its normal (1, 0, 0) is at right angles to the
        // outward direction (0, 0, 50), so the dot product is 0.
        if (index == 858)
            continue;
        const Vec3 outwards = ToVec(mesh->points[index]) - SphereCentre;
        EXPECT_GT(Dot(outwards, ToVec(mesh->normals[index])), 0) << "point " << index;
    }
}

TEST(PreviewBallMesh, SeamNormalsLeanTowardsTheirOwnSide) {
    const auto mesh = CreatePreviewBallMesh();
    // The seam's two points each see one column of faces, so their normals lie half a segment
    // inside it: 11.25 degrees apart about z, one on each side of the seam.
    for (int i = 0; i < 26; ++i) {
        // The loop leaves out ring 26, the pole, whose first normal belongs to no triangle with an
        // area.
        const Vorel::Normal& first = mesh->normals[33 * i];
        const Vorel::Normal& last = mesh->normals[33 * i + 32];
        const double firstAzimuth = std::atan2(first.y, first.x) * 180 / Pi;
        const double lastAzimuth = std::atan2(last.y, last.x) * 180 / Pi;
        // 174.375 degrees here and -174.375 for the last point. Normals averaged across the seam
        // would both point to 180 degrees instead.
        EXPECT_NEAR(firstAzimuth, 180 - 5.625, 1e-3) << "ring " << i;
        EXPECT_NEAR(lastAzimuth, -180 + 5.625, 1e-3) << "ring " << i;
        EXPECT_NEAR(first.z, last.z, 1e-6) << "ring " << i;
    }
}

} // namespace
