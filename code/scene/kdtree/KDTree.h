#pragma once

#include "core/Float4.h"
#include "scene/BoundingBox.h"
#include "scene/ProbeRays.h"
#include "scene/Ray.h"
#include "scene/RayQuad.h"
#include "scene/kdtree/KDTreeBuilder.h"
#include "scene/kdtree/KDTreeNode.h"
#include "scene/kdtree/KDTreeSplitter.h"

#include <boost/numeric/conversion/cast.hpp>

#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Vorel {

// What a kd-tree needs to know about its owner's objects, specialised by each owner type.
// Objects are numbered 0 to Count - 1. The specialisation provides:
//   static std::size_t Count(const T&);
//   static BoundingBox Box(const T&, std::uint32_t object);
//   static std::pair<BoundingBox, BoundingBox> Clip(const T&, std::uint32_t object,
//                                                   const BoundingBox& box, char axis, float p);
//   static bool Intersect(const T&, std::uint32_t object, Ray& ray);
//   static Float4 Intersect(const T&, std::uint32_t object, RayQuad& packet);
//   static void Prefetch(const T&, std::uint32_t object);
template <class T> struct KDTreeObjects;

struct KDTreeRayStackEntry {
    float tMin;
    float tMax;
    const KDTreeNode* node;
};

struct alignas(16) KDTreePacketStackEntry {
    float tMin[4];
    float tMax[4];
    const KDTreeNode* node;
};

static_assert(sizeof(KDTreeRayStackEntry) == 16, "one ray stack entry per 16 bytes");
static_assert(sizeof(KDTreePacketStackEntry) == 48, "packet stack entries load as SSE rows");

// The last eight objects a traversal tested, so that an object lying in several leaves is
// tested once per ray. Compared without early exit so that the compiler can vectorise it.
class KDTreeMailbox {
public:
    bool Contains(std::uint32_t object) const {
        bool found = false;
        for (std::uint32_t held : objects_)
            found |= held == object;
        return found;
    }
    void Add(std::uint32_t object) {
        objects_[cursor_] = object;
        cursor_ = (cursor_ + 1) & 7u;
    }

private:
    std::uint32_t objects_[8] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    std::uint32_t cursor_ = 0;
};

// Stack slots whose far child covers the same stretch of the ray as the near one: a ray lying
// in a split plane visits both children. The stack is ordered front to back everywhere else, so
// when nothing nearer can follow, the walk may drop every entry above the last such slot but
// must still visit that slot.
class KDTreeUnorderedEntries {
public:
    static constexpr int MaxDepth = 64;
    void Mark(int slot) { slots_ |= std::uint64_t(1) << slot; }
    void MarkIf(bool isUnordered, int slot) { slots_ |= std::uint64_t(isUnordered) << slot; }
    void Clear(int slot) { slots_ &= ~(std::uint64_t(1) << slot); }
    // The stack height that leaves the last unordered slot on top, or 0 when there is none.
    int Resume() const { return slots_ ? 64 - __builtin_clzll(slots_) : 0; }

private:
    std::uint64_t slots_ = 0;
};

