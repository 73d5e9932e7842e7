#pragma once

// A point kd-tree over items that live elsewhere, for nearest-neighbour queries under a distance
// that is not Euclidean (clusters of photons, cached light cuts). Every node holds one item and
// a bound (SetData) of the candidate items of its subtree; FindClosest is branch and bound over
// those bounds, as in the classic kd-tree search of Friedman, Bentley and Finkel (1977), with the
// lower bound supplied by the caller's functor instead of a box distance.
//
// The tree is built from a vector (median splits on the axis of largest extent), or grown one
// item at a time and rebuilt in place when an insertion walks more than five times the depth of
// a balanced tree of that size. Items may be deleted or replaced in place; a subtree with no
// candidate left is detached. Each node knows its parent and the tree knows each item's node,
// so a deletion or replacement walks up from the item's node: searching for it from the root
// went down both sides wherever its coordinate equalled a split, as it often does for photons
// on an axis-aligned wall (LightCutBench, BM_GenerateGI).
//
// What the template needs:
//   Item:    Point GetPosition() const; SetData GetSetData() const.
//   SetData: default-constructed = the empty bound; SetData operator+(const SetData&) const.
//   Functor: bool IsCandidate(const Query&, const Item&) const;
//            float Distance(const Query&, const Item&) const;
//            float LowerBound(const Query&, const SetData&) const  (at most Distance for every
//            item the bound holds).
// Nodes live in one vector and name each other by index, so the vector may grow freely.

#include "core/HugePages.h"
#include "core/Parallel.h"
#include "core/PointBox.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cfloat>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Vorel {

// Storage for a built tree, in whole huge pages (HugePages.h). A vector of millions of bytes from
// the heap is mapped afresh at each build or not, as the heap's history has moved its thresholds:
// the cached cuts' tree over 61,000 places took 1,300 faults of 4 KiB pages on the calling
// thread, with the workers waiting, in some processes and none in others (GIBench, PlaceCuts).
template <class T> using HugePageVector = std::vector<T, HugePageAllocator<T>>;

// Makes values count long. Storage mapped on its own is a whole number of huge pages, all of them
// advised: the allocator advises only those the room fills, and the last part-filled one took
// its 4 KiB faults one by one (half of the faults above).
template <class T> void ResizeInWholeHugePages(HugePageVector<T>& values, std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes >= (std::size_t(1) << 20) && count > values.capacity()) {
        const std::size_t whole = (bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
        values.reserve(whole / sizeof(T));
        AdviseHugePages(values.data(), whole);
    }
    values.resize(count);
}

