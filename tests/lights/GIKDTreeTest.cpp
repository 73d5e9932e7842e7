/*
 * Checks a spatial tree's nearest-item search against a plain scan over the same items. Each item
 * carries a position and a normal, and the tree merges the items' boxes and cones into bounds,
 * from which the functor derives a lower limit on the distance to a whole subtree. The randomised
 * tests keep a vector of live items in step with the tree through inserts, deletes and updates,
 * then hand both to one comparison helper. Items are identified by address, so the tests own them
 * outside the tree and keep them while it refers to them. Further tests cover parallel building,
 * depth under sorted input and items at equal positions.
 */
#include "lights/GIKDTree.h"

#include "core/Parallel.h"
#include "core/Team.h"
#include "lights/LightCone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace Vorel;

// A point with a normal, bounded by a box and a cone: the shape of a cached light cut.
struct Bound {
    PointBox box = EmptyBox();
    LightCone cone = LightCone::emptyCone;

    // An inverted box is the neutral start for a union: the smaller of FLT_MAX and x is x, so the
    // first real point sets both corners. Leaving the box at Point() would pull the origin into
    // the bounds.
    static PointBox EmptyBox() {
        PointBox box{Point()};
        box.min = Point(FLT_MAX, FLT_MAX, FLT_MAX);
        box.max = Point(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        return box;
    }
    // The result has to enclose both operands, or LowerBound could exceed the distance to an item
    // inside one of them.
    Bound operator+(const Bound& other) const {
        return Bound{box + other.box, cone.unite(other.cone)};
    }
};

struct Item {
    Point position;
    Vector normal;
    Point GetPosition() const { return position; }
    // One item gives a box of a single point and a cone around a single direction; wider bounds
    // come only from adding these together.
    Bound GetSetData() const { return Bound{PointBox(position), LightCone(normal)}; }
};

struct Query {
    Point position;
    Vector normal;
    const Item* self = nullptr; // excluded, as a cluster never pairs with itself
};

struct Functor {
    // Weight of the normals against position: at 2, perpendicular normals cost 2 units of distance
    // and opposite ones 4.
    float k = 2.0f;
    // Compares addresses, not values, so another item with the same position and normal remains a
    // candidate.
    bool IsCandidate(const Query& q, const Item& item) const { return &item != q.self; }
    float Distance(const Query& q, const Item& item) const {
        return Vorel::Distance(q.position, item.position) + (1 - Dot(q.normal, item.normal)) * k;
    }
    // Must not exceed Distance for any item within the bound, or the search could skip the subtree
    // holding the closest one. The cosine falls as the angle grows from 0 to pi, so the smallest
    // angle between normal and cone gives the smallest penalty.
    float LowerBound(const Query& q, const Bound& bound) const {
        const float delta = LightCone(q.normal).difference(bound.cone);
        return bound.box.GetDistance(q.position) + (1 - std::cos(delta)) * k;
    }
};

using Tree = GIKDTree<Item, Query, Bound, Functor>;

// Three independent normal deviates have no preferred direction, so the normalised vector is
// uniform over the sphere.
Vector RandomUnit(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    const Vector v(normal(rng), normal(rng), normal(rng));
    return Normalize(v);
}

// With a gridStep of 5, a coordinate of 7.6 becomes round(1.52) * 5 = 10. That leaves five values
// per axis, so 125 positions for 400 items, and duplicates are certain. A gridStep of 0 leaves the
// points as drawn. Holding items by unique_ptr keeps their addresses fixed while the vector grows.
std::vector<std::unique_ptr<Item>> RandomItems(std::mt19937& rng, int count, float gridStep) {
    std::uniform_real_distribution<float> coordinate(-10, 10);
    std::vector<std::unique_ptr<Item>> items;
    for (int i = 0; i < count; ++i) {
        Point p(coordinate(rng), coordinate(rng), coordinate(rng));
        if (gridStep > 0) // coarse grid: many equal coordinates and equal positions
            p = Point(std::round(p.x / gridStep) * gridStep, std::round(p.y / gridStep) * gridStep,
                      std::round(p.z / gridStep) * gridStep);
        items.push_back(std::make_unique<Item>(Item{p, RandomUnit(rng)}));
    }
    return items;
}

// The nearest live candidate by brute force, or FLT_MAX.
float BruteForce(const std::vector<const Item*>& live, const Query& q, const Functor& f,
                 float radius) {
    float best = FLT_MAX;
    // The radius is inclusive, and FLT_MAX survives only if no candidate lies within it.
    for (const Item* item : live)
        if (f.IsCandidate(q, *item) && f.Distance(q, *item) <= radius)
            best = std::min(best, f.Distance(q, *item));
    return best;
}

void ExpectSameAsBruteForce(const Tree& tree, const std::vector<const Item*>& live,
                            const Functor& f, const Query& q, float radius, const char* stage) {
    // Goes in as the search radius and comes back as the distance of the item found.
    float best = radius;
    const Item* found = tree.FindClosest(q, best);
    const float expected = BruteForce(live, q, f, radius);
    if (expected == FLT_MAX) {
        EXPECT_EQ(found, nullptr) << stage;
        EXPECT_EQ(best, radius) << stage << ": a search that finds nothing keeps its radius";
        return;
    }
    ASSERT_NE(found, nullptr) << stage;
    // A deleted item may still exist in memory, so a stale result would look valid without this
    // lookup.
    EXPECT_TRUE(std::find(live.begin(), live.end(), found) != live.end()) << stage;
    EXPECT_TRUE(f.IsCandidate(q, *found)) << stage;
    // Exact equality holds because both sides evaluate the same Distance on the same floats.
    // Distances are compared rather than items, since ties may be settled either way.
    EXPECT_EQ(best, expected) << stage;
    EXPECT_EQ(f.Distance(q, *found), expected) << stage;
}

TEST(GIKDTree, BuiltFromAVectorWithDeletionsAndUpdatesFindsWhatBruteForceFinds) {
    struct Case {
        const char* name;
        int count;
        float gridStep;
    };
    const Case cases[] = {{"spread", 400, 0},         {"on a coarse grid", 400, 5},
                          {"one item", 1, 0},         {"two items", 2, 0},
                          {"built on the team", 10000, 0}, {"on the team, on a grid", 10000, 2}};
    const Functor f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases with equal counts share a seed, so the grid case snaps the very points that the
        // spread case uses.
        std::mt19937 rng(7 + c.count);
        std::vector<std::unique_ptr<Item>> items = RandomItems(rng, c.count, c.gridStep);
        std::vector<const Item*> live;
        for (const auto& item : items)
            live.push_back(item.get());
        Tree tree(live, f);
        ASSERT_EQ(tree.Size(), live.size());
        EXPECT_EQ(tree.GetRoot(), 0);

        std::vector<std::unique_ptr<Item>> replacements;
        std::uniform_real_distribution<float> unit(0, 1);
        // Two rounds in three delete and the third updates: 60 rounds take 40 items away, so 400
        // end as 360. Only the cases of one and two items run empty.
        for (int round = 0; round < 60 && !live.empty(); ++round) {
            // The query is an item of the tree (as a cluster is), or a free point.
            for (int q = 0; q < 8; ++q) {
                const Item* self = live[rng() % live.size()];
                // Odd queries start from a live item and exclude it; even ones are free points in
                // -12 to 12, partly outside the items' range of -10 to 10.
                const Query query = q % 2 ? Query{self->position, self->normal, self}
                                          : Query{Point(unit(rng) * 24 - 12, unit(rng) * 24 - 12,
                                                        unit(rng) * 24 - 12),
                                                  RandomUnit(rng), nullptr};
                ExpectSameAsBruteForce(tree, live, f, query, FLT_MAX, "unbounded");
                ExpectSameAsBruteForce(tree, live, f, query, unit(rng) * 6, "within a radius");
            }
            const std::size_t at = rng() % live.size();
            if (round % 3 == 2) {
                // A new item takes an old one's place (a cluster and its first child).
                replacements.push_back(
                    std::make_unique<Item>(Item{live[at]->position, RandomUnit(rng)}));
                // The new item keeps the position and changes only the normal, so the cones above
                // it must be refreshed even though the boxes stay the same.
                ASSERT_TRUE(tree.Update(*live[at], *replacements.back()));
                live[at] = replacements.back().get();
            } else {
                ASSERT_TRUE(tree.Delete(*live[at]));
                EXPECT_FALSE(tree.Delete(*live[at])) << "a deleted item is gone";
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        if (live.empty()) {
            EXPECT_TRUE(tree.IsEmpty());
            float best = FLT_MAX;
            EXPECT_EQ(tree.FindClosest(Query{Point(), Vector(0, 0, 1)}, best), nullptr);
        }
    }
}

// Large trees are built on the worker team below their top levels: node for node the tree that
// one thread builds by recursion (as it does inside a loop, where loops cannot nest).
TEST(GIKDTree, AnyTeamBuildsTheSameTreeAsOneThread) {
    const Functor f;
    std::mt19937 rng(3);
    const std::vector<std::unique_ptr<Item>> items = RandomItems(rng, 20000, 0.5f);
    std::vector<const Item*> all;
    for (const auto& item : items)
        all.push_back(item.get());
    // Flattens links, item addresses and some bounds into integers in node order, so the array
    // layout must match as well as the shape. Addresses are comparable because the trees share the
    // same items. Coordinates are multiples of 0.5, so 7.5 becomes exactly 7500.
    const auto describe = [](const Tree& tree) {
        std::vector<std::int64_t> out{tree.GetRoot()};
        for (const Tree::Node& node : tree.GetNodes()) {
            out.insert(out.end(), {node.splitAxis, node.left, node.right, node.parent});
            out.push_back(reinterpret_cast<std::intptr_t>(node.item));
            out.push_back(std::int64_t(node.bounds.box.min.x * 1000));
            out.push_back(std::int64_t(node.bounds.box.max.z * 1000));
        }
        return out;
    };
    std::vector<std::int64_t> byRecursion;
    {
        Team team(1);
        const ScopedLoopTeam scope(team);
        // A single iteration means byRecursion has one writer; running inside the loop is what
        // forces the build onto one thread.
        ParallelFor(0, 1, [&](unsigned long) { byRecursion = describe(Tree(all, f)); });
    }
    for (const unsigned long workers : {1ul, 2ul, 8ul}) {
        SCOPED_TRACE(workers);
        Team team(std::min(workers, GetMaxThreads()));
        const ScopedLoopTeam scope(team);
        EXPECT_EQ(describe(Tree(all, f)), byRecursion);
    }
}

TEST(GIKDTree, TheRootsItemCanBeDeletedAndAnItemNeverFindsItself) {
    const Functor f;
    std::mt19937 rng(3);
    std::vector<std::unique_ptr<Item>> items = RandomItems(rng, 31, 0);
    std::vector<const Item*> live;
    for (const auto& item : items)
        live.push_back(item.get());
    Tree tree(live, f);
    const Item* root = tree.GetNodes()[static_cast<std::size_t>(tree.GetRoot())].item;
    ASSERT_TRUE(tree.Delete(*root));
    live.erase(std::find(live.begin(), live.end(), root));
    // Querying at the deleted item's position makes a leftover entry a likely winner, which the
    // comparison would then reject.
    for (const Item* item : live)
        ExpectSameAsBruteForce(tree, live, f, Query{root->position, item->normal}, FLT_MAX,
                               "after the root");

    Item alone{Point(1, 2, 3), Vector(0, 0, 1)};
    Tree single({&alone}, f);
    float best = FLT_MAX;
    EXPECT_EQ(single.FindClosest(Query{alone.position, alone.normal, &alone}, best), nullptr);
    // The failed search left best at FLT_MAX, so it can be reused here. Without self, the item
    // matches itself at distance 0.
    EXPECT_EQ(single.FindClosest(Query{alone.position, alone.normal}, best), &alone);
    EXPECT_EQ(best, 0.0f);
}

TEST(GIKDTree, GrownOneItemAtATimeFindsWhatBruteForceFinds) {
    const Functor f;
    for (const float gridStep : {0.0f, 5.0f}) {
        SCOPED_TRACE(gridStep);
        std::mt19937 rng(11);
        std::vector<std::unique_ptr<Item>> items = RandomItems(rng, 600, gridStep);
        Tree tree(f);
        std::vector<const Item*> live;
        std::uniform_real_distribution<float> unit(0, 1);
        for (const auto& item : items) {
            tree.Insert(*item);
            live.push_back(item.get());
            // Searches after each 20 inserts, which tests 30 intermediate sizes of the growing
            // tree and not just the final one.
            if (live.size() % 20 != 0)
                continue;
            for (int q = 0; q < 6; ++q) {
                const Query query{Point(unit(rng) * 24 - 12, unit(rng) * 24 - 12,
                                        unit(rng) * 24 - 12),
                                  RandomUnit(rng)};
                ExpectSameAsBruteForce(tree, live, f, query, FLT_MAX, "unbounded");
                ExpectSameAsBruteForce(tree, live, f, query, unit(rng) * 4, "within a radius");
            }
        }
    }
}

TEST(GIKDTree, SortedInsertsKeepTheDepthBounded) {
    const Functor f;
    std::vector<std::unique_ptr<Item>> items;
    Tree tree(f);
    for (int i = 0; i < 2000; ++i) {
        items.push_back(std::make_unique<Item>(Item{Point(float(i), 0, 0), Vector(0, 0, 1)}));
        tree.Insert(*items.back());
        // Counts the halvings of the item count: for 2000 items, 1000 halves down to 1 in h = 10
        // steps, allowing a depth of 51. Without rebalancing, ascending x would form a chain as
        // deep as the item count.
        std::size_t h = 0;
        for (std::size_t half = (items.size() + 1) / 2; half > 0; half /= 2)
            ++h;
        ASSERT_LE(tree.Depth(), 5 * h + 1) << "after " << items.size() << " items";
    }
    const Query query{Point(1234.2f, 0, 0), Vector(0, 0, 1)};
    float best = FLT_MAX;
    const Item* found = tree.FindClosest(query, best);
    ASSERT_NE(found, nullptr);
    // The normals agree, so position alone decides: 1234 is 0.2 away and 1235 is 0.8.
    EXPECT_EQ(found->position.x, 1234.0f);
}

TEST(GIKDTree, EqualPositionsAreFoundDeletedAndUpdatedOnBothSides) {
    const Functor f;
    Item a{Point(1, 1, 1), Vector(0, 0, 1)};
    Item b{Point(1, 1, 1), Vector(0, 1, 0)};
    Item c{Point(1, 1, 1), Vector(1, 0, 0)};
    Item other{Point(5, 1, 1), Vector(0, 0, 1)};
    Tree tree(f);
    for (Item* item : {&a, &b, &c, &other})
        tree.Insert(*item);
    const auto& nodes = tree.GetNodes();
    EXPECT_EQ(nodes[0].right, 1) << "the second item at an equal position goes right";

    float best = FLT_MAX;
    // Only the normals separate the first three items: b scores 0, a and c score 2, and other
    // scores 4 + 2 = 6.
    EXPECT_EQ(tree.FindClosest(Query{Point(1, 1, 1), Vector(0, 1, 0)}, best), &b);
    ASSERT_TRUE(tree.Delete(b));
    // Reset before each search, because best is also the radius and the last result left it at 0.
    best = FLT_MAX;
    // With b gone, a and c tie at 2, so the check names only the item that must not return.
    EXPECT_NE(tree.FindClosest(Query{Point(1, 1, 1), Vector(0, 1, 0)}, best), &b);
    Item c2{Point(1, 1, 1), Vector(0, 1, 0)};
    ASSERT_TRUE(tree.Update(c, c2));
    best = FLT_MAX;
    EXPECT_EQ(tree.FindClosest(Query{Point(1, 1, 1), Vector(0, 1, 0)}, best), &c2);
    EXPECT_EQ(best, 0.0f);
    // Position cannot tell a from c2, so each deletion has to find its node by the item's address.
    for (Item* item : {&a, &c2, &other})
        ASSERT_TRUE(tree.Delete(*item));
    EXPECT_TRUE(tree.IsEmpty());
}

} // namespace
