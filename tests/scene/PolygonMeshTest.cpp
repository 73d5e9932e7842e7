/*
 * Tests polygon meshes by building them from small and large sets of triangles, tracing rays
 * through them and comparing the results with known answers. MeshItem turns lists of corners into
 * an item and Committed makes a committed mesh of it; tests that want the Embree scene build it
 * afterwards. For random rays, BruteForce works out the expected hit in double precision and
 * ExpectAgrees judges the mesh's answer against it, leaving room for float rounding near edges.
 * Other tests set hand-computed cases for hit rules, construction, opacity, refused input and
 * shading queries. Materials are nodes held by references inside the tests, so a mesh gets its
 * material before the commit that should reflect it, and gives it up before those references go.
 */
#include "scene/PolygonMesh.h"

#include "GeometryFixtures.h"
#include "TestDoubles.h"
#include "core/Matrix.h"
#include "interface/PolygonMesh.h"
#include "scene/EmbreeDevice.h"
#include "scene/Material.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>

namespace KorvaneTest {
namespace {

using Vorel::BoundingBox;
using Vorel::Coord;
using Vorel::Float4;
using Vorel::Normal;
using Vorel::Point;
using Vorel::Point2;
using Vorel::PolygonMesh;
using Vorel::Vector;
using Item = Vorel::Interface::PolygonMesh;
using Face = Item::Face;

// Lets a commit mark triangles as opaque, which is what allows them to block a shadow ray.
class OpaqueMaterial : public Vorel::Material {
public:
    bool IsOpaqueToShadows() const override { return true; }
};

// A multi-sub material: any index picks an existing entry.
class MultiMaterial : public Vorel::Material {
public:
    std::size_t SubMaterialCount() const override { return subs.size(); }
    // The remainder wraps large indices round, so with three entries index 4 gives entry 1. There
    // must be at least one entry, or the remainder divides by zero.
    Vorel::Material* GetSubMaterial(std::size_t i) const override { return subs[i % subs.size()]; }
    // Plain pointers that own nothing: each test keeps the entries alive through its own node
    // references.
    std::vector<Vorel::Material*> subs;
};

// Gives each triangle three points of its own, even where neighbours touch, so triangle i has the
// points 3i to 3i + 2 and face i is always input triangle i. The tests rely on that to compare a
// hit triangle's number with the reference.
Item MeshItem(const std::vector<Corners>& triangles) {
    Item item;
    item.id = 42;
    for (const Corners& t : triangles) {
        // Taken before the corners are appended, while the size is still the index the first of
        // them will get.
        const int first = static_cast<int>(item.points.size());
        item.points.insert(item.points.end(), t.begin(), t.end());
        item.faces.emplace_back(first, first + 1, first + 2);
        item.normalFaces.emplace_back(first, first + 1, first + 2);
    }
    return item;
}

// Leaves the Embree scene unbuilt; a test that needs it calls BuildAccelerationStructure itself.
// The node map lives only as long as this call.
std::unique_ptr<PolygonMesh> Committed(const Item& item, bool twoSided = false) {
    SceneNodeMap map;
    auto mesh = std::make_unique<PolygonMesh>(item, map);
    mesh->SetTwoSided(twoSided);
    mesh->Commit();
    return mesh;
}

// The reference: a double-precision Moller-Trumbore test of every triangle with the facing rule
// of eye rays. Hits within a hair of an edge, or at a grazing angle, are "close calls": the
// float test may take them or not.
struct ReferenceHit {
    // Infinity together with triangle -1 stands for no firm hit, and any finite distance compares
    // as nearer.
    double t = INFINITY;
    int triangle = -1;
};

// Only the nearest firm hit is kept, but every close call is, at whatever distance, since the mesh
// may rightly report any of them that lies in front of the firm hit.
struct Reference {
    ReferenceHit firm;
    std::vector<std::pair<int, double>> closeCalls;
};

Reference BruteForce(const std::vector<Corners>& triangles, const Point& o, const Vector& d,
                     int originTriangle, bool twoSided, float nearDistance) {
    Reference reference;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        // A ray leaving a triangle must not meet that triangle again; -1 matches no index and so
        // skips nothing.
        if (static_cast<int>(i) == originTriangle)
            continue;
        const Corners& c = triangles[i];
        double e1[3], e2[3], s[3];
        for (int a = 0; a < 3; ++a) {
            // Converting the first operand makes the whole subtraction double, so the edges carry
            // no float rounding of their own.
            e1[a] = double(c[1][a]) - c[0][a];
            e2[a] = double(c[2][a]) - c[0][a];
            s[a] = double(o[a]) - c[0][a];
        }
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double nLength = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A triangle without area has no normal to divide by. The negated comparison also turns
        // away a NaN length, which a plain "less than" would let through.
        if (!(nLength > 1e-9))
            continue;
        const double dn = (d.x * n[0] + d.y * n[1] + d.z * n[2]) / nLength;
        // A positive dn means the ray runs along the normal and sees the back. One-sided triangles
        // are dropped only above 1e-4, not above 0, so that nearly edge-on ones stay in as close
        // calls: the firm test below asks for more than 2e-4.
        if (std::fabs(dn) < 1e-9 || (!twoSided && dn > 1e-4))
            continue;
        const double p[3] = {d.y * e2[2] - d.z * e2[1], d.z * e2[0] - d.x * e2[2],
                             d.x * e2[1] - d.y * e2[0]};
        // This equals minus the dot product of d and n, so the two rejections above, of a tiny
        // normal and of a parallel ray, also keep the divisions below away from zero.
        const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
        const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
        const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2],
                             s[0] * e1[1] - s[1] * e1[0]};
        const double v = (d.x * q[0] + d.y * q[1] + d.z * q[2]) / det;
        const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
        // The smallest of the three barycentric weights: negative outside, zero on an edge, at
        // most a third at the centre. For u = v = 0.5 the third weight is 0, so the point on the
        // long edge has margin 0 and becomes a close call.
        const double margin = std::min(std::min(u, v), 1.0 - u - v);
        if (margin < -1e-5 || t < nearDistance * 0.99)
            continue;
        // A firm hit is one that float rounding cannot argue away: inside by more than 1e-5, not
        // grazing, and past the near distance by more than one percent. What passed the looser
        // limits above but fails here is a close call.
        const bool firm = margin > 1e-5 && std::fabs(dn) > 2e-4 && t > nearDistance * 1.01 + 1e-6;
        // With equal distances the lower index stays. ExpectAgrees accepts any triangle at the
        // same distance, so this choice does not matter to the mesh.
        if (firm && t < reference.firm.t)
            reference.firm = {t, static_cast<int>(i)};
        if (!firm)
            reference.closeCalls.emplace_back(static_cast<int>(i), t);
    }
    return reference;
}

// Counts from the start of the mesh's own triangle array, so the hit must be one of that mesh's
// triangles; a pointer from another mesh or a copied array gives a meaningless number.
int TriangleNumber(const PolygonMesh& mesh, const Vorel::Primitive* hit) {
    return static_cast<int>(static_cast<const PolygonMesh::Triangle*>(hit) -
                            mesh.GetTriangles().data());
}

// Absolute near zero and relative far away: 1e-4 at t = 0 and 1e-3 at t = 9. For an infinite t it
// is infinite too, which ExpectAgrees has to live with.
double Tolerance(double t) {
    return 1e-4 * (1.0 + std::fabs(t));
}