// A kd-tree over the objects of a scene or a mesh, built once with a surface-area split
// chooser and traversed front to back for single rays and four-ray packets.
//
// The traversal stack is an array on the tracing thread's own call stack, sized for the deepest
// tree allowed (MaxDepth entries: 1 KiB for rays, 3 KiB for packets). So a tree holds only its
// nodes and indices (stacks kept per tree cost about 11 KB per mesh on 8 workers), traversal
// never allocates, any thread may trace, and the scene tree's walk and the mesh tree's walk it
// calls into each have their own stack.
template <class T> class KDTree {
public:
    using Node = KDTreeNode;
    using Objects = KDTreeObjects<T>;

    explicit KDTree(const T* treeOwner) : owner(treeOwner) {}
    KDTree(const KDTree&) = delete;
    KDTree& operator=(const KDTree&) = delete;

    // Builds on every worker of the process's team, or on the calling thread alone inside a
    // loop body. Throws boost::numeric::positive_overflow when the objects cannot be numbered in
    // a node word; the tree is then left empty.
    void Build(const KDTreeSplitter& splitter) { Build(splitter, KDTreeBuilder::AvailableTeam()); }
    // The same tree, word for word, built on the given team's workers, or on the calling thread
    // alone when team is null.
    void Build(const KDTreeSplitter& splitter, Team* team);

    bool Intersect(Ray& ray) const;
    Float4 Intersect(RayQuad& packet) const;

    // Before Build, the depth limit to use instead of the one derived from the object count.
    void SetMaxDepth(int depth) { maxDepth = depth; }

    const std::vector<Node>& GetNodes() const { return nodes; }
    const std::vector<std::uint32_t>& GetObjectIndices() const { return objectIndices; }
    int GetMaxDepth() const { return maxDepth; }
    const BoundingBox& GetBounds() const { return bounds; }

private:
    static unsigned NearIsSecond(float d) { return std::signbit(d) || d != d; }
    const Node* Descend(const Node* node, const float* origin, const float* inverse,
                        const unsigned* nearIsSecond, float tMin, float& tMax,
                        KDTreeRayStackEntry* stack, int& top,
                        KDTreeUnorderedEntries& unordered) const;
    void VisitLeaf(const Node* leaf, KDTreeMailbox& mailbox, bool& result, Ray& ray) const;
    Float4 IntersectLaneByLane(RayQuad& packet) const;
    static bool HasCoherentSigns(const RayQuad& packet);

    const T* owner;
    std::vector<Node> nodes;
    std::vector<std::uint32_t> objectIndices;
    int maxDepth = -1;
    BoundingBox bounds;
};

template <class T> void KDTree<T>::Build(const KDTreeSplitter& splitter, Team* team) {
    const std::uint64_t count = Objects::Count(*owner);
    if (count > KDTreeNode::WordLimit)
        throw boost::numeric::positive_overflow();
    if (maxDepth <= 0)
        maxDepth = KDTreeBuilder::MaxDepthFor(count);
    if (maxDepth > KDTreeUnorderedEntries::MaxDepth)
        throw std::invalid_argument("kd-tree depth " + std::to_string(maxDepth) +
                                    " exceeds the traversal limit of 64");

    std::vector<std::uint32_t> indices;
    std::vector<BoundingBox> boxes;
    indices.reserve(count);
    boxes.reserve(count);
    bounds.Reset();
    for (std::uint32_t object = 0; object < count; ++object) {
        const BoundingBox box = Objects::Box(*owner, object);
        if (!box.IsValid())
            continue;
        indices.push_back(object);
        boxes.push_back(box);
        bounds += box;
    }

    const T* objects = owner;
    KDTreeBuilder builder(
        nodes, objectIndices, splitter,
        [objects](std::uint32_t object, const BoundingBox& box, char axis, float position) {
            return Objects::Clip(*objects, object, box, axis, position);
        });
    try {
        builder.Build(std::move(indices), std::move(boxes), bounds, maxDepth - 1, team);
    } catch (...) {
        nodes.clear();
        objectIndices.clear();
        throw;
    }
}

// One step down from an interior node. The three ways (near child only, far child only, both)
// are chosen by selects, not branches, since on incoherent rays the way is a coin toss for the
// branch predictor. The entry is always written, and kept by raising top; top stays below the
// node's depth, so the slot exists. KdTreeBench, incoherent rays on the sphere: 0.27 to 0.29 of
// Embree's rate. Packets keep their branches: for coherent rays they predict well, and the same
// selects there cost a fifth of the coherent rate.
template <class T>
inline const KDTreeNode* KDTree<T>::Descend(const Node* node, const float* origin,
                                            const float* inverse, const unsigned* nearIsSecond,
                                            float tMin, float& tMax, KDTreeRayStackEntry* stack,
                                            int& top, KDTreeUnorderedEntries& unordered) const {
    const int axis = node->Axis();
    const Node* first = node->FirstChild();
    __builtin_prefetch(first);
    const Node* nearChild = first + nearIsSecond[axis];
    const Node* farChild = first + (nearIsSecond[axis] ^ 1u);
    const float tSplit = (node->SplitPosition() - origin[axis]) * inverse[axis];
    const bool nearOnly = tSplit > tMax;
    const bool farOnly = !nearOnly && tSplit < tMin;
    const bool both = !nearOnly && !farOnly;
    assert(top < maxDepth);
    stack[top] = {tSplit > tMin ? tSplit : tMin, tMax, farChild};
    unordered.MarkIf(both && tSplit != tSplit, top);
    top += both;
    tMax = both && tSplit < tMax ? tSplit : tMax;
    return farOnly ? farChild : nearChild;
}

