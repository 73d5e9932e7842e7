#include "scene/kdtree/KDTree.h"

#include "GeometryFixtures.h"
#include "TestDoubles.h"
#include "core/Parallel.h"
#include "core/Team.h"
#include "interface/PolygonMesh.h"
#include "scene/PolygonMesh.h"
#include "scene/kdtree/BucketSplitter.h"
#include "scene/kdtree/ExhaustiveSweepSplitter.h"
#include "scene/kdtree/SingleAxisMedianSplitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace KorvaneTest {

// A bare triangle soup as a kd-tree owner. Its object test is a plain double-precision
// Moller-Trumbore test, the same one the brute-force reference loops over, so the tree and the
// reference must agree exactly.
struct Soup {
    explicit Soup(std::vector<Corners> corners)
        : triangles(std::move(corners)),
          tokens(triangles.size(), FlatPatch(nullptr, Vorel::Vector(), Vorel::Vector())) {}

    // The ray parameter of the hit, or NaN.
    double Hit(std::size_t i, const Vorel::Point& o, const Vorel::Vector& d) const {
        const Corners& c = triangles[i];
        const double e1[3] = {double(c[1].x) - c[0].x, double(c[1].y) - c[0].y,
                              double(c[1].z) - c[0].z};
        const double e2[3] = {double(c[2].x) - c[0].x, double(c[2].y) - c[0].y,
                              double(c[2].z) - c[0].z};
        const double p[3] = {d.y * e2[2] - d.z * e2[1], d.z * e2[0] - d.x * e2[2],
                             d.x * e2[1] - d.y * e2[0]};
        const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
        if (std::fabs(det) < 1e-12)
            return NAN;
        const double s[3] = {double(o.x) - c[0].x, double(o.y) - c[0].y, double(o.z) - c[0].z};
        const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
        const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2],
                             s[0] * e1[1] - s[1] * e1[0]};
        const double v = (d.x * q[0] + d.y * q[1] + d.z * q[2]) / det;
        if (u < 0 || v < 0 || u + v > 1)
            return NAN;
        // Rounding can accept a ray that runs parallel to an axis just outside the triangle;
        // along such an axis the coordinate is exact, so hold it to the triangle's box.
        const Vorel::BoundingBox box = Box(i);
        for (int a = 0; a < 3; ++a)
            if (d[a] == 0.0f && !(o[a] >= box.min[a] && o[a] <= box.max[a]))
                return NAN;
        return (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    }

    // The contract of an intersectable: range, origin primitive, strictly nearer, blocking.
    bool Accept(std::size_t i, Vorel::Ray& ray) const {
        if (ray.originPrimitive == &tokens[i])
            return false;
        const float t = static_cast<float>(Hit(i, ray.origin, ray.direction));
        if (!(t >= ray.nearDistance && t <= ray.farDistance))
            return false;
        if (ray.hitPrimitive && !(t < ray.hitDistance))
            return false;
        ray.SetIntersection(&tokens[i], t, Vorel::Point2(0, 0));
        if (ray.IsProbeRay() && !static_cast<Vorel::ProbeRay&>(ray).lightBehind)
            static_cast<Vorel::ProbeRay&>(ray).blocked = true;
        return true;
    }

    Vorel::Float4 Accept(std::size_t i, Vorel::RayQuad& packet) const {
        alignas(16) std::uint32_t mask[4] = {0, 0, 0, 0};
        alignas(16) float distance[4] = {0, 0, 0, 0};
        for (int lane = 0; lane < 4; ++lane) {
            if (packet.originPrimitives[lane] == &tokens[i])
                continue;
            const Vorel::Point o(packet.originX[lane], packet.originY[lane], packet.originZ[lane]);
            const Vorel::Vector d(packet.directionX[lane], packet.directionY[lane],
                                  packet.directionZ[lane]);
            const float t = static_cast<float>(Hit(i, o, d));
            if (t >= packet.nearDistance[lane] && t <= packet.farDistance[lane] &&
                t < packet.hitDistance[lane]) {
                mask[lane] = 0xFFFFFFFFu;
                distance[lane] = t;
            }
        }
        const Vorel::Float4 hits = Vorel::Float4::LoadMask(mask);
        packet.UpdateIntersections(&tokens[i], Vorel::Float4::Load(distance), Vorel::Float4(),
                                   Vorel::Float4(), hits);
        (Vorel::Float4::LoadMask(packet.stoppedMask) |
         (hits & Vorel::Float4::LoadMask(packet.mayStopMask)))
            .StoreMask(packet.stoppedMask);
        return hits;
    }

    // Seeded with corner 0, so that a NaN there makes the box invalid.
    Vorel::BoundingBox Box(std::size_t i) const {
        Vorel::BoundingBox box(triangles[i][0], triangles[i][0]);
        box += triangles[i][1];
        box += triangles[i][2];
        return box;
    }

    std::vector<Corners> triangles;
    std::vector<FlatPatch> tokens;
};

} // namespace KorvaneTest

namespace Vorel {

template <> struct KDTreeObjects<KorvaneTest::Soup> {
    using Soup = KorvaneTest::Soup;
    static std::size_t Count(const Soup& soup) { return soup.triangles.size(); }
    static BoundingBox Box(const Soup& soup, std::uint32_t i) { return soup.Box(i); }
    static std::pair<BoundingBox, BoundingBox> Clip(const Soup&, std::uint32_t,
                                                    const BoundingBox& box, char axis, float p) {
        BoundingBox lower = box, upper = box;
        lower.max[axis] = p;
        upper.min[axis] = p;
        return {lower, upper};
    }
    static bool Intersect(const Soup& soup, std::uint32_t i, Ray& ray) {
        return soup.Accept(i, ray);
    }
    static Float4 Intersect(const Soup& soup, std::uint32_t i, RayQuad& packet) {
        return soup.Accept(i, packet);
    }
    static void Prefetch(const Soup&, std::uint32_t) {}
};

} // namespace Vorel