// What the mesh found must be the firm nearest hit, a triangle at the same distance, or a
// nearer close call.
void ExpectAgrees(const PolygonMesh& mesh, const std::vector<Corners>& triangles,
                  const Reference& reference, const Vorel::Ray& ray) {
    // A miss is wrong only if a firm hit exists. Close calls are not looked at here, since the
    // mesh is free to pass them by.
    if (!ray.hitPrimitive) {
        EXPECT_EQ(reference.firm.triangle, -1)
            << "missed triangle " << reference.firm.triangle << " at " << reference.firm.t;
        return;
    }
    const int hit = TriangleNumber(mesh, ray.hitPrimitive);
    // Both limits are asserted, not merely expected, because a number outside the array means the
    // pointer is not one of this mesh's triangles and nothing after this would make sense.
    ASSERT_GE(hit, 0);
    ASSERT_LT(static_cast<std::size_t>(hit), triangles.size());
    EXPECT_LE(ray.hitDistance, reference.firm.t + Tolerance(reference.firm.t))
        << "hit " << hit << " behind the nearest, " << reference.firm.triangle;
    if (hit == reference.firm.triangle) {
        EXPECT_NEAR(ray.hitDistance, reference.firm.t, Tolerance(reference.firm.t));
        return;
    }
    // Without a firm hit, firm.t is infinite and this compares infinity with infinity, which is
    // false. The hit must then be found among the close calls, with the same triangle and nearly
    // the same distance.
    bool explained = std::fabs(ray.hitDistance - reference.firm.t) < Tolerance(reference.firm.t);
    for (const auto& call : reference.closeCalls)
        explained = explained || (call.first == hit && std::fabs(call.second - ray.hitDistance) <
                                                           Tolerance(call.second));
    EXPECT_TRUE(explained) << "hit " << hit << " at " << ray.hitDistance << ", reference "
                           << reference.firm.triangle << " at " << reference.firm.t;
}

// The extent goes to ProbingRays along with the triangles; twoSided goes both to the mesh and to
// the reference, which must agree on facing.
struct Scene {
    const char* name;
    std::vector<Corners> triangles;
    float extent;
    bool twoSided;
};

// Mixes two-sided and one-sided scenes so that both facing rules are tried, and irregular
// triangles with regular ones, where rays are likelier to run along axes and meet shared edges.
std::vector<Scene> Scenes() {
    return {{"random soup, two-sided", RandomSoup(600, 17), 11.0f, true},
            {"random soup, one-sided", RandomSoup(300, 19), 11.0f, false},
            {"axis-aligned grid", AxisAlignedGrid(6), 7.0f, true},
            {"sphere", Sphere(16, 24, 3.0f), 4.0f, false}};
}

// Traces each ray alone and as one lane of a packet and holds both against the same reference, so
// a fault in one path shows under its own trace name.
TEST(PolygonMeshTrace, SingleRaysAndPacketsMatchBruteForce) {
    for (const Scene& scene : Scenes()) {
        SCOPED_TRACE(scene.name);
        const std::unique_ptr<PolygonMesh> mesh =
            Committed(MeshItem(scene.triangles), scene.twoSided);
        mesh->BuildAccelerationStructure();
        ASSERT_NE(mesh->GetEmbreeScene(), nullptr);
        const std::vector<TestRay> rays = ProbingRays(scene.triangles, 2000, 23, scene.extent);
        // Turns the triangle number of a test ray into the address the mesh compares against,
        // which only exists once the mesh holds its triangles.
        const auto origin = [&](const TestRay& r) -> const Vorel::Primitive* {
            return r.originTriangle < 0 ? nullptr : &mesh->GetTriangles()[r.originTriangle];
        };
        // Takes the rays four at a time; up to three left over at the end would not fill a packet
        // and are dropped.
        for (std::size_t first = 0; first + 4 <= rays.size(); first += 4) {
            std::vector<TestEyeRay> singles, lanes;
            for (int lane = 0; lane < 4; ++lane) {
                const TestRay& r = rays[first + lane];
                singles.emplace_back(r.origin, r.direction, origin(r));
            }
            // Copied before either way of tracing has run, so both start from the same untouched
            // rays.
            lanes = singles;
            // The last argument is false here, where the four rays may start at different points;
            // the tests whose lanes all share one origin pass true.
            Vorel::RayQuad packet(&lanes[0], &lanes[1], &lanes[2], &lanes[3], false);
            const Float4 hits = mesh->Intersect(packet);
            // The hits live in the packet until this call writes them to the four rays; the lanes
            // must not be read before it.
            packet.UpdateToRays();
            for (int lane = 0; lane < 4; ++lane) {
                const TestRay& r = rays[first + lane];
                SCOPED_TRACE(testing::Message()
                             << "ray " << first + lane << " from " << r.origin.x << " "
                             << r.origin.y << " " << r.origin.z << " along " << r.direction.x << " "
                             << r.direction.y << " " << r.direction.z);
                // Uses the near distance of the ray itself, so the reference and the mesh reject
                // the same hits close to the origin.
                const Reference reference =
                    BruteForce(scene.triangles, r.origin, r.direction, r.originTriangle,
                               scene.twoSided, singles[lane].nearDistance);
                // Tracing may record a hit, but must hand back tMin as it was.
                const float savedMin = singles[lane].tMin;
                const bool reported = mesh->Intersect(singles[lane]);
                EXPECT_EQ(reported, singles[lane].hitPrimitive != nullptr);
                EXPECT_EQ(singles[lane].tMin, savedMin);
                {
                    SCOPED_TRACE("single ray");
                    ExpectAgrees(*mesh, scene.triangles, reference, singles[lane]);
                }
                {
                    SCOPED_TRACE("packet lane");
                    ExpectAgrees(*mesh, scene.triangles, reference, lanes[lane]);
                    // Bit number lane of the sign mask belongs to that lane: a mask of 0x5 would
                    // say lanes 0 and 2 were hit.
                    EXPECT_EQ((Vorel::SignMask(hits) >> lane) & 1,
                              lanes[lane].hitPrimitive != nullptr);
                }
                EXPECT_EQ(lanes[lane].origin, r.origin) << "origin handed back";
            }
        }
    }
}

// Checks only the two clear answers, a firm hit well within reach and no candidate at all. What
// lies between may go either way.
TEST(PolygonMeshTrace, ShadowRaysAreBlockedByOpaqueTriangles) {
    const std::vector<Corners> triangles = RandomSoup(400, 29);
    const std::unique_ptr<PolygonMesh> mesh = Committed(MeshItem(triangles), true);
    const Vorel::SceneNodeRef<Vorel::SceneNode> opaque(new OpaqueMaterial);
    mesh->SetMaterial(static_cast<Vorel::Material*>(opaque.get()));
    // Committed has already committed once without a material. The opacity flags are worked out on
    // commit, so a second one is needed for the new material to count.
    mesh->Commit();
    mesh->BuildAccelerationStructure();
    const std::vector<TestRay> rays = ProbingRays(triangles, 600, 31, 11.0f);
    int blocked = 0;
    for (const TestRay& r : rays) {
        // The shadow rays below are given no origin triangle, so a ray meant to start on one would
        // not match the reference.
        if (r.originTriangle >= 0)
            continue;
        TestShadowRay ray(r.origin, r.direction, Normal(0, 0, 1), 5.0f, nullptr);
        const Reference reference =
            BruteForce(triangles, r.origin, r.direction, -1, true, ray.nearDistance);
        mesh->Intersect(ray);
        // The ray was given a length of 5. Firm hits at 4.999 or nearer must block it, and those
        // closer to the end or beyond it are not judged.
        if (reference.firm.t <= 5.0 - 1e-3) {
            EXPECT_TRUE(ray.blocked);
        }
        // Demands that there be no close call either, since one of those may block the ray quite
        // properly.
        if (reference.firm.triangle < 0 && reference.closeCalls.empty()) {
            EXPECT_FALSE(ray.blocked);
        }
        blocked += ray.blocked;

        // The same ray again, but with the light marked as behind: whatever it meets, it must not
        // end up blocked.
        TestShadowRay behind(r.origin, r.direction, Normal(0, 0, 1), 5.0f, nullptr);
        behind.lightBehind = true;
        mesh->Intersect(behind);
        EXPECT_FALSE(behind.blocked);
    }
    // Keeps the test from passing on nothing: if hardly any ray met a triangle, the conditions
    // above would seldom have been tried.
    EXPECT_GT(blocked, 20);
    // The material's holder was declared after the mesh and is destroyed before it, so the mesh
    // lets go of the material first.
    mesh->SetMaterial(nullptr);
}