template <typename Item, typename Query, typename SetData, typename Functor> class GIKDTree {
public:
    struct Node {
        std::int32_t splitAxis = -1;
        std::int64_t left = -1;
        std::int64_t right = -1;
        std::int64_t parent = -1;
        const Item* item = nullptr;
        SetData bounds;
        bool deleted = false;
        bool empty = false;
    };

    explicit GIKDTree(const Functor& functor) : functor_(&functor) {}
    // On the worker team, unless a loop runs: the subtrees below the top levels are built side
    // by side. Nodes are laid out in the order a recursive build makes them (each node, then its
    // left subtree, then its right), so each subtree knows its nodes ahead and the tree is the
    // same on any team.
    GIKDTree(const std::vector<const Item*>& items, const Functor& functor) : functor_(&functor) {
        const std::int64_t count = static_cast<std::int64_t>(items.size());
        Keys keys;
        ResizeInWholeHugePages(keys, items.size());
        for (std::int64_t i = 0; i < count; ++i)
            keys[i] = {items[i]->GetPosition(), i};
        ResizeInWholeHugePages(nodes_, items.size());
        const Range all{0, count - 1, 0, -1, -1, PointBox{Point()}};
        if (count >= MinParallelItems && !InParallel()) {
            // Level by level, each level's ranges split side by side, down to ranges small enough
            // to share out whole.
            const auto grain = std::max<std::int64_t>(count / std::int64_t(8 * GetMaxThreads()), 1);
            std::vector<Range> level{all}, whole;
            std::vector<std::int64_t> split;
            while (!level.empty()) {
                std::vector<std::array<Range, 2>> children(level.size());
                std::vector<int> childCount(level.size());
                ParallelForDynamic(0, level.size(), 1, [&](unsigned long i) {
                    childCount[i] = SplitRange(keys, items, level[i], children[i]);
                });
                std::vector<Range> next;
                for (std::size_t i = 0; i < level.size(); ++i) {
                    split.push_back(level[i].index);
                    for (int c = 0; c < childCount[i]; ++c) {
                        const Range& child = children[i][c];
                        (child.hi - child.lo + 1 > grain ? next : whole).push_back(child);
                    }
                }
                level = std::move(next);
            }
            ParallelForDynamic(0, whole.size(), 1,
                               [&](unsigned long i) { BuildRange(keys, items, whole[i]); });
            // Deepest first, so that every bound below is ready.
            for (auto index = split.rbegin(); index != split.rend(); ++index)
                RecomputeData(*index);
        } else if (count > 0) {
            BuildRange(keys, items, all);
        }
        root_ = count > 0 ? 0 : -1;
        isIndexed_ = false;
    }

    void Insert(const Item& item);
    // Rebuilds the links of every node by median splits; the root becomes the median node.
    void Balance();

    // The nearest candidate whose distance is at most best (which it then holds), or null.
    const Item* FindClosest(const Query& query, float& best) const {
        if (root_ < 0 || nodes_[root_].empty)
            return nullptr;
        return FindClosest(root_, query, best);
    }
    // The item stops being a candidate; false when the tree does not hold it.
    bool Delete(const Item& item);
    // newItem takes the place of oldItem, whose position it shares.
    bool Update(const Item& oldItem, const Item& newItem);

    bool IsEmpty() const { return root_ < 0 || nodes_[root_].empty; }
    std::size_t Size() const { return nodes_.size(); }
    // The number of nodes on the longest path from the root.
    std::size_t Depth() const { return root_ < 0 ? 0 : DepthBelow(root_); }
    const HugePageVector<Node>& GetNodes() const { return nodes_; }
    std::int64_t GetRoot() const { return root_; }

private:
    static float Coordinate(const Item& item, int axis) { return item.GetPosition()[axis]; }

    // An item's position beside its index, so that the median splits of a build read no item.
    struct Key {
        Point position;
        std::int64_t item;
    };
    using Keys = HugePageVector<Key>;
    // Items [lo, hi] of the keys, whose subtree's root is node index.
    struct Range {
        std::int64_t lo = 0, hi = -1, index = -1, parent = -1;
        int parentAxis = -1;
        PointBox parentBox{Point()};
    };
    // Below this a build is not worth the team.
    static constexpr std::int64_t MinParallelItems = 4096;

    // Makes the range's node (all but its bounds) and gives the ranges of its children; their
    // number.
    int SplitRange(Keys& keys, const std::vector<const Item*>& items, const Range& range,
                   std::array<Range, 2>& children);
    // Builds the range's subtree.
    void BuildRange(Keys& keys, const std::vector<const Item*>& items, const Range& range);
    std::int64_t Relink(std::vector<std::int64_t>& indices, std::int64_t lo, std::int64_t hi,
                        int parentAxis, const PointBox& parentBox);
    int ChooseAxis(const std::vector<std::int64_t>& indices, std::int64_t lo, std::int64_t hi,
                   int parentAxis, const PointBox& parentBox, PointBox& box) const;
    const Item& ItemAt(std::int64_t index) const { return *nodes_[index].item; }

    const Item* FindClosest(std::int64_t index, const Query& query, float& best) const;
    float ChildBound(std::int64_t child, const Query& query) const {
        if (child < 0 || nodes_[child].empty)
            return FLT_MAX;
        return functor_->LowerBound(query, nodes_[child].bounds);
    }
    // Recomputes the bounds from index up to the root, detaching children left empty.
    void RecomputeUpwards(std::int64_t index);
    void RecomputeData(std::int64_t index);
    SetData ChildrenBounds(const Node& node) const;
    std::size_t DepthBelow(std::int64_t index) const {
        const Node& node = nodes_[index];
        std::size_t depth = 0;
        if (node.left >= 0)
            depth = DepthBelow(node.left);
        if (node.right >= 0)
            depth = std::max(depth, DepthBelow(node.right));
        return depth + 1;
    }

    HugePageVector<Node> nodes_;
    // Each item's node, made at the first deletion or replacement: a tree built from a vector
    // for lookups alone never pays for it.
    void IndexItems();
    std::unordered_map<const Item*, std::int64_t> nodeOf_;
    bool isIndexed_ = true;
    std::int64_t root_ = -1;
    const Functor* functor_;
};