namespace KorvaneTest {
namespace {

using Vorel::BoundingBox;
using Vorel::KDTree;
using Vorel::KDTreeNode;
using Vorel::Point;
using Vorel::Vector;

constexpr float Infinity = std::numeric_limits<float>::infinity();

// The nearest accepted hit over every triangle, by the same object test the tree calls.
void BruteForce(const Soup& soup, Vorel::Ray& ray) {
    for (std::size_t i = 0; i < soup.triangles.size(); ++i)
        soup.Accept(i, ray);
}

const Vorel::Primitive* OriginOf(const Soup& soup, const TestRay& r) {
    return r.originTriangle < 0 ? nullptr : &soup.tokens[r.originTriangle];
}

// The tree must find the reference's distance; the primitive may differ only on a tie.
void ExpectSameHit(const Soup& soup, const Vorel::Ray& reference, const Vorel::Ray& traced) {
    ASSERT_EQ(reference.hitPrimitive != nullptr, traced.hitPrimitive != nullptr);
    if (!reference.hitPrimitive)
        return;
    EXPECT_EQ(reference.hitDistance, traced.hitDistance);
    if (reference.hitPrimitive != traced.hitPrimitive) {
        const std::size_t i =
            static_cast<const FlatPatch*>(traced.hitPrimitive) - soup.tokens.data();
        EXPECT_EQ(static_cast<float>(soup.Hit(i, traced.origin, traced.direction)),
                  reference.hitDistance);
    }
}

struct Scene {
    const char* name;
    std::vector<Corners> triangles;
    float extent;
};

std::vector<Scene> Scenes() {
    return {{"random soup", RandomSoup(400, 7), 11.0f},
            {"axis-aligned grid", AxisAlignedGrid(6), 7.0f},
            {"sphere", Sphere(12, 16, 3.0f), 4.0f},
            {"one triangle", {{Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0)}}, 1.0f}};
}

TEST(KDTreeDepth, FollowsTheObjectCount) {
    const struct {
        std::uint64_t objects;
        int depth;
    } cases[] = {{0, 8}, {1, 8}, {2, 10}, {1000, 21}, {4096, 24}};
    for (const auto& c : cases)
        EXPECT_EQ(Vorel::KDTreeBuilder::MaxDepthFor(c.objects), c.depth) << c.objects;
}

TEST(KDTreeNodeWords, InteriorAndLeafEncoding) {
    KDTreeNode nodes[6];
    KDTreeNode& interior = nodes[0];
    interior.SetInterior(2, -1.5f, 8 * 5);
    EXPECT_FALSE(interior.IsLeaf());
    EXPECT_EQ(interior.word0, 0x80000000u | 40u | 2u);
    EXPECT_EQ(interior.Axis(), 2);
    EXPECT_EQ(interior.ChildOffset(), 40u);
    EXPECT_EQ(interior.SplitPosition(), -1.5f);
    EXPECT_EQ(interior.FirstChild(), &nodes[5]);

    std::vector<std::uint32_t> objectIndices = {9, 9};
    KDTreeNode empty, single, run;
    empty.AddObjectIndices(objectIndices, {});
    single.AddObjectIndices(objectIndices, {0x7FFFFFFFu});
    run.AddObjectIndices(objectIndices, {4, 3, 8});
    EXPECT_TRUE(empty.IsLeaf());
    EXPECT_EQ(empty.word0, 0u);
    EXPECT_EQ(empty.ObjectCount(), 0u);
    EXPECT_TRUE(single.IsLeaf());
    EXPECT_EQ(single.word0, 0x7FFFFFFFu);
    EXPECT_EQ(single.ObjectCount(), 1u);
    EXPECT_EQ(run.word0, 2u);
    EXPECT_EQ(run.ObjectCount(), 3u);
    EXPECT_EQ(objectIndices, (std::vector<std::uint32_t>{9, 9, 4, 3, 8}));
}

// Bit 31 marks an interior node, so an offset or a leaf word at 2^31 would be misread.
TEST(KDTreeNodeWords, RefusesWordsThatReachTheInteriorBit) {
    KDTreeNode node;
    EXPECT_NO_THROW(node.SetInterior(0, 1.0f, 0x80000000ull - 8));
    EXPECT_THROW(node.SetInterior(0, 1.0f, 0x80000000ull), boost::numeric::positive_overflow);
    std::vector<std::uint32_t> objectIndices;
    EXPECT_THROW(node.AddObjectIndices(objectIndices, {0x80000000u}),
                 boost::numeric::positive_overflow);
}

TEST(KDTreeBuild, OneObjectIsARootLeaf) {
    Soup soup({{Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0)}});
    KDTree<Soup> tree(&soup);
    tree.Build(Vorel::ExhaustiveSweepSplitter());
    EXPECT_EQ(tree.GetMaxDepth(), 8);
    ASSERT_EQ(tree.GetNodes().size(), 1u);
    EXPECT_TRUE(tree.GetNodes()[0].IsLeaf());
    EXPECT_EQ(tree.GetNodes()[0].word0, 0u);
    EXPECT_EQ(tree.GetNodes()[0].ObjectCount(), 1u);
    EXPECT_EQ(tree.GetBounds(), BoundingBox(Point(0, 0, 0), Point(1, 1, 0)));
}

// Walks the node array and checks the layout rules; returns the objects found in leaves.
std::set<std::uint32_t> CheckStructure(const KDTree<Soup>& tree) {
    const std::vector<KDTreeNode>& nodes = tree.GetNodes();
    std::set<std::uint32_t> found;
    std::vector<bool> reached(nodes.size(), false);
    std::function<void(std::size_t, int)> visit = [&](std::size_t i, int depth) {
        EXPECT_LT(depth, tree.GetMaxDepth());
        EXPECT_FALSE(reached[i]) << "node " << i << " reached twice";
        reached[i] = true;
        const KDTreeNode& node = nodes[i];
        if (node.IsLeaf()) {
            const std::uint32_t count = node.ObjectCount();
            if (count == 0) {
                EXPECT_EQ(node.word0, 0u);
            } else if (count == 1) {
                found.insert(node.word0);
            } else {
                EXPECT_LE(std::uint64_t(node.word0) + count, tree.GetObjectIndices().size());
                for (std::uint32_t k = 0; k < count; ++k)
                    found.insert(tree.GetObjectIndices()[node.word0 + k]);
            }
            return;
        }
        EXPECT_EQ(node.ChildOffset() % 8, 0u);
        const std::size_t first = i + node.ChildOffset() / 8;
        EXPECT_GT(first, i) << "children follow their parent";
        ASSERT_LT(first + 1, nodes.size());
        visit(first, depth + 1);
        visit(first + 1, depth + 1);
    };
    visit(0, 0);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        EXPECT_TRUE(reached[i]) << "node " << i << " unreachable";
    return found;
}

TEST(KDTreeBuild, StructureHoldsEveryValidObjectOnly) {
    std::vector<Corners> triangles = RandomSoup(1000, 3);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    triangles[17][0].y = nan;
    Soup soup(triangles);
    KDTree<Soup> tree(&soup);
    tree.Build(Vorel::ExhaustiveSweepSplitter());
    EXPECT_EQ(tree.GetMaxDepth(), 21);
    EXPECT_GT(tree.GetNodes().size(), 100u);
    const std::set<std::uint32_t> found = CheckStructure(tree);
    EXPECT_EQ(found.size(), 999u);
    EXPECT_EQ(found.count(17), 0u);
    EXPECT_EQ(*found.rbegin(), 999u);
}