// Unit right triangle in z = 0, normal +z (corners counter-clockwise seen from +z).
std::unique_ptr<PolygonMesh> UnitTriangle(bool twoSided) {
    // With edges along x and y of length 1, the hit coordinates s and t are simply the x and y of
    // the point hit, which the tests below read off directly.
    return Committed(MeshItem({{Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0)}}), twoSided);
}

// Checks one triangle against hand-made rays, first alone and then as four equal lanes of a
// packet.
TEST(TriangleTest, FacingEdgesAndRange) {
    // Shadow rays face the other way round from eye rays: they hit from behind and miss from the
    // front. "Just outside" has 0.51 + 0.51 = 1.02, over the limit of 1. "Nearly parallel" would
    // cross the plane at t = 0.000001 / 0.000005 = 0.2, at (0.3, 0.2) inside the triangle, yet
    // must count as a miss because of its angle.
    const struct Case {
        const char* name;
        Point origin;
        Vector direction;
        bool twoSided;
        bool shadow;
        bool hit;
    } cases[] = {
        {"front face", {0.2f, 0.2f, 1}, {0, 0, -1}, false, false, true},
        {"back face", {0.2f, 0.2f, -1}, {0, 0, 1}, false, false, false},
        {"back face, two-sided", {0.2f, 0.2f, -1}, {0, 0, 1}, true, false, true},
        {"shadow ray from behind", {0.2f, 0.2f, -1}, {0, 0, 1}, false, true, true},
        {"shadow ray from the front", {0.2f, 0.2f, 1}, {0, 0, -1}, false, true, false},
        {"on the long edge", {0.5f, 0.5f, 1}, {0, 0, -1}, false, false, true},
        {"through a vertex", {1, 0, 1}, {0, 0, -1}, false, false, true},
        {"just outside", {0.51f, 0.51f, 1}, {0, 0, -1}, false, false, false},
        {"parallel to the plane", {0.2f, 0.2f, 0}, {1, 0, 0}, false, false, false},
        {"nearly parallel", {0.1f, 0.2f, 0.000001f}, {1, 0, -0.000005f}, true, false, false},
        {"pointing away", {0.2f, 0.2f, 1}, {0, 0, 1}, true, false, false},
        {"infinite direction", {0.2f, 0.2f, 1}, {0, 0, -INFINITY}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<PolygonMesh> mesh = UnitTriangle(c.twoSided);
        ASSERT_EQ(mesh->GetValidTriangleCount(), 1u);
        std::unique_ptr<Vorel::Ray> ray;
        if (c.shadow)
            ray = std::make_unique<TestShadowRay>(c.origin, c.direction, Normal(0, 0, 1), nullptr);
        else
            ray = std::make_unique<TestEyeRay>(c.origin, c.direction, nullptr);
        EXPECT_EQ(mesh->Intersect(*ray), c.hit);

        // The packet test must agree with the scalar one, lane by lane.
        std::unique_ptr<Vorel::Ray> copies[4];
        // Each lane needs a ray object of its own, since the packet holds pointers to four
        // separate rays.
        for (auto& copy : copies)
            copy = c.shadow ? std::unique_ptr<Vorel::Ray>(std::make_unique<TestShadowRay>(
                                  c.origin, c.direction, Normal(0, 0, 1), nullptr))
                            : std::unique_ptr<Vorel::Ray>(
                                  std::make_unique<TestEyeRay>(c.origin, c.direction, nullptr));
        Vorel::RayQuad packet(copies[0].get(), copies[1].get(), copies[2].get(), copies[3].get(),
                              true);
        const int lanes = Vorel::SignMask(mesh->Intersect(packet));
        // Four equal rays must give four equal answers, so any mask other than all or nothing is
        // wrong.
        EXPECT_EQ(lanes, c.hit ? 0xF : 0);
        if (c.hit) {
            // Reads the packet itself, with no UpdateToRays, so this compares what the packet test
            // computed and not what was copied out of it.
            EXPECT_NEAR(packet.hitDistance[0], ray->hitDistance, 1e-6f * ray->hitDistance);
            EXPECT_NEAR(packet.hitS[0], ray->hitST.x, 1e-6f);
            EXPECT_NEAR(packet.hitT[0], ray->hitST.y, 1e-6f);
        }
    }
}

// Rays exactly through the edges and corners that the triangles of a mesh share must hit the
// mesh, as single rays and in packets.
TEST(TriangleTest, SharedEdgesLeaveNoGap) {
    // A rectangle of 2 by 1 cut along the diagonals (0,0)-(1,1) and (2,0)-(1,1). MeshItem repeats
    // the shared corners for each triangle, so closing the gap depends on equal coordinates and
    // not on shared indices.
    const std::unique_ptr<PolygonMesh> square =
        Committed(MeshItem({{Point(0, 0, 0), Point(1, 0, 0), Point(1, 1, 0)},
                            {Point(0, 0, 0), Point(1, 1, 0), Point(0, 1, 0)},
                            {Point(1, 0, 0), Point(2, 0, 0), Point(1, 1, 0)},
                            {Point(2, 0, 0), Point(2, 1, 0), Point(1, 1, 0)}}));
    square->BuildAccelerationStructure();
    // These lie on the first diagonal, on the edge x = 1 between the halves, at the middle of the
    // second diagonal, and on the corners (1,1), where all four triangles meet, and (1,0), where
    // two do.
    const Point points[] = {{0.5f, 0.5f, 1}, {0.25f, 0.25f, 1}, {0.75f, 0.75f, 1}, {1, 0.5f, 1},
                            {1, 1, 1},       {1.5f, 0.5f, 1},   {1, 0, 1},         {0.1f, 0.1f, 1}};
    for (const Point& p : points) {
        SCOPED_TRACE(testing::Message() << p.x << " " << p.y);
        // An oblique ray's float origin puts it only near the aim point, which for a point on
        // the mesh's outline may lie outside: those are aimed at straight down only.
        const bool onOutline = p.y == 0.0f || p.y == 1.0f;
        // The second direction differs from the first only in a negative zero, whose reciprocal is
        // minus infinity instead of plus infinity; the answer must not depend on that sign.
        for (const Vector& d :
             {Vector(0, 0, -1), Vector(-0.0f, 0.0f, -1), Vector(0.3f, 0.2f, -1)}) {
            if (onOutline && d.x != 0.0f)
                continue;
            // The ray falls by 1 from z = 1, so stepping back by d makes it reach the aim point at
            // t = 1. Aiming at (0.5, 0.5) along (0.3, 0.2, -1) starts it at (0.2, 0.3, 1).
            const Point o(p.x - d.x, p.y - d.y, p.z);
            TestEyeRay single(o, d, nullptr);
            EXPECT_TRUE(square->Intersect(single));
            TestEyeRay lanes[4] = {single, single, single, single};
            // The lanes were copied after the single ray was traced and carry its hit. With that
            // hit still held, finding the same triangle at the same distance would not be nearer
            // and would be refused.
            for (TestEyeRay& lane : lanes)
                lane.hitPrimitive = nullptr;
            Vorel::RayQuad packet(&lanes[0], &lanes[1], &lanes[2], &lanes[3], true);
            EXPECT_EQ(Vorel::SignMask(square->Intersect(packet)), 0xF);
        }
    }
}

// Embree asserts on rays it cannot trace; such a lane meets nothing and leaves the others be.
TEST(TriangleTest, AnUntraceableLaneMeetsNothing) {
    // Lane 1 has an infinite direction and lane 3 a NaN in it; lanes 0 and 2 are ordinary rays
    // that hit.
    const std::unique_ptr<PolygonMesh> mesh = UnitTriangle(false);
    const Vector directions[4] = {Vector(0, 0, -1), Vector(0, 0, -INFINITY), Vector(0, 0, -1),
                                  Vector(NAN, 0, -1)};
    TestEyeRay lanes[4] = {TestEyeRay(Point(0.2f, 0.2f, 1), directions[0], nullptr),
                           TestEyeRay(Point(0.2f, 0.2f, 1), directions[1], nullptr),
                           TestEyeRay(Point(0.2f, 0.2f, 1), directions[2], nullptr),
                           TestEyeRay(Point(0.2f, 0.2f, 1), directions[3], nullptr)};
    Vorel::RayQuad packet(&lanes[0], &lanes[1], &lanes[2], &lanes[3], true);
    // 0x5 is binary 0101: lanes 0 and 2 hit, lanes 1 and 3 did not.
    EXPECT_EQ(Vorel::SignMask(mesh->Intersect(packet)), 0x5);
    TestEyeRay single(Point(0.2f, 0.2f, 1), Vector(NAN, 0, -1), nullptr);
    EXPECT_FALSE(mesh->Intersect(single));
}

// Goes through the rules that depend on the ray's own state: its origin primitive, a hit it
// already holds, its far distance, and the shadow settings.
TEST(TriangleTest, HitRulesOfTheRay) {
    const std::unique_ptr<PolygonMesh> mesh = UnitTriangle(false);
    const PolygonMesh::Triangle* triangle = &mesh->GetTriangles()[0];

    TestEyeRay fromItself(Point(0.2f, 0.2f, 1), Vector(0, 0, -1), triangle);
    EXPECT_FALSE(mesh->Intersect(fromItself)) << "never the origin primitive";

    TestEyeRay held(Point(0.2f, 0.3f, 1), Vector(0, 0, -1), nullptr);
    // Puts a hit at distance 1 on the ray, just where this triangle lies, but with s and t of
    // zero. The zeros show later whether the coordinates were really rewritten.
    held.SetIntersection(triangle, 1.0f, Point2());
    EXPECT_FALSE(mesh->Intersect(held)) << "an equal distance is not nearer";
    // Moves the held hit back to 1.5, so the triangle at 1 is now nearer and must replace the
    // distance as well as s and t.
    held.hitDistance = 1.5f;
    EXPECT_TRUE(mesh->Intersect(held));
    EXPECT_EQ(held.hitDistance, 1.0f);
    EXPECT_FLOAT_EQ(held.hitST.x, 0.2f);
    EXPECT_FLOAT_EQ(held.hitST.y, 0.3f);

    TestEyeRay tooShort(Point(0.2f, 0.2f, 1), Vector(0, 0, -1), nullptr);
    // The triangle is at distance 1, twice as far as the ray now reaches.
    tooShort.farDistance = 0.5f;
    EXPECT_FALSE(mesh->Intersect(tooShort));

    // Probe rays are stopped only by opaque triangles, and never when the light is behind.
    TestShadowRay probe(Point(0.2f, 0.2f, -1), Vector(0, 0, 1), Normal(0, 0, 1), nullptr);
    // The return value says that the ray met a triangle; blocked says that the light is cut off.
    // Here the mesh has no material yet, so the first is true and the second stays false.
    EXPECT_TRUE(mesh->Intersect(probe));
    EXPECT_FALSE(probe.blocked);
    const Vorel::SceneNodeRef<Vorel::SceneNode> opaque(new OpaqueMaterial);
    mesh->SetMaterial(static_cast<Vorel::Material*>(opaque.get()));
    // Without this commit the hit test would keep the flags from before the material was set.
    mesh->Commit();
    TestShadowRay blocked(Point(0.2f, 0.2f, -1), Vector(0, 0, 1), Normal(0, 0, 1), nullptr);
    EXPECT_TRUE(mesh->Intersect(blocked));
    EXPECT_TRUE(blocked.blocked);
    TestShadowRay lightBehind(Point(0.2f, 0.2f, -1), Vector(0, 0, 1), Normal(0, 0, 1), nullptr);
    lightBehind.lightBehind = true;
    // The triangle is still reported as met; only the blocking is withheld.
    EXPECT_TRUE(mesh->Intersect(lightBehind));
    EXPECT_FALSE(lightBehind.blocked);
    TestShadowRay reversed(Point(0.2f, 0.2f, 1), Vector(0, 0, -1), Normal(0, 0, 1), nullptr);
    // From the front a plain shadow ray misses, as the case table above has it; this setting lifts
    // the facing rule.
    reversed.hitsBothSides = true;
    EXPECT_TRUE(mesh->Intersect(reversed));
    mesh->SetMaterial(nullptr);
    mesh->Commit();
    // The commit without a material must also take the opaque flag away again, not only be able to
    // set it.
    EXPECT_FALSE(mesh->GetHitTests()[0].flags & PolygonMesh::HitTest::Opaque);
}

// One ray serves for the hidden mesh and for the moved one. It must miss both times, so no earlier
// hit gets in the way.
TEST(PolygonMeshTrace, HiddenMeshAndTransform) {
    std::unique_ptr<PolygonMesh> mesh = UnitTriangle(false);
    mesh->BuildAccelerationStructure();
    TestEyeRay ray(Point(0.2f, 0.2f, 1), Vector(0, 0, -1), nullptr);
    mesh->SetHidden(true);
    EXPECT_FALSE(mesh->Intersect(ray));
    mesh->SetHidden(false);

    // Moved by (10, 0, 0): the world ray must be moved into the mesh's space and back.
    const RTCSceneTy* const shape = mesh->GetEmbreeScene();
    ASSERT_NE(shape, nullptr);
    // The first nine numbers are the identity and the last three the shift.
    mesh->SetTransform(Vorel::Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0));
    EXPECT_TRUE(mesh->Commit());
    EXPECT_EQ(mesh->GetEmbreeScene(), shape) << "a move rebuilds nothing in the mesh";
    // The mesh now covers x from 10 to 11, so the ray at x = 0.2 passes it by.
    EXPECT_FALSE(mesh->Intersect(ray));
    TestEyeRay moved(Point(10.2f, 0.2f, 1), Vector(0, 0, -1), nullptr);
    EXPECT_TRUE(mesh->Intersect(moved));
    // Compared exactly: the origin must be put back as it was, since moving it by -10 and then by
    // 10 in float could leave it slightly off.
    EXPECT_EQ(moved.origin, Point(10.2f, 0.2f, 1));
    EXPECT_EQ(moved.hitDistance, 1.0f);
    // The box is given in world space and so follows the transform, though the mesh was not
    // rebuilt.
    EXPECT_EQ(mesh->GetBoundingBox(), BoundingBox(Point(10, 0, 0), Point(11, 1, 0)));
}