template <typename I, typename Q, typename S, typename F>
int GIKDTree<I, Q, S, F>::ChooseAxis(const std::vector<std::int64_t>& indices, std::int64_t lo,
                                     std::int64_t hi, int parentAxis, const PointBox& parentBox,
                                     PointBox& box) const {
    // Only the parent's split axis is scanned again; the other two keep the parent's extents,
    // which bound this range's and save two passes over it.
    box = parentBox;
    for (int axis = 0; axis < 3; ++axis) {
        if (parentAxis >= 0 && axis != parentAxis)
            continue;
        float low = FLT_MAX, high = -FLT_MAX;
        for (std::int64_t i = lo; i <= hi; ++i) {
            const float v = Coordinate(ItemAt(indices[i]), axis);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        box.min[axis] = low;
        box.max[axis] = high;
    }
    int best = 0;
    float bestExtent = box.max[0] - box.min[0];
    for (int axis = 1; axis < 3; ++axis) {
        const float extent = box.max[axis] - box.min[axis];
        if (extent > bestExtent) {
            best = axis;
            bestExtent = extent;
        }
    }
    return best;
}

template <typename I, typename Q, typename S, typename F>
int GIKDTree<I, Q, S, F>::SplitRange(Keys& keys, const std::vector<const I*>& items,
                                     const Range& range, std::array<Range, 2>& children) {
    const auto& [lo, hi, index, parent, parentAxis, parentBox] = range;
    Node& node = nodes_[index];
    node.parent = parent;
    if (lo == hi) {
        node.item = items[keys[lo].item];
        return 0;
    }
    // As ChooseAxis: only the parent's split axis is scanned again.
    PointBox box = parentBox;
    for (int axis = 0; axis < 3; ++axis) {
        if (parentAxis >= 0 && axis != parentAxis)
            continue;
        float low = FLT_MAX, high = -FLT_MAX;
        for (std::int64_t i = lo; i <= hi; ++i) {
            low = std::min(low, keys[i].position[axis]);
            high = std::max(high, keys[i].position[axis]);
        }
        box.min[axis] = low;
        box.max[axis] = high;
    }
    int axis = 0;
    for (int other = 1; other < 3; ++other)
        if (box.max[other] - box.min[other] > box.max[axis] - box.min[axis])
            axis = other;
    const std::int64_t mid = (lo + hi + 1) / 2;
    std::nth_element(keys.begin() + lo, keys.begin() + mid, keys.begin() + hi + 1,
                     [axis](const Key& a, const Key& b) {
                         return a.position[axis] < b.position[axis];
                     });
    node.splitAxis = axis;
    node.item = items[keys[mid].item];
    int count = 0;
    if (mid > lo) {
        node.left = index + 1;
        children[count++] = {lo, mid - 1, node.left, index, axis, box};
    }
    if (hi > mid) {
        node.right = index + 1 + (mid - lo);
        children[count++] = {mid + 1, hi, node.right, index, axis, box};
    }
    return count;
}

template <typename I, typename Q, typename S, typename F>
void GIKDTree<I, Q, S, F>::BuildRange(Keys& keys, const std::vector<const I*>& items,
                                      const Range& range) {
    std::array<Range, 2> children;
    const int count = SplitRange(keys, items, range, children);
    for (int c = 0; c < count; ++c)
        BuildRange(keys, items, children[c]);
    Node& node = nodes_[range.index];
    if (count == 0)
        node.bounds = node.item->GetSetData();
    else
        RecomputeData(range.index);
}

template <typename I, typename Q, typename S, typename F>
std::int64_t GIKDTree<I, Q, S, F>::Relink(std::vector<std::int64_t>& indices, std::int64_t lo,
                                          std::int64_t hi, int parentAxis,
                                          const PointBox& parentBox) {
    if (hi < lo)
        return -1;
    std::int64_t index = indices[lo];
    if (lo == hi) {
        nodes_[index].splitAxis = -1;
        nodes_[index].left = nodes_[index].right = -1;
    } else {
        PointBox box{Point()};
        const int axis = ChooseAxis(indices, lo, hi, parentAxis, parentBox, box);
        const std::int64_t mid = (lo + hi + 1) / 2;
        std::nth_element(indices.begin() + lo, indices.begin() + mid, indices.begin() + hi + 1,
                         [&](std::int64_t a, std::int64_t b) {
                             return Coordinate(ItemAt(a), axis) < Coordinate(ItemAt(b), axis);
                         });
        index = indices[mid];
        const std::int64_t left = Relink(indices, lo, mid - 1, axis, box);
        const std::int64_t right = Relink(indices, mid + 1, hi, axis, box);
        nodes_[index].splitAxis = axis;
        nodes_[index].left = left;
        nodes_[index].right = right;
        for (const std::int64_t child : {left, right})
            if (child >= 0)
                nodes_[child].parent = index;
    }
    RecomputeData(index);
    return index;
}

template <typename I, typename Q, typename S, typename F>
void GIKDTree<I, Q, S, F>::Balance() {
    std::vector<std::int64_t> indices(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        indices[i] = static_cast<std::int64_t>(i);
    root_ = Relink(indices, 0, static_cast<std::int64_t>(nodes_.size()) - 1, -1,
                   PointBox{Point()});
    if (root_ >= 0)
        nodes_[root_].parent = -1;
}

template <typename I, typename Q, typename S, typename F>
void GIKDTree<I, Q, S, F>::Insert(const I& item) {
    const std::size_t before = nodes_.size();
    Node added;
    added.item = &item;
    added.bounds = item.GetSetData();
    nodes_.push_back(added);
    const std::int64_t index = static_cast<std::int64_t>(before);
    if (isIndexed_)
        nodeOf_[&item] = index;
    if (root_ < 0) {
        root_ = index;
        return;
    }
    const S own = nodes_[index].bounds;
    std::int64_t at = root_;
    std::size_t walked = 0;
    for (int depth = 0;; ++depth) {
        Node& node = nodes_[at];
        ++walked;
        if (node.splitAxis < 0)
            node.splitAxis = depth % 3;
        node.bounds = node.bounds + own;
        node.empty = false;
        const bool goLeft = Coordinate(*node.item, node.splitAxis) > Coordinate(item, node.splitAxis);
        std::int64_t& next = goLeft ? node.left : node.right;
        if (next < 0) {
            next = index;
            nodes_[index].parent = at;
            break;
        }
        at = next;
    }
    std::size_t h = 0;
    for (std::size_t half = (before + 1) / 2; half > 0; half /= 2)
        ++h;
    if (walked > 5 * h)
        Balance();
}

template <typename I, typename Q, typename S, typename F>
const I* GIKDTree<I, Q, S, F>::FindClosest(std::int64_t index, const Q& query,
                                           float& best) const {
    const Node& node = nodes_[index];
    const bool isCandidate = !node.deleted && functor_->IsCandidate(query, *node.item);
    // A node whose own item is no candidate is infinitely far, so radii below never read an
    // undefined distance.
    const float d = isCandidate ? functor_->Distance(query, *node.item) : FLT_MAX;
    const bool ownCounts = isCandidate && d <= best;
    const bool hasLeft = node.left >= 0 && !nodes_[node.left].empty;
    const bool hasRight = node.right >= 0 && !nodes_[node.right].empty;
    if (!hasLeft && !hasRight) {
        if (!ownCounts)
            return nullptr;
        best = d;
        return node.item;
    }
    const float bl = ChildBound(node.left, query);
    const float br = ChildBound(node.right, query);
    if (!ownCounts && bl > best && br > best)
        return nullptr;
    if (ownCounts && d < bl && d < br) {
        best = d;
        return node.item;
    }

    const bool leftFirst = bl < br;
    const std::int64_t first = leftFirst ? node.left : node.right;
    const std::int64_t second = leftFirst ? node.right : node.left;
    const float secondBound = leftFirst ? br : bl;
    const float radius = ownCounts ? std::min(best, d) : best;

    const I* found = ownCounts ? node.item : nullptr;
    float foundDistance = ownCounts ? d : FLT_MAX;

    float l = radius;
    if (const I* firstFound = (first >= 0 && !nodes_[first].empty) ? FindClosest(first, query, l)
                                                                   : nullptr) {
        if (!found || l < foundDistance) {
            found = firstFound;
            foundDistance = l;
        }
    }
    if (second >= 0 && !nodes_[second].empty && secondBound < l && secondBound < best) {
        float l2 = std::min(l, radius);
        if (const I* secondFound = FindClosest(second, query, l2)) {
            if (!found || l2 < foundDistance) {
                found = secondFound;
                foundDistance = l2;
            }
        }
    }
    if (found)
        best = foundDistance;
    return found;
}

template <typename I, typename Q, typename S, typename F>
S GIKDTree<I, Q, S, F>::ChildrenBounds(const Node& node) const {
    const bool hasLeft = node.left >= 0 && !nodes_[node.left].empty;
    const bool hasRight = node.right >= 0 && !nodes_[node.right].empty;
    if (hasLeft && hasRight)
        return nodes_[node.left].bounds + nodes_[node.right].bounds;
    if (hasLeft)
        return nodes_[node.left].bounds;
    if (hasRight)
        return nodes_[node.right].bounds;
    return S();
}

template <typename I, typename Q, typename S, typename F>
void GIKDTree<I, Q, S, F>::RecomputeData(std::int64_t index) {
    Node& node = nodes_[index];
    const bool hasLeft = node.left >= 0 && !nodes_[node.left].empty;
    const bool hasRight = node.right >= 0 && !nodes_[node.right].empty;
    if (node.deleted) {
        node.bounds = ChildrenBounds(node);
        node.empty = !hasLeft && !hasRight;
    } else {
        node.bounds = node.item->GetSetData() + ChildrenBounds(node);
        node.empty = false;
    }
}

template <typename I, typename Q, typename S, typename F>
void GIKDTree<I, Q, S, F>::RecomputeUpwards(std::int64_t index) {
    RecomputeData(index);
    for (std::int64_t child = index, parent = nodes_[index].parent; parent >= 0;
         child = parent, parent = nodes_[parent].parent) {
        Node& above = nodes_[parent];
        if (nodes_[child].empty)
            (above.left == child ? above.left : above.right) = -1;
        RecomputeData(parent);
    }
}

template <typename I, typename Q, typename S, typename F>
bool GIKDTree<I, Q, S, F>::Delete(const I& item) {
    IndexItems();
    const auto found = nodeOf_.find(&item);
    if (root_ < 0 || found == nodeOf_.end())
        return false;
    const std::int64_t index = found->second;
    nodeOf_.erase(found);
    nodes_[index].deleted = true;
    RecomputeUpwards(index);
    if (nodes_[root_].empty)
        root_ = -1;
    return true;
}

template <typename I, typename Q, typename S, typename F>
bool GIKDTree<I, Q, S, F>::Update(const I& oldItem, const I& newItem) {
    IndexItems();
    const auto found = nodeOf_.find(&oldItem);
    if (root_ < 0 || found == nodeOf_.end())
        return false;
    const std::int64_t index = found->second;
    nodeOf_.erase(found);
    nodeOf_[&newItem] = index;
    nodes_[index].item = &newItem;
    RecomputeUpwards(index);
    return true;
}

template <typename I, typename Q, typename S, typename F>
void GIKDTree<I, Q, S, F>::IndexItems() {
    if (isIndexed_)
        return;
    nodeOf_.reserve(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        nodeOf_[nodes_[i].item] = static_cast<std::int64_t>(i);
    isIndexed_ = true;
}

} // namespace Vorel