template <class T>
inline void KDTree<T>::VisitLeaf(const Node* leaf, KDTreeMailbox& mailbox, bool& result,
                                 Ray& ray) const {
    const std::uint32_t count = leaf->ObjectCount();
    const std::uint32_t* objects = count == 1 ? &leaf->word0 : &objectIndices[leaf->word0];
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t object = objects[i];
        if (mailbox.Contains(object))
            continue;
        mailbox.Add(object);
        if (i + 1 < count)
            Objects::Prefetch(*owner, objects[i + 1]);
        result |= Objects::Intersect(*owner, object, ray);
    }
}

template <class T> bool KDTree<T>::Intersect(Ray& ray) const {
    if (nodes.empty())
        return false;
    const float origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    // A zero component gives an infinite split parameter on purpose: a ray parallel to a
    // plane stays on its origin's side, and one lying in the plane (0 * infinity = NaN, which
    // fails both comparisons below) visits both children.
    const float inverse[3] = {1.0f / direction[0], 1.0f / direction[1], 1.0f / direction[2]};
    const float savedMin = ray.tMin;
    const float savedMax = ray.tMax;
    bounds.Intersect(ray, inverse);
    float tMin = ray.tMin;
    float tMax = ray.tMax;
    ray.tMin = savedMin;
    ray.tMax = savedMax;
    if (tMin > tMax)
        return false;

    KDTreeRayStackEntry stack[KDTreeUnorderedEntries::MaxDepth];
    int top = 0;
    // Per axis, 1 when the second child is the near one: d < 0, -0 or NaN.
    const unsigned nearIsSecond[3] = {NearIsSecond(direction[0]), NearIsSecond(direction[1]),
                                      NearIsSecond(direction[2])};
    const bool isProbe = ray.IsProbeRay();
    KDTreeMailbox mailbox;
    bool result = false;
    const Node* node = nodes.data();
    KDTreeUnorderedEntries unordered;

    for (;;) {
        bool nothingNearerFollows = true;
        if (tMin <= ray.farDistance) {
            while (!node->IsLeaf())
                node = Descend(node, origin, inverse, nearIsSecond, tMin, tMax, stack, top,
                               unordered);
            if (node->ObjectCount() >= 1 && tMin <= tMax)
                VisitLeaf(node, mailbox, result, ray);
            if (isProbe && static_cast<const ProbeRay&>(ray).blocked)
                break;
            nothingNearerFollows = ray.hitPrimitive && tMax >= ray.hitDistance;
        }
        if (nothingNearerFollows)
            top = unordered.Resume();
        if (top == 0)
            break;
        --top;
        unordered.Clear(top);
        node = stack[top].node;
        tMin = stack[top].tMin;
        tMax = stack[top].tMax;
    }
    return result;
}

// The sign bits of the packet's reciprocal rows, not of the directions: those rows turn a -0
// component into +infinity, and the split parameters below are formed from them, so the near
// child must be chosen by the same sign.
template <class T> bool KDTree<T>::HasCoherentSigns(const RayQuad& packet) {
    const int x = SignMask(Float4::Load(packet.inverseDirectionX));
    const int y = SignMask(Float4::Load(packet.inverseDirectionY));
    const int z = SignMask(Float4::Load(packet.inverseDirectionZ));
    const auto agree = [](int signs) { return signs == 0 || signs == 0xF; };
    return agree(x) && agree(y) && agree(z);
}

template <class T> Float4 KDTree<T>::IntersectLaneByLane(RayQuad& packet) const {
    const int live = SignMask(AndNot(Float4::Load(packet.tMin) <= Float4::Load(packet.tMax),
                                     Float4::LoadMask(packet.stoppedMask)));
    packet.UpdateToRays();
    alignas(16) std::uint32_t hits[4] = {0, 0, 0, 0};
    for (int lane = 0; lane < 4; ++lane)
        if ((live & (1 << lane)) && Intersect(*packet.rays[lane]))
            hits[lane] = 0xFFFFFFFFu;
    packet.UpdateFromRays();
    return Float4::LoadMask(hits);
}