// The memory monitor is the process's only view of Embree's bytes: a built mesh shows in it and
// gives its bytes back when it goes.
TEST(PolygonMeshBuild, EmbreeBytesAreCountedWhileTheMeshLives) {
    std::vector<Corners> triangles;
    for (int i = 0; i < 4096; ++i) {
        // Lays the triangles out as a 64 by 64 grid: the remainder gives the column and the whole
        // division the row, so i = 130 sits at x = 2, y = 2.
        const float x = float(i % 64), y = float(i / 64);
        triangles.push_back({Point(x, y, 0), Point(x + 1, y, 0), Point(x, y + 1, 0)});
    }
    // The count covers the whole process, so the test works with the difference from this value
    // and not with zero.
    const std::int64_t before = Vorel::GetEmbreeBytesInUse();
    {
        std::unique_ptr<PolygonMesh> mesh = Committed(MeshItem(triangles));
        mesh->BuildAccelerationStructure();
        // At least the vertices Embree was handed or copied, and the tree over them.
        EXPECT_GT(Vorel::GetEmbreeBytesInUse() - before, std::int64_t(4096 * 3 * sizeof(float)));
    }
    // The inner block has destroyed the mesh by now, and with it everything it had Embree
    // allocate.
    EXPECT_EQ(Vorel::GetEmbreeBytesInUse(), before);
}