TEST(KDTreeBuild, AGivenDepthLimitBoundsTheTree) {
    Soup soup(RandomSoup(500, 4));
    KDTree<Soup> tree(&soup);
    tree.SetMaxDepth(3);
    tree.Build(Vorel::ExhaustiveSweepSplitter());
    EXPECT_EQ(tree.GetMaxDepth(), 3);
    EXPECT_LE(tree.GetNodes().size(), 7u);
    EXPECT_EQ(CheckStructure(tree).size(), 500u);
}

// The tree against the brute-force reference, for each kind of ray and each splitter.
void ExpectTreeMatchesReference(const Scene& scene, const Vorel::KDTreeSplitter& splitter) {
    SCOPED_TRACE(scene.name);
    Soup soup(scene.triangles);
    KDTree<Soup> tree(&soup);
    tree.Build(splitter);
    const std::vector<TestRay> rays = ProbingRays(scene.triangles, 1500, 11, scene.extent);
    for (std::size_t i = 0; i < rays.size(); ++i) {
        const TestRay& r = rays[i];
        SCOPED_TRACE(testing::Message()
                     << i << " from " << r.origin.x << " " << r.origin.y << " " << r.origin.z
                     << " along " << r.direction.x << " " << r.direction.y << " " << r.direction.z
                     << " on " << r.originTriangle);
        TestEyeRay reference(r.origin, r.direction, OriginOf(soup, r));
        TestEyeRay traced = reference;
        traced.tMin = 3.0f;
        traced.tMax = -2.0f;
        BruteForce(soup, reference);
        EXPECT_EQ(tree.Intersect(traced), reference.hitPrimitive != nullptr);
        ExpectSameHit(soup, reference, traced);
        EXPECT_EQ(traced.tMin, 3.0f) << "working interval handed back";
        EXPECT_EQ(traced.tMax, -2.0f);

        // Shadow rays stop at the first blocker, so only whether one exists must agree.
        TestShadowRay shadowReference(r.origin, r.direction, Vorel::Normal(0, 0, 1), 4.0f,
                                      OriginOf(soup, r));
        TestShadowRay shadow = shadowReference;
        BruteForce(soup, shadowReference);
        tree.Intersect(shadow);
        EXPECT_EQ(shadow.blocked, shadowReference.blocked);
    }
}

TEST(KDTreeTraversal, SingleRaysMatchBruteForce) {
    for (const Scene& scene : Scenes())
        ExpectTreeMatchesReference(scene, Vorel::ExhaustiveSweepSplitter());
}

TEST(KDTreeTraversal, OtherSplittersBuildCorrectTrees) {
    for (const Scene& scene : Scenes()) {
        ExpectTreeMatchesReference(scene, Vorel::BucketSplitter());
        ExpectTreeMatchesReference(scene, Vorel::SingleAxisMedianSplitter());
    }
}

// Packets of four rays, coherent, with mixed direction signs, and sharing one origin.
TEST(KDTreeTraversal, PacketsMatchBruteForce) {
    for (const Scene& scene : Scenes()) {
        SCOPED_TRACE(scene.name);
        Soup soup(scene.triangles);
        KDTree<Soup> tree(&soup);
        tree.Build(Vorel::ExhaustiveSweepSplitter());
        const std::vector<TestRay> rays = ProbingRays(scene.triangles, 1600, 5, scene.extent);
        std::mt19937 random(9);
        for (std::size_t first = 0; first + 4 <= rays.size(); first += 4) {
            const int kind = static_cast<int>(first / 4 % 3);
            std::vector<TestEyeRay> traced, reference;
            for (int lane = 0; lane < 4; ++lane) {
                TestRay r = rays[first + (kind == 2 ? 0 : lane)];
                if (kind == 0) {
                    // Same direction signs as lane 0 (zeros of lane 0's sign included).
                    const TestRay& lead = rays[first];
                    for (int a = 0; a < 3; ++a)
                        r.direction[a] = std::copysign(r.direction[a], lead.direction[a]);
                }
                if (kind == 2) {
                    r.direction = rays[first + lane].direction;
                    r.originTriangle = rays[first].originTriangle;
                }
                traced.emplace_back(r.origin, r.direction, OriginOf(soup, r));
            }
            reference = traced;
            for (TestEyeRay& ray : reference)
                BruteForce(soup, ray);
            Vorel::RayQuad packet(&traced[0], &traced[1], &traced[2], &traced[3], kind == 2);
            const Vorel::Float4 hits = tree.Intersect(packet);
            packet.UpdateToRays();
            for (int lane = 0; lane < 4; ++lane) {
                SCOPED_TRACE(testing::Message() << "packet " << first / 4 << " lane " << lane);
                EXPECT_EQ((Vorel::SignMask(hits) >> lane) & 1,
                          reference[lane].hitPrimitive != nullptr);
                ExpectSameHit(soup, reference[lane], traced[lane]);
            }
        }
    }
}

// Packets whose lanes run along -x with zero y and z components: all -0, all +0, or mixed.
// A -0 component has a +infinity reciprocal, like +0, so it must not send the lanes to the
// upper side of the planes they run parallel to.
TEST(KDTreeTraversal, PacketsWithSignedZeroComponents) {
    Soup soup(AxisAlignedGrid(4));
    KDTree<Soup> tree(&soup);
    tree.Build(Vorel::ExhaustiveSweepSplitter());
    const float signs[3][4] = {
        {-0.0f, -0.0f, -0.0f, -0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, -0.0f, -0.0f, 0.0f}};
    for (const auto& zeros : signs) {
        for (float y = 0.25f; y < 4.0f; y += 0.5f) {
            std::vector<TestEyeRay> traced, reference;
            for (int lane = 0; lane < 4; ++lane)
                traced.emplace_back(Point(5.5f, y, 0.75f + lane),
                                    Vector(-1.0f, zeros[lane], zeros[3 - lane]), nullptr);
            reference = traced;
            for (TestEyeRay& ray : reference)
                BruteForce(soup, ray);
            Vorel::RayQuad packet(&traced[0], &traced[1], &traced[2], &traced[3], false);
            tree.Intersect(packet);
            packet.UpdateToRays();
            for (int lane = 0; lane < 4; ++lane) {
                SCOPED_TRACE(testing::Message()
                             << "y " << y << " lane " << lane << " zero " << zeros[lane]);
                ASSERT_TRUE(reference[lane].hitPrimitive);
                ExpectSameHit(soup, reference[lane], traced[lane]);
            }
        }
    }
}