template <class T> Float4 KDTree<T>::Intersect(RayQuad& packet) const {
    if (nodes.empty())
        return Float4();
    if (!packet.commonOrigin && !HasCoherentSigns(packet))
        return IntersectLaneByLane(packet);

    const Float4 savedMin = Float4::Load(packet.tMin);
    const Float4 savedMax = Float4::Load(packet.tMax);
    bounds.Intersect(packet);
    Float4 tMin = Float4::Load(packet.tMin);
    Float4 tMax = Float4::Load(packet.tMax);
    savedMin.Store(packet.tMin);
    savedMax.Store(packet.tMax);
    const auto liveLanes = [&packet](Float4 lower, Float4 upper) {
        return AndNot(lower <= upper, Float4::LoadMask(packet.stoppedMask));
    };
    if (!AnyLane(liveLanes(tMin, tMax)))
        return Float4();

    KDTreePacketStackEntry stack[KDTreeUnorderedEntries::MaxDepth];
    int top = 0;
    const float* const origins[3] = {packet.originX, packet.originY, packet.originZ};
    const float* const inverses[3] = {packet.inverseDirectionX, packet.inverseDirectionY,
                                      packet.inverseDirectionZ};
    const Float4 infinity(std::numeric_limits<float>::infinity());
    KDTreeMailbox mailbox;
    Float4 result;
    const Node* node = nodes.data();
    KDTreeUnorderedEntries unordered;

    for (;;) {
        while (!node->IsLeaf()) {
            const int axis = node->Axis();
            const Node* first = node->FirstChild();
            __builtin_prefetch(first);
            const Float4 toPlane = Float4(node->SplitPosition()) - Float4::Load(origins[axis]);
            Float4 tSplit = toPlane * Float4::Load(inverses[axis]);
            // A lane in the plane (0 * infinity) has no crossing: like a single ray, it takes
            // both sides.
            const Float4 inPlane = AndNot(Float4::AllOnes(), tSplit == tSplit);
            bool firstIsNear;
            if (packet.commonOrigin) {
                if (AnyLane((tSplit == Float4()) | inPlane)) {
                    assert(top < maxDepth);
                    unordered.Mark(top);
                    tMin.Store(stack[top].tMin);
                    tMax.Store(stack[top].tMax);
                    stack[top++].node = first + 1;
                    node = first;
                    continue;
                }
                tSplit = Select(SpreadSign(tSplit), infinity, tSplit);
                firstIsNear = SignMask(toPlane) != 0xF;
            } else {
                firstIsNear = (SignMask(Float4::Load(inverses[axis])) & 1) == 0;
            }
            const Node* nearChild = firstIsNear ? first : first + 1;
            const Node* farChild = firstIsNear ? first + 1 : first;
            const Float4 live = liveLanes(tMin, tMax);
            if (!AnyLane(((tMin <= tSplit) | inPlane) & live)) {
                node = farChild;
            } else if (!AnyLane(((tSplit <= tMax) | inPlane) & live)) {
                node = nearChild;
            } else {
                assert(top < maxDepth);
                if (AnyLane(inPlane & live))
                    unordered.Mark(top);
                Max(tSplit, tMin).Store(stack[top].tMin);
                tMax.Store(stack[top].tMax);
                stack[top++].node = farChild;
                tMax = Min(tSplit, tMax);
                node = nearChild;
            }
        }
        const std::uint32_t count = node->ObjectCount();
        if (count >= 1 && AnyLane(liveLanes(tMin, tMax))) {
            const std::uint32_t* objects = count == 1 ? &node->word0 : &objectIndices[node->word0];
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t object = objects[i];
                if (mailbox.Contains(object))
                    continue;
                mailbox.Add(object);
                if (i + 1 < count)
                    Objects::Prefetch(*owner, objects[i + 1]);
                result = result | Objects::Intersect(*owner, object, packet);
            }
            // Four blocked probes visit no further leaf, so the rest of the stack is moot.
            if (SignMask(Float4::LoadMask(packet.stoppedMask)) == 0xF)
                break;
        }

        if (!AnyLane(tMax < Float4::Load(packet.hitDistance)))
            top = unordered.Resume();
        if (top == 0)
            break;
        --top;
        unordered.Clear(top);
        node = stack[top].node;
        tMin = Float4::Load(stack[top].tMin);
        tMax = Float4::Load(stack[top].tMax);
    }
    return result;
}

} // namespace Vorel