// Triangle 1 has its corners on one line and triangle 2 is a single point; both have to keep their
// places without ever being hit.
TEST(PolygonMeshBuild, DegenerateTrianglesGetNoRecord) {
    Item item = MeshItem({{Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0)},
                          {Point(0, 0, 0), Point(1, 1, 1), Point(2, 2, 2)},
                          {Point(3, 3, 3), Point(3, 3, 3), Point(3, 3, 3)},
                          {Point(0, 0, 1), Point(1, 0, 1), Point(0, 1, 1)}});
    const std::unique_ptr<PolygonMesh> mesh = Committed(item);
    // All four stay in the list, so that a triangle's index remains its face index; only the valid
    // count leaves the bad ones out.
    EXPECT_EQ(mesh->GetTriangles().size(), 4u);
    EXPECT_EQ(mesh->GetValidTriangleCount(), 2u);
    EXPECT_FALSE(mesh->GetTriangles()[1].IsTriangleValid());
    const bool valid[] = {true, false, false, true};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ((mesh->GetHitTests()[i].flags & PolygonMesh::HitTest::Valid) != 0, valid[i]) << i;
    // The corner (3,3,3) comes only from the degenerate triangle 2, so the bounds cover all points
    // and not just those of valid triangles.
    EXPECT_EQ(mesh->GetLocalBounds(), BoundingBox(Point(0, 0, 0), Point(3, 3, 3)));
    mesh->BuildAccelerationStructure();
    ASSERT_NE(mesh->GetEmbreeScene(), nullptr);

    // Hits report the face's own triangle, not its place among the valid ones.
    TestEyeRay down(Point(0.2f, 0.2f, 2), Vector(0, 0, -1), nullptr);
    EXPECT_TRUE(mesh->Intersect(down));
    // From z = 2 the triangle at z = 1 comes first. It is number 3 among the faces but number 1
    // among the valid ones.
    EXPECT_EQ(down.hitPrimitive, &mesh->GetTriangles()[3]);
    EXPECT_EQ(down.hitDistance, 1.0f);
    // Along the colinear one: its corners lie on this ray's line, yet it has no area to hit.
    TestEyeRay along(Point(-1, -1, -1), Vector(0.57735026f, 0.57735026f, 0.57735026f), nullptr);
    // The return value is left unjudged, as the line also runs through (0,0,0), a corner of
    // triangle 0. What matters is that neither degenerate triangle is the one reported.
    mesh->Intersect(along);
    EXPECT_NE(along.hitPrimitive, &mesh->GetTriangles()[1]);
    EXPECT_NE(along.hitPrimitive, &mesh->GetTriangles()[2]);
}

// Two triangles sharing the edge (1,0)-(0,1) of the unit square in z = 0, with texture
// coordinates that make u run along x on the first and along y on the second.
Item TangentFixture(std::uint32_t mask0, std::uint32_t mask1) {
    Item item;
    item.id = 7;
    item.points = {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0), Point(1, 1, 0)};
    item.faces = {Face(0, 1, 2), Face(1, 3, 2)};
    // The item has no normals, yet still needs a normal face for each face. The indices are
    // harmless here because there is no list for them to point into.
    item.normalFaces = item.faces;
    // Channel 0 has separate coordinates for each corner, six in all; channel 1 is present but
    // empty, so that queries on a channel without data are tried too.
    item.uvChannels = {{Coord(0, 0, 1), Coord(1, 0, 1), Coord(0, 1, 1), Coord(0, 0, 1),
                        Coord(0, 1, 1), Coord(1, 0, 1)},
                       {}};
    item.uvFaces = {{Face(0, 1, 2), Face(3, 4, 5)}, {}};
    item.smoothingGroups = {mask0, mask1};
    return item;
}

TEST(PolygonMeshBuild, TangentsFollowSmoothingGroups) {
    // Face 0: u = x, v = y, tangent (1, 0, 0). Face 1 from P1 = (1,0): e1 = (0,1,0) with
    // (dU, dV) = (0, 1), e2 = (-1,1,0) with (1, 0): T = (e1 * 0 - e2 * 1) / (0 - 1) = (-1, 1, 0),
    // normalised (-0.7071, 0.7071, 0).
    const float h = std::sqrt(0.5f);
    const Vector face0(1, 0, 0), face1(-h, h, 0);
    const auto unit = [](Vector v) {
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return Vector(v.x / l, v.y / l, v.z / l);
    };
    // The sum of both unit tangents made unit again: (0.2929, 0.7071) has length 0.7654, giving
    // about (0.3827, 0.9239, 0).
    const Vector shared = unit(face0 + face1);
    // Two faces smooth together when their masks have a bit in common: 1 and 3 share bit 0, 1 and
    // 2 share none, and 0 shares with nothing. Face 1 runs through points 1, 3 and 2, so its
    // corners 0 and 2 are on the shared edge, while in face 0 these are corners 1 and 2. The
    // remaining corner of each keeps its own tangent.
    const struct Case {
        const char* name;
        std::uint32_t mask0, mask1;
        Vector corners0[3];
        Vector corners1[3];
    } cases[] = {
        {"shared group", 1, 3, {face0, shared, shared}, {shared, face1, shared}},
        {"separate groups", 1, 2, {face0, face0, face0}, {face1, face1, face1}},
        {"no group", 0, 0, {face0, face0, face0}, {face1, face1, face1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneNodeMap map;
        // The tangents are ready once the constructor is done; nothing is committed here.
        PolygonMesh mesh(TangentFixture(c.mask0, c.mask1), map);
        ASSERT_EQ(mesh.GetTangentChannels().size(), 2u);
        const std::vector<Normal>& tangents = mesh.GetTangentChannels()[0];
        // One tangent for each corner of each face, with corner c of face f at 3f + c.
        ASSERT_EQ(tangents.size(), 6u);
        EXPECT_TRUE(mesh.GetTangentChannels()[1].empty());
        for (int corner = 0; corner < 3; ++corner) {
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(tangents[corner][a], c.corners0[corner][a], 1e-6f) << corner;
                EXPECT_NEAR(tangents[3 + corner][a], c.corners1[corner][a], 1e-6f) << corner;
            }
        }
        const PolygonMesh::Triangle& second = mesh.GetTriangles()[1];
        EXPECT_EQ(second.TangentFace(0)[0], 3);
        EXPECT_EQ(second.TangentFace(0)[2], 5);
        // A channel without data answers with index -1, for coordinates and tangents alike.
        EXPECT_EQ(second.UVFace(1)[0], -1);
        EXPECT_EQ(second.TangentFace(1)[0], -1);
    }
}

// A face whose texture coordinates are all equal has no tangent; its smoothing neighbour keeps
// a finite one, and the face itself falls back to its first edge when asked.
TEST(PolygonMeshBuild, DegenerateTextureCoordinatesSpoilNoNeighbour) {
    Item item = TangentFixture(1, 1);
    // All three corners now use the same coordinate, so the differences dU and dV are zero and so
    // is the determinant the tangent would be divided by.
    item.uvFaces[0][1] = Face(0, 0, 0);
    SceneNodeMap map;
    PolygonMesh mesh(item, map);
    const std::vector<Normal>& tangents = mesh.GetTangentChannels()[0];
    // Both faces are in group 1, so face 1's missing tangent could leak into the shared corners 1
    // and 2. They must stay at (1, 0, 0).
    for (int corner = 0; corner < 3; ++corner) {
        EXPECT_NEAR(tangents[corner].x, 1.0f, 1e-6f) << corner;
        EXPECT_NEAR(tangents[corner].y, 0.0f, 1e-6f) << corner;
    }
    mesh.Commit();
    const Vector t = mesh.GetTriangles()[1].GetTangent(Point2(0.3f, 0.3f), 0);
    EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z));
}