TEST(KDTreeTraversal, EmptyTreeAndMissedBoundsLeaveTheRayAlone) {
    Soup empty({});
    KDTree<Soup> unbuilt(&empty);
    TestEyeRay ray(Point(0, 0, -1), Vector(0, 0, 1), nullptr);
    EXPECT_FALSE(unbuilt.Intersect(ray));
    KDTree<Soup> built(&empty);
    built.Build(Vorel::ExhaustiveSweepSplitter());
    EXPECT_FALSE(built.Intersect(ray));

    Soup soup(RandomSoup(50, 2));
    KDTree<Soup> tree(&soup);
    tree.Build(Vorel::ExhaustiveSweepSplitter());
    TestEyeRay away(Point(0, 0, -100), Vector(0, 0, -1), nullptr);
    away.tMin = 7.0f;
    EXPECT_FALSE(tree.Intersect(away));
    EXPECT_EQ(away.tMin, 7.0f);
    EXPECT_EQ(away.hitPrimitive, nullptr);
}

// The far distance ends the walk, and a held hit keeps farther objects out.
TEST(KDTreeTraversal, RespectsRangeAndHeldHit) {
    std::vector<Corners> wall;
    for (int z = 1; z <= 8; ++z)
        wall.push_back({Point(-1, -1, float(z)), Point(1, -1, float(z)), Point(0, 1, float(z))});
    Soup soup(wall);
    KDTree<Soup> tree(&soup);
    tree.Build(Vorel::ExhaustiveSweepSplitter());
    ASSERT_GT(tree.GetNodes().size(), 1u);

    TestEyeRay shortRay(Point(0, 0, 0), Vector(0, 0, 1), nullptr);
    shortRay.farDistance = 0.5f;
    EXPECT_FALSE(tree.Intersect(shortRay));
    TestEyeRay fromMiddle(Point(0, 0, 4.5f), Vector(0, 0, 1), nullptr);
    EXPECT_TRUE(tree.Intersect(fromMiddle));
    EXPECT_EQ(fromMiddle.hitDistance, 0.5f);
    TestEyeRay holding(Point(0, 0, 0), Vector(0, 0, 1), nullptr);
    holding.SetIntersection(&soup.tokens[0], 2.5f, Vorel::Point2());
    EXPECT_TRUE(tree.Intersect(holding));
    EXPECT_EQ(holding.hitDistance, 1.0f);
    EXPECT_FALSE(tree.Intersect(holding)) << "an equal hit is not nearer";
}

// Splits the root at x = 0 and makes both children leaves.
class SplitAtXZero : public Vorel::KDTreeSplitter {
public:
    Vorel::KDTreeSplitChoice operator()(const std::vector<BoundingBox>&,
                                        const BoundingBox& node) const override {
        Vorel::KDTreeSplitChoice choice;
        if (node.min.x < 0.0f && node.max.x > 0.0f) {
            choice.axis = 0;
            choice.position = 0.0f;
        }
        return choice;
    }
};

