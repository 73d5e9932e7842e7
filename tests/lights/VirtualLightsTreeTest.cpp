/*
 * Builds trees of virtual lights over hand-placed photons and compares what the nodes store with
 * values recomputed from the photons beneath them. A typical test fills a SyntheticPhotons store,
 * passes it to Build, then walks the nodes, using LeavesOf and FirstLeafPhoton as the independent
 * reference. Nodes point at the photons, so the store is declared before the tree and outlives it.
 * The random seeds and the banding and abort flags are global: the fixture seeds before each test
 * and clears the flags after it. The remaining tests cover the parts the tree relies on: the
 * rotated box bounds, the choice of a first child and the weighted set of representatives.
 */
#include "lights/VirtualLightsTree.h"

#include "SyntheticPhotons.h"
#include "core/Globals.h"
#include "core/Parallel.h"
#include "core/Team.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/ThreadRandomGen.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <random>
#include <set>
#include <vector>

using namespace Vorel;
using KorvaneTest::SyntheticPhotons;

namespace {

// The photons of a cluster, gathered by walking down.
void LeavesOf(const VirtualLightsTreeNode& node, std::vector<const Photon*>& out) {
    // The photons are appended and out is not cleared, so callers pass an empty vector for each
    // node.
    if (node.IsLeaf()) {
        out.push_back(node.light.photon);
        return;
    }
    LeavesOf(*node.first, out);
    LeavesOf(*node.second, out);
}

// A merged node takes its photon and its alpha from its first child, so following first children
// down to a leaf finds where both came from.
const Photon* FirstLeafPhoton(const VirtualLightsTreeNode& node) {
    const VirtualLightsTreeNode* at = &node;
    while (!at->IsLeaf())
        at = at->first;
    return at->light.photon;
}

// Three independent Gaussian values give a direction that is uniform over the sphere, which
// uniform coordinates in a cube would not.
Normal RandomNormal(std::mt19937& random) {
    std::normal_distribution<float> gauss;
    return Normal(gauss(random), gauss(random), gauss(random));
}

// Photons on three planes (floor, ceiling, a wall) with their planes' normals, plus a group
// with random normals, so that clusters get cones from a single direction up to full.
void AddScatteredPhotons(SyntheticPhotons& photons, int count, std::mt19937& random) {
    // The wall and the random group use 1.5 + u / 2 for z, which stays between 0.5 and 2.5,
    // between the floor at 0 and the ceiling at 3. Brightness starts at 0.1, so no photon here is
    // black.
    std::uniform_real_distribution<float> u(-2.0f, 2.0f), bright(0.1f, 1.0f);
    for (int i = 0; i < count; ++i) {
        const Colour c(bright(random), bright(random), bright(random), 1);
        // The kinds alternate with the index, so the groups are of equal size to within one
        // photon, and photon 0 is on the floor and faces up.
        switch (i % 4) {
        case 0: photons.Add(Point(u(random), u(random), 0), Normal(0, 0, 1), c); break;
        case 1: photons.Add(Point(u(random), u(random), 3), Normal(0, 0, -1), c); break;
        case 2: photons.Add(Point(-2, u(random), 1.5f + u(random) / 2), Normal(1, 0, 0), c); break;
        default:
            photons.Add(Point(u(random), u(random), 1.5f + u(random) / 2), RandomNormal(random), c);
        }
    }
}

class VirtualLightsTreeTest : public ::testing::Test {
protected:
    VirtualLightsTreeTest() {
        // Which child comes first and which representatives are kept are random draws. Fixed seeds
        // make them repeat from run to run.
        GlobalResetRandomSeeds(20261214u);
        GetThreadRandomGen().seed(20261214u);
    }
    ~VirtualLightsTreeTest() override {
        // The tests share one process, so a flag left set here would change how later trees are
        // built.
        Globals::giBanding = false;
        Globals::isAborted = false;
    }