TEST(PolygonMeshBuild, SubMeshesPickSubMaterials) {
    std::vector<Corners> triangles(5, {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0)});
    Item item = MeshItem(triangles);
    // 65537 is 65536 + 1 and is expected to be stored as 1, its low sixteen bits. The material
    // looked up below shows the difference: 65537 wrapped over three entries would give entry 2,
    // plain, and not entry 1, b.
    item.subMeshes.emplace_back(Vorel::SizeType(65537ul),
                                std::vector<Vorel::SizeType>{Vorel::SizeType(3ul)});
    // This sub-mesh and the next both name face 1, so the order of the list decides which index it
    // keeps.
    item.subMeshes.emplace_back(Vorel::SizeType(2ul),
                                std::vector<Vorel::SizeType>{Vorel::SizeType(1ul)});
    item.subMeshes.emplace_back(Vorel::SizeType(0ul),
                                std::vector<Vorel::SizeType>{Vorel::SizeType(1ul)});
    SceneNodeMap map;
    PolygonMesh mesh(item, map);
    const std::vector<PolygonMesh::Triangle>& t = mesh.GetTriangles();
    EXPECT_TRUE(t[3].hasSubMaterial);
    EXPECT_EQ(t[3].subMaterialIndex, 1);
    EXPECT_TRUE(t[1].hasSubMaterial);
    EXPECT_EQ(t[1].subMaterialIndex, 0) << "a later sub-mesh wins";
    EXPECT_FALSE(t[0].hasSubMaterial);

    // Materials are nodes, owned by the references that hold them.
    Vorel::Material* a = new OpaqueMaterial;
    Vorel::Material* b = new OpaqueMaterial;
    Vorel::Material* plain = new OpaqueMaterial;
    MultiMaterial* multi = new MultiMaterial;
    // Declared after the mesh, so they are destroyed before it. That is why the mesh's material is
    // reset on the last line.
    const Vorel::SceneNodeRef<Vorel::SceneNode> holders[] = {{a}, {b}, {plain}, {multi}};
    multi->subs = {a, b, plain};
    mesh.SetMaterial(multi);
    // No commit comes between SetMaterial and these queries: the triangle finds its material when
    // asked, not from something stored at commit.
    EXPECT_EQ(t[3].PrivateGetMaterial(), b);
    EXPECT_EQ(t[1].PrivateGetMaterial(), a);
    EXPECT_EQ(t[0].PrivateGetMaterial(), multi);
    mesh.SetMaterial(plain);
    EXPECT_EQ(t[3].PrivateGetMaterial(), plain) << "no sub-materials: the material itself";
    mesh.SetMaterial(nullptr);
}

// A material whose opacity to shadows changes in place, as a colour edit may change it.
class SwitchingMaterial : public Vorel::Material {
public:
    bool IsOpaqueToShadows() const override { return opaque; }
    // Flipped by the test between commits, without the mesh being told.
    bool opaque = false;
};

// A mesh large enough to be built on the worker team gives every triangle and hit test what the
// same faces added one at a time give, degenerate ones and sub-meshes included.
TEST(PolygonMeshBuild, BuiltInBulkAsOneAtATime) {
    std::vector<Corners> triangles = RandomSoup(40000, 73);
    // Makes the third corner equal to the second in triangles 0, 997, 1994 and so on, 41 in all,
    // so that the degenerate ones are spread over the whole mesh.
    for (std::size_t i = 0; i < triangles.size(); i += 997)
        triangles[i][2] = triangles[i][1];
    Item item = MeshItem(triangles);
    std::vector<Vorel::SizeType> subFaces;
    // Faces 5, 3006 and so on up to 39018, 14 in all, again spread over the whole range.
    for (std::size_t i = 5; i < triangles.size(); i += 3001)
        subFaces.emplace_back(i);
    item.subMeshes.emplace_back(Vorel::SizeType(1ul), subFaces);
    const std::unique_ptr<PolygonMesh> bulk = Committed(item);

    // Built from bare points and given no sub-meshes, so sub-materials are checked on the bulk
    // mesh alone.
    PolygonMesh single(std::vector<Point>(item.points.begin(), item.points.end()));
    for (const Face& face : item.faces) {
        const Vorel::FaceIndices corners(face.indices[0], face.indices[1], face.indices[2]);
        // Hands over the same corners twice, as MeshItem gives each face the same indices for its
        // points and its normals.
        single.AddTriangle(corners, corners, {}, {});
    }
    single.Commit();

    ASSERT_EQ(bulk->GetTriangles().size(), single.GetTriangles().size());
    EXPECT_EQ(bulk->GetValidTriangleCount(), single.GetValidTriangleCount());
    // Makes sure that degenerate triangles really are among those compared.
    EXPECT_LT(bulk->GetValidTriangleCount(), triangles.size());
    EXPECT_EQ(bulk->GetLocalBounds(), single.GetLocalBounds());
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const PolygonMesh::Triangle& a = bulk->GetTriangles()[i];
        const PolygonMesh::Triangle& b = single.GetTriangles()[i];
        const PolygonMesh::HitTest& testA = bulk->GetHitTests()[i];
        const PolygonMesh::HitTest& testB = single.GetHitTests()[i];
        // The index must be right whatever order the triangles were filled in. Assertions are used
        // in this loop so that one fault does not repeat itself 40000 times.
        ASSERT_EQ(a.faceIndex, i);
        // A degenerate triangle's unit normal is NaN in both.
        const auto same = [](float x, float y) { return x == y || (x != x && y != y); };
        const auto sameVector = [&](const Vector& x, const Vector& y) {
            return same(x.x, y.x) && same(x.y, y.y) && same(x.z, y.z);
        };
        ASSERT_TRUE(sameVector(a.edge1, b.edge1) && sameVector(a.edge2, b.edge2) &&
                    sameVector(a.unitNormal, b.unitNormal) && same(a.planeOffset, b.planeOffset) &&
                    same(a.dotE1E2, b.dotE1E2) &&
                    same(a.inverseDenominator, b.inverseDenominator) &&
                    same(a.projectedDeterminant, b.projectedDeterminant) &&
                    a.dominantAxis == b.dominantAxis)
            << "triangle " << i;
        ASSERT_EQ(testA.flags, testB.flags) << "hit test " << i;
    }
    for (const Vorel::SizeType& face : subFaces)
        EXPECT_TRUE(bulk->GetTriangles()[face.value].hasSubMaterial) << face.value;

    bulk->BuildAccelerationStructure();
    single.BuildAccelerationStructure();
    for (const TestRay& r : ProbingRays(triangles, 200, 79, 11.0f)) {
        TestEyeRay rayA(r.origin, r.direction, nullptr);
        TestEyeRay rayB(r.origin, r.direction, nullptr);
        ASSERT_EQ(bulk->Intersect(rayA), single.Intersect(rayB));
        // The two meshes hold their triangles at different addresses, so hits are compared by
        // number, with -1 for none.
        const auto index = [](const PolygonMesh& mesh, const Vorel::Primitive* hit) {
            return hit ? static_cast<const PolygonMesh::Triangle*>(hit) - mesh.GetTriangles().data()
                       : -1;
        };
        EXPECT_EQ(index(*bulk, rayA.hitPrimitive), index(single, rayB.hitPrimitive));
        EXPECT_EQ(rayA.hitDistance, rayB.hitDistance);
    }
}