// Rays parallel to the split plane stay on their side; rays lying in it, with +0 or -0 as
// their x component, must reach the triangles touching the plane from either side.
TEST(KDTreeTraversal, RaysInAndParallelToASplitPlane) {
    Soup soup({{Point(-2, -1, 1), Point(-1, -1, 1), Point(-1.5f, 1, 1)},
               {Point(1, -1, 1), Point(2, -1, 1), Point(1.5f, 1, 1)},
               {Point(0, -1, 3), Point(1, 0, 3), Point(0, 1, 3)},
               {Point(0, 2, 4), Point(-1, 3, 4), Point(0, 4, 4)}});
    KDTree<Soup> tree(&soup);
    tree.Build(SplitAtXZero());
    ASSERT_EQ(tree.GetNodes().size(), 3u);
    ASSERT_EQ(tree.GetNodes()[1].ObjectCount(), 2u);
    const struct {
        const char* name;
        Point origin;
        Vector direction;
        int triangle;
        float distance;
    } cases[] = {
        {"parallel, lower side", Point(-1.5f, 0, 0), Vector(0, 0, 1), 0, 1.0f},
        {"parallel, upper side, -0", Point(1.5f, 0, 0), Vector(-0.0f, 0, 1), 1, 1.0f},
        {"in the plane, upper triangle", Point(0, 0, 0), Vector(0, 0, 1), 2, 3.0f},
        {"in the plane, upper triangle, -0", Point(0, 0, 0), Vector(-0.0f, 0, 1), 2, 3.0f},
        {"in the plane, lower triangle", Point(0, 3, 0), Vector(0, 0, 1), 3, 4.0f},
        {"in the plane, lower triangle, -0", Point(0, 3, 0), Vector(-0.0f, 0, 1), 3, 4.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEyeRay ray(c.origin, c.direction, nullptr);
        EXPECT_TRUE(tree.Intersect(ray));
        EXPECT_EQ(ray.hitPrimitive, &soup.tokens[c.triangle]);
        EXPECT_EQ(ray.hitDistance, c.distance);
    }
    for (int commonOrigin = 0; commonOrigin < 2; ++commonOrigin) {
        for (int pair = 0; pair < 3; ++pair) {
            SCOPED_TRACE(testing::Message() << "packet " << pair << " shared " << commonOrigin);
            const auto& a = cases[2 * pair];
            const auto& b = cases[2 * pair + 1];
            // A shared origin needs one origin: use the first case's for all four lanes.
            const Point o2 = commonOrigin ? a.origin : b.origin;
            if (commonOrigin && pair == 0)
                continue;
            TestEyeRay rays[4] = {{a.origin, a.direction, nullptr},
                                  {o2, b.direction, nullptr},
                                  {a.origin, b.direction, nullptr},
                                  {o2, a.direction, nullptr}};
            Vorel::RayQuad packet(&rays[0], &rays[1], &rays[2], &rays[3], commonOrigin != 0);
            EXPECT_EQ(Vorel::SignMask(tree.Intersect(packet)), 0xF);
            packet.UpdateToRays();
            for (const TestEyeRay& ray : rays) {
                const int expected = ray.origin.x == a.origin.x ? a.triangle : b.triangle;
                EXPECT_EQ(ray.hitPrimitive, &soup.tokens[expected]);
            }
        }
    }
}

// Workers each use their own stack; traversal from all of them at once must agree with the
// reference.
TEST(KDTreeTraversal, ConcurrentWorkers) {
    Soup soup(RandomSoup(300, 21));
    KDTree<Soup> tree(&soup);
    tree.Build(Vorel::ExhaustiveSweepSplitter());
    const std::vector<TestRay> rays = ProbingRays(soup.triangles, 800, 3, 11.0f);
    std::vector<float> distances(rays.size(), -1.0f);
    Vorel::ParallelFor(0, rays.size(), [&](unsigned long i) {
        TestEyeRay ray(rays[i].origin, rays[i].direction, OriginOf(soup, rays[i]));
        tree.Intersect(ray);
        distances[i] = ray.hitDistance;
    });
    for (std::size_t i = 0; i < rays.size(); ++i) {
        TestEyeRay reference(rays[i].origin, rays[i].direction, OriginOf(soup, rays[i]));
        BruteForce(soup, reference);
        EXPECT_EQ(distances[i], reference.hitDistance) << i;
    }
}

// The bytes the process holds on its heap now, from the allocator in use.
std::size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A scene holds one tree per mesh, often 100,000 of them: a built tree may keep only its nodes
// and object lists, nothing per worker.
TEST(KDTreeMemory, ATreeHoldsOnlyItsNodesAndIndices) {
    std::vector<Soup> soups;
    for (std::uint32_t i = 0; i < 64; ++i)
        soups.emplace_back(RandomSoup(8, 100 + i));
    // The first build creates the worker team and the splitter's small per-thread buffers.
    KDTree<Soup>(&soups[0]).Build(Vorel::ExhaustiveSweepSplitter());

    std::vector<std::unique_ptr<KDTree<Soup>>> trees;
    trees.reserve(soups.size());
    std::size_t arrayBytes = 0;
    const std::size_t before = LiveHeapBytes();
    for (const Soup& soup : soups) {
        trees.push_back(std::make_unique<KDTree<Soup>>(&soup));
        trees.back()->Build(Vorel::ExhaustiveSweepSplitter());
        arrayBytes += sizeof(KDTree<Soup>) + trees.back()->GetNodes().capacity() * 8 +
                      trees.back()->GetObjectIndices().capacity() * 4;
    }
    const std::size_t held = LiveHeapBytes() - before;
    // Each tree is three blocks (itself, nodes, indices); an allocator adds at most 32 bytes
    // to a block.
    EXPECT_LE(held, arrayBytes + 3 * 32 * trees.size()) << "arrays alone " << arrayBytes;
    for (const auto& tree : trees)
        EXPECT_GT(tree->GetNodes().size(), 1u);
}

// The split chooser's buffers for a large node are freed with the build; only small per-thread
// ones may stay.
TEST(KDTreeMemory, ALargeBuildLeavesNoBuffersBehind) {
    Soup warm(RandomSoup(50, 1));
    KDTree<Soup>(&warm).Build(Vorel::ExhaustiveSweepSplitter());
    Soup large(RandomSoup(40000, 5, 40.0f));
    const std::size_t before = LiveHeapBytes();
    {
        KDTree<Soup> tree(&large);
        tree.Build(Vorel::ExhaustiveSweepSplitter());
        ASSERT_GT(tree.GetNodes().size(), 40000u);
    }
    const std::size_t after = LiveHeapBytes();
    // Two buffers of 4,096 eight-byte events per worker and for the calling thread.
    const std::size_t kept = (Vorel::GetMaxThreads() + 1) * 2 * 4096 * 8 + 4096;
    EXPECT_LE(after, before + kept);
}

// The tree's words, as one list, so that two trees compare word for word.
std::vector<std::uint32_t> Words(const std::vector<KDTreeNode>& nodes,
                                 const std::vector<std::uint32_t>& objectIndices) {
    std::vector<std::uint32_t> words;
    for (const KDTreeNode& node : nodes) {
        words.push_back(node.word0);
        words.push_back(node.word1);
    }
    words.push_back(0xDEADBEEFu);
    words.insert(words.end(), objectIndices.begin(), objectIndices.end());
    return words;
}

// The build as first written, a plain recursion over per-node vectors: the definition of the
// tree that every faster build must reproduce.
class ReferenceBuild {
public:
    ReferenceBuild(const Vorel::KDTreeSplitter& splitter, Vorel::KDTreeBuilder::ClipFunction clip)
        : splitter_(splitter), clip_(std::move(clip)) {}

    std::vector<std::uint32_t> Build(std::vector<std::uint32_t> indices,
                                     std::vector<BoundingBox> boxes, const BoundingBox& bounds,
                                     int depth) {
        nodes_.assign(1, KDTreeNode());
        objectIndices_.clear();
        Split(0, std::move(indices), std::move(boxes), bounds, depth);
        return Words(nodes_, objectIndices_);
    }

private:
    void Split(std::size_t node, std::vector<std::uint32_t> indices,
               std::vector<BoundingBox> boxes, const BoundingBox& nodeBounds, int depth) {
        Vorel::KDTreeSplitChoice choice;
        if (depth > 0 && indices.size() >= 2)
            choice = splitter_(boxes, nodeBounds);
        if (choice.axis > 2) {
            nodes_[node].AddObjectIndices(objectIndices_, indices);
            return;
        }
        const int axis = choice.axis;
        const float p = choice.position;
        std::vector<std::uint32_t> lowerIndices, upperIndices;
        std::vector<BoundingBox> lowerBoxes, upperBoxes;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const BoundingBox& box = boxes[i];
            const float lo = box.min[axis], hi = box.max[axis];
            const bool planar = lo == p && hi == p;
            if ((planar && choice.planarToLeft) || (!planar && p >= lo && p >= hi)) {
                lowerIndices.push_back(indices[i]);
                lowerBoxes.push_back(box);
            } else if (planar || (lo >= p && hi >= p)) {
                upperIndices.push_back(indices[i]);
                upperBoxes.push_back(box);
            } else {
                const auto parts = clip_(indices[i], box, static_cast<char>(axis), p);
                if (parts.first.IsValid()) {
                    lowerIndices.push_back(indices[i]);
                    lowerBoxes.push_back(parts.first);
                }
                if (parts.second.IsValid()) {
                    upperIndices.push_back(indices[i]);
                    upperBoxes.push_back(parts.second);
                }
            }
        }
        const std::size_t first = nodes_.size();
        nodes_.resize(first + 2);
        nodes_[node].SetInterior(axis, p, (first - node) * sizeof(KDTreeNode));
        BoundingBox lowerBounds = nodeBounds, upperBounds = nodeBounds;
        lowerBounds.max[axis] = p;
        upperBounds.min[axis] = p;
        Split(first, std::move(lowerIndices), std::move(lowerBoxes), lowerBounds, depth - 1);
        Split(first + 1, std::move(upperIndices), std::move(upperBoxes), upperBounds, depth - 1);
    }

    const Vorel::KDTreeSplitter& splitter_;
    Vorel::KDTreeBuilder::ClipFunction clip_;
    std::vector<KDTreeNode> nodes_;
    std::vector<std::uint32_t> objectIndices_;
};