    // The tree must have its photons before it builds. The trees in these tests all pass through
    // here with the same argument, so they differ only by photons, seeds, flags and team.
    void Build(VirtualLightsTree& tree, SyntheticPhotons& photons) {
        tree.SetPhotons(photons.store);
        tree.BuildHierarchy(8.0f);
    }
};

// Red, green and blue are summed, 0.1 + 0.4 = 0.5 for red, but alpha is not: the root has 0.5 or
// 0.25, whichever its first child holds, and not 0.75. Either photon may be drawn as the first
// child, so the test compares with root->first instead of a fixed photon.
TEST_F(VirtualLightsTreeTest, TwoPhotonsMergeIntoARootThatSumsThem) {
    SyntheticPhotons photons;
    photons.Add(Point(0, 0, 0), Normal(0, 0, 1), Colour(0.1f, 0.2f, 0.3f, 0.5f));
    // This normal has length 2, yet the cone over both must still close to a half angle of 0.
    photons.Add(Point(1, 0, 0), Normal(0, 0, 2), Colour(0.4f, 0.5f, 0.6f, 0.25f));
    VirtualLightsTree tree;
    Build(tree, photons);
    const VirtualLightsTreeNode* root = tree.GetRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_FALSE(root->IsLeaf());
    EXPECT_EQ(root->photonCount, 2u);
    EXPECT_EQ(tree.GetNodes().size(), 3u);
    EXPECT_FLOAT_EQ(root->light.colour.r, 0.5f);
    EXPECT_FLOAT_EQ(root->light.colour.g, 0.7f);
    EXPECT_FLOAT_EQ(root->light.colour.b, 0.9f);
    EXPECT_EQ(root->light.colour.a, root->first->light.colour.a);
    EXPECT_EQ(root->light.photon, root->first->light.photon) << "the first child's photon";
    // A merged node has a parent, so the flag is set on both children and stays clear on the root.
    EXPECT_TRUE(root->first->merged && root->second->merged);
    EXPECT_FALSE(root->merged);
    EXPECT_FLOAT_EQ(root->cone.halfAngle, 0.0f) << "both normals point up";
    EXPECT_FLOAT_EQ(root->box.max.x - root->box.min.x, 1.0f);
}

// An empty store gives a null root, which callers have to test for. A single photon gives a leaf
// as root, whose one representative is the node's own light.
TEST_F(VirtualLightsTreeTest, EmptyAndSinglePhotonStores) {
    SyntheticPhotons none;
    VirtualLightsTree empty;
    Build(empty, none);
    EXPECT_EQ(empty.GetRoot(), nullptr);
    EXPECT_EQ(empty.GetLeafCount(), 0u);

    SyntheticPhotons one;
    one.Add(Point(1, 2, 3), Normal(0, 0, 1), Colour(1, 1, 1, 1));
    VirtualLightsTree single;
    Build(single, one);
    ASSERT_NE(single.GetRoot(), nullptr) << "a lone photon is its own root";
    EXPECT_TRUE(single.GetRoot()->IsLeaf());
    ASSERT_EQ(single.GetRoot()->representatives.size(), 1u);
    EXPECT_EQ(&single.GetRoot()->GetRepresentativeLight(), &single.GetRoot()->light);
}

// Every merged node sums its children, bounds their boxes and cones, and draws its
// representatives only among its own leaves, at most 16, with weights that rise to 1.
TEST_F(VirtualLightsTreeTest, EveryClusterSumsBoundsAndRepresentsItsLeaves) {
    std::mt19937 random(7);
    SyntheticPhotons photons;
    constexpr int Count = 600;
    AddScatteredPhotons(photons, Count, random);
    VirtualLightsTree tree;
    Build(tree, photons);
    ASSERT_NE(tree.GetRoot(), nullptr);
    EXPECT_EQ(tree.GetRoot()->photonCount, std::uint32_t(Count));
    // Each merge joins two nodes into one, so 600 leaves need 599 merges and give 1199 nodes. The
    // root is made last and ends the array.
    EXPECT_EQ(tree.GetNodes().size(), std::size_t(2 * Count - 1));
    EXPECT_EQ(&tree.GetNodes().back(), tree.GetRoot());
    for (const VirtualLightsTreeNode& node : tree.GetNodes()) {
        const auto& entries = node.representatives.entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_LE(entries.size(), 16u);
        // A draw between 0 and 1 finds an entry only if the running sum ends at 1 and does not
        // fall on the way.
        EXPECT_FLOAT_EQ(entries.back().cumulative, 1.0f);
        for (std::size_t i = 1; i < entries.size(); ++i)
            EXPECT_GE(entries[i].cumulative, entries[i - 1].cumulative);
        if (node.IsLeaf())
            continue;
        // The tolerance grows with the photon count, because rounding errors add up over the sums
        // below.
        EXPECT_NEAR(node.light.colour.r, node.first->light.colour.r + node.second->light.colour.r,
                    1e-4f * node.photonCount);
        EXPECT_EQ(node.photonCount, node.first->photonCount + node.second->photonCount);
        EXPECT_EQ(node.light.photon, FirstLeafPhoton(node));
        std::vector<const Photon*> leaves;
        LeavesOf(node, leaves);
        const std::set<const Photon*> own(leaves.begin(), leaves.end());
        for (const Photon* photon : leaves) {
            EXPECT_GE(photon->position.x, node.box.min.x);
            EXPECT_LE(photon->position.x, node.box.max.x);
            EXPECT_GE(photon->position.z, node.box.min.z);
            EXPECT_LE(photon->position.z, node.box.max.z);
            EXPECT_TRUE(node.cone.hasInside(AsVector(photon->normal), 1e-4f));
        }
        for (const auto& entry : entries)
            EXPECT_EQ(own.count(entry.object->photon), 1u) << "a representative from elsewhere";
        const std::size_t children =
            node.first->representatives.size() + node.second->representatives.size();
        // A node cannot have more representatives than its children offer: a parent of two leaves
        // has at most 2, well below the limit of 16.
        EXPECT_LE(entries.size(), std::min<std::size_t>(16, children));
    }
}

// The tree is built on the worker team; its shape, its first children and its representatives
// depend on the photons and the seed alone. Enough photons for many rounds and many jobs a round
// on the team, and for the last rounds, which run on the calling thread.
TEST_F(VirtualLightsTreeTest, AnyTeamBuildsTheSameTreeForASeed) {
    std::mt19937 random(5);
    SyntheticPhotons photons;
    AddScatteredPhotons(photons, 20000, random);
    // Addresses say nothing about the shape of a tree, so photons are described by their position
    // in the store, which is the same for every build here.
    std::unordered_map<const Photon*, std::uint64_t> photonIndex;
    for (const Photon* photon : photons.store.GetPhotons())
        photonIndex.emplace(photon, photonIndex.size());
    // Flattens a tree into a list of integers that can be compared whole. The seeds are reset
    // first; otherwise a second build would carry on the random sequence of the one before. The
    // team is declared before the scope that installs it, so it is destroyed after that scope has
    // ended.
    const auto describe = [&](unsigned long workers, std::uint32_t seed) {
        GlobalResetRandomSeeds(seed);
        Team team(workers);
        const ScopedLoopTeam scope(team);
        VirtualLightsTree tree;
        Build(tree, photons);
        std::vector<std::uint64_t> out;
        const TeamArray<VirtualLightsTreeNode>& nodes = tree.GetNodes();
        // Two trees have their node arrays at different addresses, so links become offsets into
        // the array. A leaf's null children become the largest 64-bit value, which no real offset
        // reaches.
        const auto index = [&](const VirtualLightsTreeNode* node) {
            return node ? std::uint64_t(node - nodes.data()) : ~std::uint64_t(0);
        };
        for (const VirtualLightsTreeNode& node : nodes) {
            out.push_back(index(node.first));
            out.push_back(index(node.second));
            for (const auto& entry : node.representatives.entries()) {
                out.push_back(photonIndex.at(entry.object->photon));
                std::uint32_t bits;
                // The bits are compared, not the value within a tolerance: even a sum taken in
                // another order, with another rounding, counts as a different tree.
                std::memcpy(&bits, &entry.cumulative, sizeof(bits));
                out.push_back(bits);
            }
        }
        out.push_back(index(tree.GetRoot()));
        return out;
    };
    const std::vector<std::uint64_t> one = describe(1, 20261217u);
    for (const unsigned long workers : {2ul, 8ul}) {
        SCOPED_TRACE(workers);
        // On a machine with fewer threads the team is cut to what there is, so both counts may
        // then test the same size.
        EXPECT_EQ(describe(std::min(workers, GetMaxThreads()), 20261217u), one);
    }
    EXPECT_NE(describe(1, 20261218u), one) << "another seed draws other first children";
}

// The radiance bound holds the exact sum over the cluster's virtual lights (cosine at the photon
// over distance squared, the receiver's cosine taken as 1) and every representative's estimate.
TEST_F(VirtualLightsTreeTest, UpperBoundRadianceHoldsTheClusterAndItsRepresentatives) {
    std::mt19937 random(11);
    SyntheticPhotons photons;
    AddScatteredPhotons(photons, 240, random);
    VirtualLightsTree tree;
    Build(tree, photons);
    ASSERT_NE(tree.GetRoot(), nullptr);
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    std::vector<Point> points;
    // The points range over -4 to 4 in x and y while the photons stay within -2 to 2, so there are
    // points both inside and outside the boxes.
    for (int i = 0; i < 150; ++i)
        points.emplace_back(u(random), u(random), u(random) / 2 + 1.5f);
    // On an axis of a box and right over a photon: vector ranges that span 0.
    points.emplace_back(0, 0, 10);
    // Photon 0 lies on the floor and faces up, so this point sees it head-on from 0.5 away, where
    // its term is its intensity / 0.25.
    points.emplace_back(photons.store.GetPhotons()[0]->position + Vector(0, 0, 0.5f));
    int finiteBounds = 0, fullCones = 0;
    for (const VirtualLightsTreeNode& node : tree.GetNodes()) {
        std::vector<const Photon*> leaves;
        LeavesOf(node, leaves);
        fullCones += node.cone.IsFull();
        for (const Point& p : points) {
            // A negative bound says no photon faces p: nothing.
            const float bound = std::max(node.GetUpperBoundRadiance(p), 0.0f);
            double exact = 0;
            // Photons that face away from p add nothing. Letting their negative cosines in would
            // lower the sum and hide a bound that is too small.
            for (const Photon* photon : leaves) {
                const Vector d = p - photon->position;
                const double s = Dot(d, d);
                const double cosine = Dot(photon->normal, d) / std::sqrt(s);
                if (cosine > 0)
                    exact += Intensity(photon->colour) * cosine / s;
            }
            // The relative part covers rounding in large sums. The absolute part covers sums at or
            // near 0, where a relative tolerance vanishes.
            const double slack = 1e-4 * exact + 1e-6;
            EXPECT_GE(double(bound), exact - slack) << "cluster of " << node.photonCount;
            // Any representative may stand for the whole cluster, so the estimate gives it the
            // cluster's full intensity. It can exceed the exact sum, for example when the drawn
            // photon is the one nearest to p, and the bound has to hold then too.
            for (const auto& entry : node.representatives.entries()) {
                const Vector d = p - entry.object->photon->position;
                const double s = Dot(d, d);
                const double cosine = Dot(entry.object->photon->normal, d) / std::sqrt(s);
                const double estimate = node.GetIntensity() * std::max(cosine, 0.0) / s;
                EXPECT_GE(double(bound), estimate - 1e-4 * estimate - 1e-6);
            }
            // A point inside a box gets FLT_MAX, which passes the checks above whatever the sum
            // is. Counting the finite bounds proves that the test compared real numbers.
            finiteBounds += bound < FLT_MAX;
        }
    }
    EXPECT_GT(fullCones, 0) << "the upper clusters hold every direction";
    EXPECT_GT(finiteBounds, 1000);
}

TEST_F(VirtualLightsTreeTest, CosineBoundEdgeCases) {
    SyntheticPhotons photons;
    photons.Add(Point(0, 0, 0), Normal(0, 0, 1), Colour(1, 1, 1, 1));
    photons.Add(Point(1, 0, 0), Normal(0, 0, 1), Colour(1, 1, 1, 1));
    photons.Add(Point(5, 5, 5), Normal(0, 0, -1), Colour(1, 1, 1, 1));
    VirtualLightsTree tree;
    Build(tree, photons);
    // The leaves come first in the node array, in the order in which the photons were added, so 0
    // and 2 are the first upward photon and the downward one.
    const auto& nodes = tree.GetNodes();
    const VirtualLightsTreeNode& up = nodes[0];
    const VirtualLightsTreeNode& down = nodes[2];
    struct Case {
        const char* name;
        const VirtualLightsTreeNode* node;
        Point p;
        float expected;
    };
    // A leaf's box is a single point and its cone a single direction, so the bound is the exact
    // cosine. From (5, 5, 5) to (5, 8, 2) the offset is (0, 3, -3), and against the normal (0, 0,
    // -1) that gives 3 / sqrt(18) = 0.7071.
    const Case cases[] = {
        {"straight above an upward photon", &up, Point(0, 0, 2), 1.0f},
        {"45 degrees off an upward photon", &up, Point(2, 0, 2), 0.70710677f},
        {"level with an upward photon", &up, Point(2, 0, 0), 0.0f},
        {"straight below a downward photon", &down, Point(5, 5, 1), 1.0f},
        {"45 degrees off a downward photon", &down, Point(5, 8, 2), 0.70710677f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.node->GetUpperBoundCosine(c.p), c.expected, 1e-5f) << c.name;

    // A copy of the leaf with just the cone replaced. The point lies straight behind the photon,
    // so the answer of 1 can come only from the full cone.
    VirtualLightsTreeNode full = up;
    full.cone = LightCone::fullCone;
    EXPECT_EQ(full.GetUpperBoundCosine(Point(0, 0, -3)), 1.0f) << "a full cone bounds nothing";
    const VirtualLightsTreeNode& root = *tree.GetRoot();
    // The root's box runs from 0 to 5 on each axis. Inside it the distance to a photon could be 0,
    // so no finite bound exists.
    EXPECT_EQ(root.GetUpperBoundRadiance(Point(2.5f, 2.5f, 2.5f)), FLT_MAX) << "inside the box";
}

TEST_F(VirtualLightsTreeTest, BandingGivesEveryNodeOnlyItsOwnLight) {
    std::mt19937 random(3);
    SyntheticPhotons photons;
    AddScatteredPhotons(photons, 64, random);
    // Must be set before the build, which is when the representatives are chosen.
    Globals::giBanding = true;
    VirtualLightsTree tree;
    Build(tree, photons);
    ASSERT_NE(tree.GetRoot(), nullptr);
    for (const VirtualLightsTreeNode& node : tree.GetNodes()) {
        ASSERT_EQ(node.representatives.size(), 1u);
        // This is the node's own light by address, also on merged nodes, so no random choice among
        // the leaves is left.
        EXPECT_EQ(node.representatives.entries()[0].object, &node.light);
        EXPECT_EQ(node.representatives.entries()[0].cumulative, 1.0f);
    }
}

// After the photons are recoloured, every node is the sum of its leaves again, with the alpha of
// the leaf reached through first children.
TEST_F(VirtualLightsTreeTest, UpdateColoursSumsTheLeavesAgain) {
    std::mt19937 random(5);
    SyntheticPhotons photons;
    AddScatteredPhotons(photons, 200, random);
    VirtualLightsTree tree;
    Build(tree, photons);
    // Blue becomes z + 5, at least 5, and red and green stay positive too, so the relative
    // tolerances below do not shrink to 0. Alpha depends on the side of x, which shows whether a
    // node took it from the right leaf.
    for (Photon* photon : photons.store.GetPhotons())
        photon->colour = Colour(photon->colour.r * 2, 0.5f, photon->position.z + 5,
                                photon->position.x > 0 ? 1.0f : 0.5f);
    // Nodes hold sums made at build time, so recoloured photons do not show in them until this
    // call.
    tree.UpdateColours();
    for (const VirtualLightsTreeNode& node : tree.GetNodes()) {
        std::vector<const Photon*> leaves;
        LeavesOf(node, leaves);
        double r = 0, g = 0, b = 0;
        for (const Photon* photon : leaves) {
            r += photon->colour.r;
            g += photon->colour.g;
            b += photon->colour.b;
        }
        EXPECT_NEAR(node.light.colour.r, r, 1e-4 * r);
        EXPECT_NEAR(node.light.colour.g, g, 1e-4 * g);
        EXPECT_NEAR(node.light.colour.b, b, 1e-4 * b);
        EXPECT_EQ(node.light.colour.a, FirstLeafPhoton(node)->colour.a);
    }
}

// The bound rotates a box's eight corners four at a time; the scalar loop is the reference. The
// two must agree (a zero may differ in sign: EXPECT_EQ takes -0 == 0), on hand-picked cones and
// boxes and on random ones.
TEST(RotatedCornerBounds, FourAtATimeEqualsTheScalarReference) {
    struct Case {
        const char* name;
        Vector axis;
        float halfAngle;
        Vector low, high;
    };
    // Used twice in an axis, this gives a vector of length 1, since 0.5 + 0.5 = 1.
    const float s = std::sqrt(0.5f);
    // The picked cases strain the arithmetic: a box with no extent, coordinates of 1e6 beside
    // small ones, and values of 1e-25 and 1e-30 whose squares underflow to 0 in single precision.
    const std::vector<Case> table = {
        {"straight down", Vector(0, 0, -1), 0.1f, Vector(-1, -2, -3), Vector(1, 2, 3)},
        {"sideways", Vector(1, 0, 0), 0.5f, Vector(0.5f, -1, 2), Vector(4, 1, 2)},
        {"diagonal, flat box", Vector(s, 0, s), 0.0f, Vector(1, 1, 1), Vector(1, 1, 1)},
        {"nearly up", Vector(1e-4f, 0, 1), 0.2f, Vector(-1e6f, 3, -7), Vector(1e6f, 4, 9)},
        {"barely tilted", Vector(1e-25f, 1e-25f, 1), 0.0f, Vector(-1, -1, 0), Vector(2, 3, 1)},
        {"tiny box", Vector(0, s, -s), 1.0f, Vector(-1e-30f, 0, 0), Vector(1e-30f, 0, 0)},
    };
    std::vector<Case> cases = table;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f), angle(0.0f, 3.0f);
    for (int i = 0; i < 2000; ++i) {
        const Normal n = RandomNormal(random);
        const Vector a(coordinate(random), coordinate(random), coordinate(random));
        const Vector b(coordinate(random), coordinate(random), coordinate(random));
        // Min and Max sort the two random points axis by axis, so that low does not exceed high on
        // any axis.
        cases.push_back({"random", Normalize(AsVector(n)), angle(random), Min(a, b), Max(a, b)});
    }
    for (const Case& c : cases) {
        const ConeRotation rotation = ConeRotation::Of(LightCone(c.axis, c.halfAngle));
        // Only this kind has a rotation to apply to the corners, so cones of the other kinds are
        // passed over.
        if (rotation.kind != ConeRotation::Kind::Rotate)
            continue;
        Vector lo, hi, loReference, hiReference;
        RotatedCornerBounds(c.low, c.high, rotation, lo, hi);
        RotatedCornerBoundsScalar(c.low, c.high, rotation, loReference, hiReference);
        EXPECT_EQ(lo, loReference) << c.name;
        EXPECT_EQ(hi, hiReference) << c.name;
    }
}

// Cuts read the tree through its packed copy: it must say what the nodes say, for every node,
// with and without banding, and again after the photons are recoloured.
TEST_F(VirtualLightsTreeTest, ThePackedCopyForCutsAgreesWithTheNodes) {
    struct Case {
        const char* name;
        bool banding;
        bool recoloured;
    };
    const Case cases[] = {{"as built", false, false},
                          {"recoloured", false, true},
                          {"banding", true, false},
                          {"banding, recoloured", true, true}};
    // The first three points lie in the space the photons fill, and the last lies outside every
    // box.
    const Point points[] = {Point(0.3f, -0.2f, 1.0f), Point(0, 0, 0), Point(-1.9f, 0.5f, 2.9f),
                            Point(5, 5, 5)};
    // The draws include both ends and values beyond them: -0.5 and 1.5 must pick the same light
    // from the copy as from the node.
    const float draws[] = {-0.5f, 0.0f, 0.2f, 0.5f, 0.75f, 0.999f, 1.0f, 1.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded anew for each case, so the four cases start from the same photons.
        std::mt19937 random(11);
        SyntheticPhotons photons;
        AddScatteredPhotons(photons, 150, random);
        Globals::giBanding = c.banding;
        VirtualLightsTree tree;
        Build(tree, photons);
        if (c.recoloured) {
            for (Photon* photon : photons.store.GetPhotons())
                photon->colour = Colour(photon->colour.g * 3, 0.25f, photon->position.y + 3, 1);
            tree.UpdateColours();
        }
        const TeamArray<VirtualLightsTreeNode>& nodes = tree.GetNodes();
        ASSERT_EQ(tree.GetCutNodes().size(), nodes.size());
        // The copy has the same order as the nodes, so one index serves both. Children are stored
        // as indices too, with NoNode for a leaf's missing ones.
        for (std::uint32_t i = 0; i < nodes.size(); ++i) {
            const VirtualLightsTreeNode& node = nodes[i];
            const VirtualLightsTree::CutNode& cut = tree.GetCutNodes()[i];
            ASSERT_EQ(tree.GetIndex(node), i);
            EXPECT_EQ(cut.first, node.IsLeaf() ? VirtualLightsTree::NoNode
                                               : tree.GetIndex(*node.first));
            EXPECT_EQ(cut.second, node.IsLeaf() ? VirtualLightsTree::NoNode
                                                : tree.GetIndex(*node.second));
            EXPECT_EQ(cut.intensity, node.GetIntensity()) << "node " << i;
            // Equality is exact on purpose: a cut must decide by the same numbers the nodes would
            // give, not by close ones.
            for (const Point& p : points)
                EXPECT_EQ(UpperBoundRadiance(cut.box, cut.rotation, cut.halfAngle, cut.intensity,
                                             p),
                          node.GetUpperBoundRadiance(p))
                    << "node " << i;
            // A representative holds two indices: light is the node whose light it is, and leaf is
            // the entry with that light's photon position and normal. For a node's own light the
            // first is the node itself.
            const VirtualLightsTree::CutRepresentative own = tree.OwnLight(i);
            EXPECT_EQ(&nodes[own.light].light, &node.light);
            EXPECT_EQ(tree.GetCutLeaf(own.leaf).position, node.light.photon->position);
            ASSERT_EQ(tree.HasRepresentatives(i), !node.representatives.empty());
            for (float u : draws) {
                float probability = 0;
                const GILight* expected = node.representatives.GetObjectAndRange(u, probability);
                const VirtualLightsTree::CutRepresentative& drawn = tree.DrawRepresentative(i, u);
                EXPECT_EQ(&nodes[drawn.light].light, expected) << "node " << i << " u " << u;
                const VirtualLightsTree::CutLeaf& leaf = tree.GetCutLeaf(drawn.leaf);
                EXPECT_EQ(leaf.position, expected->photon->position);
                EXPECT_EQ(leaf.normal, expected->photon->normal);
            }
        }
    }
}

// Black photons: no weight may become NaN, and every draw still finds a light of the cluster.
TEST_F(VirtualLightsTreeTest, BlackPhotonsStillGiveRepresentatives) {
    SyntheticPhotons photons;
    for (int i = 0; i < 40; ++i)
        photons.Add(Point(float(i % 7), float(i / 7), 0), Normal(0, 0, 1), Colour(0, 0, 0, 1));
    VirtualLightsTree tree;
    Build(tree, photons);
    ASSERT_NE(tree.GetRoot(), nullptr);
    EXPECT_EQ(tree.GetRoot()->photonCount, 40u);
    for (const VirtualLightsTreeNode& node : tree.GetNodes()) {
        for (const auto& entry : node.representatives.entries())
            EXPECT_FALSE(std::isnan(entry.cumulative));
        std::vector<const Photon*> leaves;
        LeavesOf(node, leaves);
        const Photon* drawn = node.GetRepresentativeLight().photon;
        EXPECT_NE(std::find(leaves.begin(), leaves.end(), drawn), leaves.end());
    }
}

// A build that starts with the abort flag set must leave the tree as it was: the old root stays at
// the same address, and a tree that was not built before still has no root.
TEST_F(VirtualLightsTreeTest, AnAbortKeepsThePreviousTree) {
    std::mt19937 random(9);
    SyntheticPhotons photons;
    AddScatteredPhotons(photons, 50, random);
    VirtualLightsTree tree;
    Build(tree, photons);
    const VirtualLightsTreeNode* root = tree.GetRoot();
    ASSERT_NE(root, nullptr);
    Globals::isAborted = true;
    Build(tree, photons);
    EXPECT_EQ(tree.GetRoot(), root);
    VirtualLightsTree fresh;
    Build(fresh, photons);
    EXPECT_EQ(fresh.GetRoot(), nullptr);
}

// Records the probability it is asked to decide with and always answers true, so a test can check
// the odds themselves instead of counting outcomes. asked starts at -1, which is no probability,
// so a call that was not made shows up.
class RecordingGenerator final : public RandomNumberGenerator {
public:
    double getScalar() override { return 0.5; }
    double getScalar(const double& max) override { return 0.5 * max; }
    std::uint32_t getInteger() override { return 0; }
    std::uint32_t getInteger(const std::uint32_t&) override { return 0; }
    bool getBool() override { return true; }
    bool getBool(const double& p) override {
        asked = p;
        return true;
    }
    double getScalarNormal(const double& mean, const double&) override { return mean; }
    void seed(std::uint32_t) override {}
    void seed() override {}
    double asked = -1;
};

// The first node is put first with its share of the joint intensity: red 3 against red 1 gives 3 /
// (3 + 1) = 0.75. Two black nodes have no share to compute and get even odds of 0.5. The generator
// answers true even at 0, so the order of the results is the same in the three cases.
TEST_F(VirtualLightsTreeTest, ChooseRandomNodesWeighsByIntensity) {
    SyntheticPhotons photons;
    const Photon& a = photons.Add(Point(0, 0, 0), Normal(0, 0, 1), Colour(0, 0, 0, 1));
    const Photon& b = photons.Add(Point(1, 0, 0), Normal(0, 0, 1), Colour(0, 0, 0, 1));
    VirtualLightsTreeNode na(a), nb(b);
    struct Case {
        Colour ca, cb;
        double p;
    };
    const Case cases[] = {{Colour(0, 0, 0, 1), Colour(0, 0, 0, 1), 0.5},
                          {Colour(3, 0, 0, 1), Colour(1, 0, 0, 1), 0.75},
                          {Colour(0, 0, 0, 1), Colour(1, 1, 1, 1), 0.0}};
    for (const Case& c : cases) {
        na.light.colour = c.ca;
        nb.light.colour = c.cb;
        RecordingGenerator generator;
        VirtualLightsTreeNode *first = nullptr, *second = nullptr;
        VirtualLightsTree::ChooseRandomNodes(na, nb, first, second, generator);
        EXPECT_NEAR(generator.asked, c.p, 1e-6);
        EXPECT_EQ(first, &na);
        EXPECT_EQ(second, &nb);
    }
}

// The weights 1, 3, 0 and 4 total 8 and give running sums of 0.125, 0.5, 0.5 and 1. A draw takes
// the first entry whose sum reaches it: 0.13 takes object 1, with a range of 3 / 8 = 0.375. A draw
// of exactly 0.5 also stops there, so object 2, of weight 0, is not reached. Draws above 1 take
// the last entry.
TEST(WeightedDistributionSet, LookupsAndSelection) {
    int objects[5] = {0, 1, 2, 3, 4};
    WeightedDistributionSet<int> set;
    set.Add(&objects[0], 1);
    set.Add(&objects[1], 3);
    set.Add(&objects[2], 0);
    set.Add(&objects[3], 4);
    set.NormaliseOrEven();
    struct Case {
        float u;
        int object;
        float range;
    };
    const Case cases[] = {{0.0f, 0, 0.125f}, {0.125f, 0, 0.125f}, {0.13f, 1, 0.375f},
                          {0.5f, 1, 0.375f}, {0.51f, 3, 0.5f},    {1.0f, 3, 0.5f},
                          {1.5f, 3, 0.5f}};
    for (const Case& c : cases) {
        float range = -1;
        const int* found = set.GetObjectAndRange(c.u, range);
        ASSERT_NE(found, nullptr) << c.u;
        EXPECT_EQ(*found, c.object) << c.u;
        EXPECT_FLOAT_EQ(range, c.range) << c.u;
    }

    WeightedDistributionSet<int> zero;
    zero.Add(&objects[0], 0);
    zero.Add(&objects[1], 0);
    zero.NormaliseOrEven();
    EXPECT_FLOAT_EQ(zero.entries()[0].cumulative, 0.5f) << "total 0: equal weights";

    std::vector<int> many(20);
    WeightedDistributionSet<int> big, small;
    for (int& m : many)
        big.Add(&m, 1);
    small.Add(&objects[0], 1);
    small.Add(&objects[1], 1);
    small.Add(&objects[2], 1);
    big.NormaliseOrEven();
    small.NormaliseOrEven();
    RandomGeneratorMersenne generator(1);
    // Small unions are kept whole, with the shares given.
    const auto whole = WeightedDistributionSet<int>::SelectFrom(small, small, 16, generator, 0.25f);
    ASSERT_EQ(whole.size(), 6u);
    EXPECT_NEAR(whole.entries()[2].cumulative, 0.25f, 1e-6f);
    // Larger ones are drawn: at most 16 distinct objects, each weighing, in expectation over the
    // draws, what it weighs in the union (big: 0.8 / 20 each, small: 0.2 / 3 each). Four
    // standard errors of a mean over 4000 selections.
    std::vector<double> mean(23, 0.0);
    constexpr int Selections = 4000;
    for (int k = 0; k < Selections; ++k) {
        const auto chosen = WeightedDistributionSet<int>::SelectFrom(big, small, 16, generator, 0.8f);
        ASSERT_LE(chosen.size(), 16u);
        std::set<const int*> distinct;
        float previous = 0.0f;
        for (const auto& entry : chosen.entries()) {
            distinct.insert(entry.object);
            // The objects come from two separate arrays, so the address tells which set an entry
            // is from: 0 to 19 for big and 20 to 22 for small.
            const std::ptrdiff_t index = entry.object >= many.data() &&
                                                 entry.object < many.data() + many.size()
                                             ? entry.object - many.data()
                                             : 20 + (entry.object - objects);
            // Entries store running sums, so an entry's own weight is the difference from the one
            // before it.
            mean[std::size_t(index)] += double(entry.cumulative - previous) / Selections;
            previous = entry.cumulative;
        }
        ASSERT_EQ(distinct.size(), chosen.size());
        ASSERT_FLOAT_EQ(chosen.entries().back().cumulative, 1.0f);
    }
    for (std::size_t i = 0; i < mean.size(); ++i) {
        const double expected = i < 20 ? 0.8 / 20 : 0.2 / 3;
        // This is the spread of a share counted over 16 * 4000 independent draws. For an object of
        // big, sqrt(0.04 * 0.96 / 64000) is about 0.00077, which allows a deviation of about
        // 0.0031 from 0.04.
        const double error = std::sqrt(expected * (1 - expected) / 16 / Selections);
        EXPECT_NEAR(mean[i], expected, 4 * error) << i;
    }
}

} // namespace