// What a shadow ray may pass follows the materials on every commit, the mesh's own material for
// most triangles and the sub-material for those in a sub-mesh, on a mesh small enough for one
// thread and on one built on the team.
TEST(PolygonMeshBuild, OpacityFollowsTheMaterialsOnEveryCommit) {
    for (std::size_t count : {std::size_t(7), std::size_t(30000)}) {
        SCOPED_TRACE(count);
        Item item = MeshItem(RandomSoup(count, 83));
        // The last triangle but one, so that plain triangles lie on both sides of it and the last
        // one can be checked as well.
        const std::size_t sub = count - 2;
        item.subMeshes.emplace_back(Vorel::SizeType(0ul),
                                    std::vector<Vorel::SizeType>{Vorel::SizeType(sub)});
        const std::unique_ptr<PolygonMesh> mesh = Committed(item);
        auto* own = new SwitchingMaterial;
        auto* subMaterial = new SwitchingMaterial;
        auto* multi = new MultiMaterial;
        const Vorel::SceneNodeRef<Vorel::SceneNode> holders[] = {{own}, {subMaterial}, {multi}};
        // With a single entry, the index 0 given to the sub-mesh picks subMaterial.
        multi->subs = {subMaterial};
        const auto opaque = [&](std::size_t i) {
            return (mesh->GetHitTests()[i].flags & PolygonMesh::HitTest::Opaque) != 0;
        };
        // The first two flags set the materials and the last three are what the mesh must then
        // say: for plain triangles, for the one in the sub-mesh, and whether any triangle lets
        // light through.
        struct Step {
            const char* name;
            Vorel::Material* material;
            bool ownOpaque, subOpaque;
            bool expectPlain, expectSub, expectTranslucent;
        };
        // Under the multi material the plain triangles depend on the multi material itself, which
        // is not opaque, so ownOpaque has no effect there and a translucent triangle always
        // remains. In the last step the plain material has no sub-materials, so the sub-mesh
        // triangle follows it as well.
        const Step steps[] = {
            {"no material", nullptr, false, false, false, false, true},
            {"opaque", own, true, false, true, true, false},
            {"made translucent in place", own, false, false, false, false, true},
            {"opaque again in place", own, true, false, true, true, false},
            {"a multi material, its sub-material translucent", multi, true, false, false, false,
             true},
            {"the sub-material made opaque in place", multi, true, true, false, true, true},
            {"back to the plain opaque one", own, true, true, true, true, false},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            own->opaque = step.ownOpaque;
            subMaterial->opaque = step.subOpaque;
            mesh->SetMaterial(step.material);
            // Comes after both switches and the new material, since the mesh looks at the
            // materials during the commit and hears nothing of later changes.
            mesh->Commit();
            EXPECT_EQ(opaque(0), step.expectPlain);
            EXPECT_EQ(opaque(count - 1), step.expectPlain);
            EXPECT_EQ(opaque(sub), step.expectSub);
            EXPECT_EQ(mesh->HasTranslucentTriangle(), step.expectTranslucent);
        }
        // The holders are destroyed before the mesh, so it must not keep pointing at their
        // materials.
        mesh->SetMaterial(nullptr);
    }
}

// Spoils one thing at a time in an item that is otherwise accepted, so each refusal can only come
// from that one change.
TEST(PolygonMeshBuild, RefusesItemsThatIndexOutsideTheirData) {
    const auto valid = [] {
        Item item = TangentFixture(1, 1);
        // Four real normals are needed for a normal index to have a limit it can break.
        item.normals = {Normal(0, 0, 1), Normal(0, 0, 1), Normal(0, 0, 1), Normal(0, 0, 1)};
        item.subMeshes.emplace_back(Vorel::SizeType(1ul),
                                    std::vector<Vorel::SizeType>{Vorel::SizeType(1ul)});
        return item;
    };
    // Most wrong indices are the first ones past the end: 4 for four points, 6 for six
    // coordinates, 2 for two faces. 0x80000000 is the lowest negative number when read as a signed
    // 32-bit value, so a check on the upper limit alone, made after a signed conversion, would let
    // it through.
    const struct Case {
        const char* name;
        std::function<void(Item&)> spoil;
    } cases[] = {
        {"position index past the points", [](Item& i) { i.faces[1].indices[2] = 4; }},
        {"index negative as signed", [](Item& i) { i.faces[0].indices[0] = 0x80000000u; }},
        {"too few normal faces", [](Item& i) { i.normalFaces.pop_back(); }},
        {"normal index past the normals", [](Item& i) { i.normalFaces[0].indices[1] = 9; }},
        {"too few texture faces", [](Item& i) { i.uvFaces[0].pop_back(); }},
        {"texture index past the channel", [](Item& i) { i.uvFaces[0][1].indices[0] = 6; }},
        {"texture faces without a channel", [](Item& i) { i.uvFaces.push_back(i.uvFaces[0]); }},
        {"too few smoothing groups", [](Item& i) { i.smoothingGroups.pop_back(); }},
        {"sub-mesh face past the faces",
         [](Item& i) { i.subMeshes[0].faceIndices.push_back(Vorel::SizeType(2ul)); }},
    };
    {
        SceneNodeMap map;
        PolygonMesh mesh(valid(), map);
        // Without this check, a mesh that refused everything would pass all the cases below.
        EXPECT_EQ(mesh.GetTriangles().size(), 2u) << "the unspoilt item is accepted";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Item item = valid();
        c.spoil(item);
        SceneNodeMap map;
        PolygonMesh mesh(item, map);
        // A refused item still leaves a mesh with its ID, but with no triangles and no points
        // rather than with those that happened to be right.
        EXPECT_EQ(mesh.GetID(), 7u);
        EXPECT_TRUE(mesh.GetTriangles().empty());
        EXPECT_TRUE(mesh.GetVertices().empty());
        // Commit may report either result for an empty mesh; it just may not claim success with
        // valid triangles.
        EXPECT_FALSE(mesh.Commit() && mesh.GetValidTriangleCount() != 0);
        TestEyeRay ray(Point(0.2f, 0.2f, 1), Vector(0, 0, -1), nullptr);
        EXPECT_FALSE(mesh.Intersect(ray));
    }
}