// What the tree's Build hands the builder: the valid objects, their boxes and their union.
struct BuildInput {
    template <class T> explicit BuildInput(const T& owner) {
        using Objects = Vorel::KDTreeObjects<T>;
        for (std::uint32_t i = 0; i < Objects::Count(owner); ++i) {
            const BoundingBox box = Objects::Box(owner, i);
            if (!box.IsValid())
                continue;
            indices.push_back(i);
            boxes.push_back(box);
            bounds += box;
        }
        depth = Vorel::KDTreeBuilder::MaxDepthFor(Objects::Count(owner)) - 1;
        clip = [&owner](std::uint32_t i, const BoundingBox& box, char axis, float p) {
            return Objects::Clip(owner, i, box, axis, p);
        };
    }
    std::vector<std::uint32_t> indices;
    std::vector<BoundingBox> boxes;
    BoundingBox bounds;
    int depth;
    Vorel::KDTreeBuilder::ClipFunction clip;
};

struct Teams {
    Vorel::Team one{1};
    Vorel::Team two{2};
    struct Choice {
        const char* name;
        Vorel::Team* team;
    };
    std::vector<Choice> Choices() {
        return {{"calling thread", nullptr},
                {"one worker", &one},
                {"two workers", &two},
                {"all workers", &Vorel::Team::Get()}};
    }
};

// Small meshes cut into many tasks of at least 16 objects, handed out at every split that
// allows it or only while a worker waits: every way of building must give the reference's
// words.
TEST(KDTreeParallelBuild, SameWordsAsTheReferenceOnEveryTeam) {
    std::vector<Corners> withNaN = RandomSoup(2000, 8);
    withNaN[5][1].z = std::numeric_limits<float>::quiet_NaN();
    std::vector<Corners> coplanar;
    for (int i = 0; i < 600; ++i)
        coplanar.push_back({Point(float(i % 7), 0, float(i % 5)), Point(float(i % 7) + 1, 0, 0),
                            Point(0, 0, float(i % 3) + 1)});
    const std::vector<Corners> coplanarToo = AxisAlignedGrid(4);
    coplanar.insert(coplanar.end(), coplanarToo.begin(), coplanarToo.end());
    const struct {
        const char* name;
        std::vector<Corners> triangles;
    } meshes[] = {{"random soup", RandomSoup(3000, 7)},
                  {"soup with a NaN corner", withNaN},
                  {"sphere", Sphere(40, 60, 3.0f)},
                  {"axis-aligned grid", AxisAlignedGrid(12)},
                  {"coplanar triangles", coplanar},
                  {"one triangle", {{Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0)}}},
                  {"nothing", {}}};
    Teams teams;
    const Vorel::ExhaustiveSweepSplitter sweep;
    for (const auto& mesh : meshes) {
        SCOPED_TRACE(mesh.name);
        const Soup soup(mesh.triangles);
        const BuildInput input(soup);
        const std::vector<std::uint32_t> expected =
            ReferenceBuild(sweep, input.clip)
                .Build(input.indices, input.boxes, input.bounds, input.depth);
        for (const Teams::Choice& choice : teams.Choices())
            for (const bool always : {true, false}) {
                SCOPED_TRACE(choice.name);
                SCOPED_TRACE(always ? "handed out always" : "handed out on demand");
                std::vector<KDTreeNode> nodes;
                std::vector<std::uint32_t> objectIndices;
                Vorel::KDTreeBuilder builder(nodes, objectIndices, sweep, input.clip);
                builder.SetTaskObjects(16);
                builder.SetHandOutAlways(always);
                builder.Build(input.indices, input.boxes, input.bounds, input.depth,
                              choice.team);
                EXPECT_TRUE(Words(nodes, objectIndices) == expected);
                EXPECT_EQ(nodes.capacity(), nodes.size()) << "no slack kept";
                EXPECT_EQ(objectIndices.capacity(), objectIndices.size());
            }
    }
}

// A failing clip in any task fails the build once, after every worker has stopped.
TEST(KDTreeParallelBuild, AFailureInATaskEndsTheBuild) {
    const Soup soup(RandomSoup(3000, 12));
    BuildInput input(soup);
    std::atomic<int> clips{0};
    const auto clip = [&clips, &input](std::uint32_t i, const BoundingBox& box, char axis,
                                       float p) {
        if (++clips == 500)
            throw std::runtime_error("clip 500 failed");
        return input.clip(i, box, axis, p);
    };
    Teams teams;
    for (const Teams::Choice& choice : teams.Choices()) {
        SCOPED_TRACE(choice.name);
        clips = 0;
        std::vector<KDTreeNode> nodes;
        std::vector<std::uint32_t> objectIndices;
        const Vorel::ExhaustiveSweepSplitter sweep;
        Vorel::KDTreeBuilder builder(nodes, objectIndices, sweep, clip);
        builder.SetTaskObjects(16);
        builder.SetHandOutAlways(true);
        try {
            builder.Build(input.indices, input.boxes, input.bounds, input.depth, choice.team);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "clip 500 failed");
        }
    }
}

Vorel::Interface::PolygonMesh MeshItem(std::initializer_list<std::vector<Corners>> parts) {
    Vorel::Interface::PolygonMesh item;
    for (const std::vector<Corners>& part : parts)
        for (const Corners& corners : part) {
            const int first = static_cast<int>(item.points.size());
            item.points.insert(item.points.end(), corners.begin(), corners.end());
            item.faces.emplace_back(first, first + 1, first + 2);
            item.normalFaces.push_back(item.faces.back());
        }
    return item;
}

// A real mesh of 200,000 triangles through the tree's own Build with the default task size: the
// same nodes, indices and depth limit on one, two and all workers. (The reference build is
// compared on the smaller meshes above; here it would only slow the sanitizer runs.)
TEST(KDTreeParallelBuild, LargeMeshSameOnEveryTeam) {
    const Vorel::Interface::PolygonMesh item =
        MeshItem({RandomSoup(100000, 31, 20.0f, 0.3f), Sphere(250, 201, 25.0f)});
    ASSERT_GE(item.faces.size(), 200000u);
    SceneNodeMap map;
    Vorel::PolygonMesh mesh(item, map);
    mesh.Commit();
    const Vorel::ExhaustiveSweepSplitter sweep;
    KDTree<Vorel::PolygonMesh> sequential(&mesh);
    sequential.Build(sweep, nullptr);
    const std::vector<std::uint32_t> expected =
        Words(sequential.GetNodes(), sequential.GetObjectIndices());
    EXPECT_EQ(sequential.GetMaxDepth(), Vorel::KDTreeBuilder::MaxDepthFor(item.faces.size()));
    Teams teams;
    for (Vorel::Team* team : {&teams.two, &Vorel::Team::Get()}) {
        SCOPED_TRACE(team->Size());
        KDTree<Vorel::PolygonMesh> tree(&mesh);
        tree.Build(sweep, team);
        EXPECT_EQ(tree.GetMaxDepth(), sequential.GetMaxDepth());
        EXPECT_TRUE(Words(tree.GetNodes(), tree.GetObjectIndices()) == expected);
    }
}

// The renderer's splitter under another type: the builder then asks it node by node, and it
// sorts each node's events afresh, instead of the builder splitting the sorted events it keeps.
class PerNodeSweep : public Vorel::ExhaustiveSweepSplitter {};

// Large nodes (radix-sorted roots, many clipped triangles whose new events are merged in) and
// flat ones (an axis-aligned grid, whose nodes lose an axis): keeping the events sorted from node
// to node gives the tree that sorting every node gives, on the calling thread and on all workers.
TEST(KDTreeSortedEvents, SameTreeAsSortingEveryNode) {
    const Vorel::Interface::PolygonMesh item = MeshItem(
        {RandomSoup(20000, 41, 10.0f, 0.5f), Sphere(80, 101, 12.0f), AxisAlignedGrid(40)});
    SceneNodeMap map;
    Vorel::PolygonMesh mesh(item, map);
    mesh.Commit();
    KDTree<Vorel::PolygonMesh> perNode(&mesh);
    perNode.Build(PerNodeSweep(), nullptr);
    const std::vector<std::uint32_t> expected =
        Words(perNode.GetNodes(), perNode.GetObjectIndices());
    for (Vorel::Team* team : {static_cast<Vorel::Team*>(nullptr), &Vorel::Team::Get()}) {
        SCOPED_TRACE(team ? "all workers" : "calling thread");
        KDTree<Vorel::PolygonMesh> tree(&mesh);
        tree.Build(Vorel::ExhaustiveSweepSplitter(), team);
        EXPECT_TRUE(Words(tree.GetNodes(), tree.GetObjectIndices()) == expected);
    }
}

BoundingBox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return BoundingBox(Point(x0, y0, z0), Point(x1, y1, z1));
}