TEST(PolygonMeshBuild, PortalWindowFromAFan) {
    PolygonMesh window({Point(-1, -1, 0), Point(1, -1, 0), Point(1, 1, 0), Point(-1, 1, 0)});
    // The first argument counts the indices that follow. Four corners make two triangles, (0,1,2)
    // and (0,2,3), both starting at the first corner.
    window.AddTriangleFan(4, 0, 1, 2, 3);
    ASSERT_EQ(window.GetTriangles().size(), 2u);
    EXPECT_EQ(window.GetTriangles()[1].positionIndices[1], 2);
    EXPECT_EQ(window.GetTriangles()[1].positionIndices[2], 3);
    // The points end at index 3. The refused call must leave the window usable, as the commit and
    // the ray below show.
    EXPECT_THROW(window.AddTriangleFan(3, 0, 1, 4), std::out_of_range);
    window.Commit();
    // The point (0.5, 0.5) lies on the diagonal that both triangles share, so the fan must leave
    // no gap there.
    TestEyeRay ray(Point(0.5f, 0.5f, 1), Vector(0, 0, -1), nullptr);
    EXPECT_TRUE(window.Intersect(ray));
    EXPECT_EQ(window.GetTriangles()[0].GetUV(Point2(0.25f, 0.5f), 0), Coord(0.25f, 0.5f, 0));
}

// The geometric normal is the face normal (edge1 x edge2) made unit, whatever the triangle's
// orientation and size, and stays so in a copy of the mesh's triangles.
TEST(TriangleShading, TheGeometricNormalIsTheUnitFaceNormal) {
    const float third = 1.0f / std::sqrt(3.0f);
    struct Case {
        const char* name;
        Point a, b, c;
        Normal expected;
    };
    // In the huge case the cross product is 1e30 long and its square, 1e60, is far beyond the
    // float limit of about 3.4e38; in the tiny case the square is 1e-32. Taking the length naively
    // in float would spoil the first.
    const Case cases[] = {
        {"in z = 0", Point(0, 0, 0), Point(2, 0, 0), Point(0, 4, 0), Normal(0, 0, 1)},
        {"wound the other way", Point(0, 0, 0), Point(0, 4, 0), Point(2, 0, 0), Normal(0, 0, -1)},
        {"in y = 0", Point(0, 0, 0), Point(1, 0, 0), Point(0, 0, 1), Normal(0, -1, 0)},
        {"across the axes", Point(1, 0, 0), Point(0, 1, 0), Point(0, 0, 1),
         Normal(third, third, third)},
        {"tiny", Point(0, 0, 0), Point(0, 1e-8f, 0), Point(0, 0, 1e-8f), Normal(1, 0, 0)},
        {"huge", Point(0, 0, 0), Point(0, 0, 1e15f), Point(1e15f, 0, 0), Normal(0, 1, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<PolygonMesh> mesh = Committed(MeshItem({{c.a, c.b, c.c}}));
        const std::vector<PolygonMesh::Triangle> copies = mesh->GetTriangles();
        for (const PolygonMesh::Triangle* t : {&mesh->GetTriangles()[0], &copies[0]}) {
            const Normal n = t->GetGeometricNormal();
            EXPECT_NEAR(n.x, c.expected.x, 1e-6f);
            EXPECT_NEAR(n.y, c.expected.y, 1e-6f);
            EXPECT_NEAR(n.z, c.expected.z, 1e-6f);
        }
    }
}

TEST(TriangleShading, QueriesWithoutTextureData) {
    const std::unique_ptr<PolygonMesh> mesh =
        Committed(MeshItem({{Point(0, 0, 0), Point(2, 0, 0), Point(0, 4, 0)}}));
    const PolygonMesh::Triangle& t = mesh->GetTriangles()[0];
    EXPECT_EQ(t.GetUV(Point2(0.25f, 0.5f), 0), Coord(0.25f, 0.5f, 0));
    // One quarter of the edge (2,0,0) plus one half of the edge (0,4,0) gives (0.5, 2, 0).
    EXPECT_EQ(t.GetPosition(Point2(0.25f, 0.5f)), Point(0.5f, 2, 0));
    EXPECT_EQ(t.GetGeometricNormal(), Normal(0, 0, 1));
    EXPECT_EQ(t.GetNormal(Point2(0.1f, 0.1f)), Normal(0, 0, 1)) << "no normals: geometric";
    // Without coordinates u is s, whose gradient over the plane is (1/2, 0, 0).
    const Vector du = t.GetTangentU(Point2(), 0);
    EXPECT_NEAR(du.x, 0.5f, 1e-6f);
    EXPECT_NEAR(du.y, 0.0f, 1e-6f);
    // The derivatives by s and t are the two edges themselves, neither scaled nor made unit.
    EXPECT_EQ(t.GetdPdS(), Vector(2, 0, 0));
    EXPECT_EQ(t.GetdPdT(), Vector(0, 4, 0));

    // A line in the triangle's plane meets it nowhere: the answer stays finite.
    const Point2 st = t.IntersectDifferential(Vorel::BasicRay(Point(0, 0, 0), Vector(1, 0, 0)));
    EXPECT_TRUE(std::isfinite(st.x) && std::isfinite(st.y));
    // The line comes down at (1, 1, 0), which is half of the first edge and a quarter of the
    // second.
    const Point2 hit = t.IntersectDifferential(Vorel::BasicRay(Point(1, 1, 5), Vector(0, 0, -1)));
    EXPECT_FLOAT_EQ(hit.x, 0.5f);
    EXPECT_FLOAT_EQ(hit.y, 0.25f);
}

// Off the origin and facing each axis in turn: a line through p0 + s e1 + t e2 gives back (s, t)
// from either side and at a slant, whatever axis the triangle is projected along.
TEST(TriangleShading, DifferentialHitsOnEveryDominantAxis) {
    struct Case {
        const char* name;
        Corners corners;
        Vector direction;
    };
    // The largest part of each normal picks the axis the triangle is projected along. For "facing
    // x" the edges (0.5, 3, 0) and (-0.5, 0, 4) give the normal (12, -2, 1.5), so x leads. The
    // last case has the normal (0, 0, -20), which tries the negative sign.
    const Case cases[] = {
        {"facing x",
         {Point(3, 1, 2), Point(3.5f, 4, 2), Point(2.5f, 1, 6)},
         Vector(-1, 0.2f, 0.1f)},
        {"facing y", {Point(1, -2, 2), Point(5, -2.5f, 3), Point(2, -1.5f, 7)}, Vector(0.3f, 1, 0)},
        {"facing z", {Point(-4, 1, 9), Point(-1, 1, 9.5f), Point(-4, 5, 8)}, Vector(0, -0.2f, -1)},
        {"facing -z", {Point(2, 2, -3), Point(2, 6, -3), Point(7, 2, -3)}, Vector(0.1f, 0.1f, 1)},
    };
    // The sum 0.75 is inside the triangle, and the two values differ so that swapping s and t
    // would show.
    const Point2 st(0.3f, 0.45f);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::unique_ptr<PolygonMesh> mesh = Committed(MeshItem({test.corners}));
        const PolygonMesh::Triangle& t = mesh->GetTriangles()[0];
        const Point& p0 = test.corners[0];
        const Point on = p0 + (test.corners[1] - p0) * st.x + (test.corners[2] - p0) * st.y;
        // Reversing the direction also moves the start to the other side, so the line meets the
        // plane four steps along both times and the facing rule of traced rays must play no part.
        for (float side : {1.0f, -1.0f}) {
            const Vector direction = test.direction * side;
            const Point2 hit =
                t.IntersectDifferential(Vorel::BasicRay(on - direction * 4, direction));
            EXPECT_NEAR(hit.x, st.x, 1e-5f);
            EXPECT_NEAR(hit.y, st.y, 1e-5f);
        }
    }
}

} // namespace
} // namespace KorvaneTest