TEST(ExhaustiveSweepSplitter, Choices) {
    const Vorel::ExhaustiveSweepSplitter sweep;
    const BoundingBox node = Box(0, 0, 0, 10, 1, 1);

    // Two clusters far apart along x: the cut lies at a cluster boundary between them.
    const std::vector<BoundingBox> clusters = {Box(0, 0, 0, 1, 1, 1), Box(0.5f, 0, 0, 1, 1, 1),
                                               Box(9, 0, 0, 10, 1, 1), Box(9, 0, 0, 9.5f, 1, 1)};
    Vorel::KDTreeSplitChoice c = sweep(clusters, node);
    EXPECT_EQ(c.axis, 0);
    EXPECT_TRUE(c.position == 1.0f || c.position == 9.0f) << c.position;

    // A flat node has no candidate.
    c = sweep(clusters, Box(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(c.axis, 3);

    // One object filling the node: nothing beats the leaf.
    c = sweep({Box(0, 0, 0, 10, 1, 1)}, node);
    EXPECT_EQ(c.axis, 3);

    // Objects crowded into the first 5% of the node: cutting off the empty rest is allowed,
    // but never an empty sliver below a tenth of the node.
    const std::vector<BoundingBox> crowded(8, Box(0, 0, 0, 0.5f, 1, 1));
    c = sweep(crowded, node);
    EXPECT_EQ(c.axis, 0);
    EXPECT_EQ(c.position, 0.5f);
    const std::vector<BoundingBox> sliver(8, Box(0, 0, 0, 9.5f, 1, 1));
    c = sweep(sliver, node);
    EXPECT_EQ(c.axis, 3) << c.position;

    // Flat boxes in a plane at x = 2 among boxes on both sides: the plane is chosen and the
    // planar objects go to the cheaper side, the smaller lower side.
    std::vector<BoundingBox> planar(6, Box(2, 0, 0, 2, 1, 1));
    planar.push_back(Box(0, 0, 0, 1, 1, 1));
    planar.push_back(Box(3, 0, 0, 10, 1, 1));
    c = sweep(planar, node);
    EXPECT_EQ(c.axis, 0);
    EXPECT_EQ(c.position, 2.0f);
    EXPECT_TRUE(c.planarToLeft);
}

TEST(KDTreeSplitCost, PlanarTieGoesAboveAndSliversAreRejected) {
    const BoundingBox node = Box(0, 0, 0, 2, 2, 2);
    // At the middle both placements cost the same: the upper one wins the tie.
    const std::pair<float, bool> tie =
        Vorel::KDTreeSplitter::EvaluateSplitCost(1.0f, 0, 3, 2, 3, node);
    EXPECT_TRUE(tie.second);
    // Surface areas: node 24, each half 16; cost 1 + 20 * (16/24 * 3 + 16/24 * 5).
    EXPECT_FLOAT_EQ(tie.first, 1.0f + 20.0f * (2.0f / 3.0f * 8.0f));
    // An empty lower side of 5% is refused; of 50% it earns the 0.8 bonus.
    EXPECT_EQ(Vorel::KDTreeSplitter::EvaluateSplitCost(0.1f, 0, 0, 0, 4, node).first, FLT_MAX);
    EXPECT_FLOAT_EQ(Vorel::KDTreeSplitter::EvaluateSplitCost(1.0f, 0, 0, 0, 4, node).first,
                    0.8f * (1.0f + 20.0f * (2.0f / 3.0f * 4.0f)));
}

// The costs as the heuristic defines them, written out plainly: the splitter forms the side
// areas from products it keeps per node, and any bit that differs can change a tree.
TEST(KDTreeSplitCost, SameBitsAsThePlainFormula) {
    const auto area = [](const float e[3]) {
        return 2.0f * (e[0] * e[1] + e[0] * e[2] + e[1] * e[2]);
    };
    std::mt19937 random(17);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f), unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> objects(0, 40);
    for (int trial = 0; trial < 3000; ++trial) {
        float lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            const float x = coordinate(random), y = coordinate(random);
            lo[a] = std::min(x, y);
            hi[a] = std::max(x, y);
        }
        const BoundingBox node(Point(lo[0], lo[1], lo[2]), Point(hi[0], hi[1], hi[2]));
        const int axis = trial % 3;
        const float p = lo[axis] + (hi[axis] - lo[axis]) * unit(random);
        const std::uint64_t below = objects(random), above = objects(random);
        const std::uint64_t planar = trial % 4 == 0 ? objects(random) : 0;
        SCOPED_TRACE(testing::Message() << "trial " << trial);

        const float e[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
        float lowerSide[3] = {e[0], e[1], e[2]}, upperSide[3] = {e[0], e[1], e[2]};
        lowerSide[axis] = p - lo[axis];
        upperSide[axis] = hi[axis] - p;
        const float inverse = 1.0f / area(e);
        const float pL = area(lowerSide) * inverse, pR = area(upperSide) * inverse;
        const auto cost = [&](std::uint64_t nl, std::uint64_t nr) {
            if (nl == 0 && !((p - lo[axis]) / e[axis] >= 0.1f))
                return FLT_MAX;
            if (nr == 0 && !((hi[axis] - p) / e[axis] >= 0.1f))
                return FLT_MAX;
            const float c = 1.0f + 20.0f * (pL * float(nl) + pR * float(nr));
            return nl == 0 || nr == 0 ? c * 0.8f : c;
        };
        std::pair<float, bool> expected(cost(below, above), false);
        if (planar != 0) {
            const float planarBelow = cost(below + planar, above);
            const float planarAbove = cost(below, above + planar);
            expected = planarAbove <= planarBelow ? std::make_pair(planarAbove, true)
                                                  : std::make_pair(planarBelow, false);
        }
        const std::pair<float, bool> actual =
            Vorel::KDTreeSplitter::EvaluateSplitCost(p, axis, below, planar, above, node);
        EXPECT_EQ(actual.first, expected.first);
        EXPECT_EQ(actual.second, expected.second);
    }
}

// The sweep against trying every box boundary with EvaluateSplitCost, as the choice is defined:
// boxes on a coarse grid share positions, lie flat in planes and touch the node's faces.
TEST(ExhaustiveSweepSplitter, SameChoiceAsTryingEveryBoundary) {
    std::mt19937 random(23);
    std::uniform_int_distribution<int> grid(0, 12);
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const int count = 1 + trial % 30;
        std::vector<BoundingBox> boxes;
        BoundingBox node;
        for (int i = 0; i < count; ++i) {
            float lo[3], hi[3];
            for (int a = 0; a < 3; ++a) {
                const int x = grid(random), y = grid(random);
                lo[a] = 0.5f * float(std::min(x, y));
                hi[a] = (trial + i + a) % 5 == 0 ? lo[a] : 0.5f * float(std::max(x, y));
            }
            boxes.push_back(Box(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]));
            node += boxes.back();
        }
        if (trial % 3 == 0)
            node += Point(-1.0f, -1.0f, -1.0f);

        const bool solid = node.min.x != node.max.x && node.min.y != node.max.y &&
                           node.min.z != node.max.z;
        float bestCost = 20.0f * float(count);
        Vorel::KDTreeSplitChoice expected;
        for (int a = 0; a < 3; ++a) {
            if (node.min[a] == node.max[a])
                continue;
            std::set<float> positions;
            for (const BoundingBox& box : boxes) {
                positions.insert(box.min[a]);
                positions.insert(box.max[a]);
            }
            for (const float p : positions) {
                const bool inside = node.min[a] < p && p < node.max[a];
                if (!inside && !(solid && (p == node.min[a] || p == node.max[a])))
                    continue;
                std::uint64_t below = 0, planar = 0, above = count;
                for (const BoundingBox& box : boxes) {
                    const bool flat = box.min[a] == box.max[a];
                    below += box.min[a] < p;
                    planar += flat && box.min[a] == p;
                    above -= flat ? box.min[a] <= p : box.max[a] <= p;
                }
                const std::pair<float, bool> split =
                    Vorel::KDTreeSplitter::EvaluateSplitCost(p, a, below, planar, above, node);
                if (split.first < bestCost) {
                    bestCost = split.first;
                    expected.axis = static_cast<std::uint8_t>(a);
                    expected.position = p;
                    expected.planarToLeft = !split.second;
                }
            }
        }
        const Vorel::KDTreeSplitChoice chosen = Vorel::ExhaustiveSweepSplitter()(boxes, node);
        EXPECT_EQ(chosen.axis, expected.axis);
        if (expected.axis < 3) {
            EXPECT_EQ(chosen.position, expected.position);
            EXPECT_EQ(chosen.planarToLeft, expected.planarToLeft);
        }
    }
}

TEST(SingleAxisMedianSplitter, CutsTheLongestAxisNearItsMiddle) {
    const Vorel::SingleAxisMedianSplitter median;
    const std::vector<BoundingBox> boxes = {Box(1, 0, 0, 2, 1, 1), Box(3, 0, 0, 4, 1, 1),
                                            Box(6, 0, 0, 7, 1, 1)};
    // Coordinates inside (0, 10) on x: 1 2 3 4 below 5, 6 7 above: the largest below wins.
    Vorel::KDTreeSplitChoice c = median(boxes, Box(0, 0, 0, 10, 1, 1));
    EXPECT_EQ(c.axis, 0);
    EXPECT_EQ(c.position, 4.0f);
    // No coordinate strictly inside the node on any axis: a leaf.
    c = median({Box(0, 0, 0, 10, 1, 1)}, Box(0, 0, 0, 10, 1, 1));
    EXPECT_EQ(c.axis, 3);
}

TEST(BucketSplitter, CutsAtABucketPlane) {
    const Vorel::BucketSplitter buckets;
    std::vector<BoundingBox> boxes(5, Box(0, 0, 0, 1, 1, 1));
    boxes.resize(10, Box(31, 0, 0, 32, 1, 1));
    const Vorel::KDTreeSplitChoice c = buckets(boxes, Box(0, 0, 0, 32, 1, 1));
    EXPECT_EQ(c.axis, 0);
    EXPECT_TRUE(c.position == 2.0f || c.position == 31.0f) << c.position;
    EXPECT_TRUE(c.planarToLeft);
}

} // namespace
} // namespace KorvaneTest
