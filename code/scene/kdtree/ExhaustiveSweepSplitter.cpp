// Split choice by the surface-area heuristic with a sweep over sorted box events, after Wald and
// Havran, "On building fast kd-trees for ray tracing, and on doing that in O(N log N)" (2006),
// including its planar events and its choice of the cheaper side for objects in the plane.
// Choose sorts a node's events itself (the O(N log^2 N) variant, for callers that hold only the
// boxes); the tree builder instead keeps every node's events sorted and splits them between the
// children, as the paper's O(N log N) build does, and calls ChooseFromEvents. The sort is a
// radix sort on integer keys, because it dominates a per-node build; the cost constants (1 per
// step, 20 per object, 0.8 for an empty side that is at least a tenth of the node) are our own.

#include "scene/kdtree/ExhaustiveSweepSplitter.h"

#include <algorithm>

namespace Vorel {

namespace {

constexpr std::size_t RadixBits = 12;
constexpr std::size_t RadixBuckets = std::size_t(1) << RadixBits;
constexpr std::size_t SmallSort = 1024;
// The most events a node may have for its lists to live in the per-thread buffers: 32 KiB each.
constexpr std::size_t MaxKeptEvents = 4096;
// The position and type take bits 30 to 63.
constexpr std::size_t SortedBitsFrom = 30;

bool PositionThenType(std::uint64_t a, std::uint64_t b) {
    return (a >> SortedBitsFrom) < (b >> SortedBitsFrom);
}

} // namespace

void ExhaustiveSweepSplitter::SortEvents(std::vector<std::uint64_t>& events,
                                         std::vector<std::uint64_t>& scratch) {
    if (events.size() < SmallSort) {
        SortEvents(events.data(), events.size(), nullptr);
        return;
    }
    scratch.resize(events.size());
    if (SortEvents(events.data(), events.size(), scratch.data()) != events.data())
        events.swap(scratch);
}

std::uint64_t* ExhaustiveSweepSplitter::SortEvents(std::uint64_t* events, std::size_t count,
                                                   std::uint64_t* scratch) {
    if (count < SmallSort) {
        std::sort(events, events + count, PositionThenType);
        return events;
    }
    std::vector<std::uint32_t> counts(RadixBuckets);
    for (std::size_t shift = SortedBitsFrom; shift < 64; shift += RadixBits) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (const std::uint64_t* e = events; e != events + count; ++e)
            ++counts[(*e >> shift) & (RadixBuckets - 1)];
        std::uint32_t sum = 0;
        for (std::uint32_t& c : counts) {
            const std::uint32_t n = c;
            c = sum;
            sum += n;
        }
        for (const std::uint64_t* e = events; e != events + count; ++e)
            scratch[counts[(*e >> shift) & (RadixBuckets - 1)]++] = *e;
        std::swap(events, scratch);
    }
    return events;
}

KDTreeSplitChoice ExhaustiveSweepSplitter::operator()(const std::vector<BoundingBox>& boxes,
                                                      const BoundingBox& nodeBounds) const {
    return Choose(boxes.data(), boxes.size(), nodeBounds);
}

KDTreeSplitChoice ExhaustiveSweepSplitter::Choose(const BoundingBox* boxes, std::size_t count,
                                                  const BoundingBox& nodeBounds) const {
    // Most nodes are small, so their event lists reuse buffers kept per thread. A large node's
    // lists are its own and freed on return: kept per thread they held about 32 MB per worker
    // after one large mesh, for as long as the process lived.
    thread_local std::vector<std::uint64_t> smallEvents[3];
    thread_local std::vector<std::uint64_t> smallScratch;
    const bool isSmall = 2 * count <= MaxKeptEvents;
    std::vector<std::uint64_t> largeEvents[3], largeScratch;
    std::vector<std::uint64_t>* events = isSmall ? smallEvents : largeEvents;
    std::vector<std::uint64_t>& scratch = isSmall ? smallScratch : largeScratch;
    const std::uint64_t* lists[3] = {nullptr, nullptr, nullptr};
    std::size_t sizes[3] = {0, 0, 0};
    for (int axis = 0; axis < 3; ++axis) {
        if (nodeBounds.min[axis] == nodeBounds.max[axis])
            continue;
        events[axis].clear();
        events[axis].reserve(isSmall ? MaxKeptEvents : 2 * count);
        for (const BoundingBox* box = boxes; box != boxes + count; ++box)
            AddEvents(*box, axis, 0, events[axis]);
        SortEvents(events[axis], scratch);
        lists[axis] = events[axis].data();
        sizes[axis] = events[axis].size();
    }
    return ChooseFromEvents(lists, sizes, count, nodeBounds);
}

// A position's events are counted in registers, not in an array indexed by type: the sum of
// the types (end 0, planar 1, start 2) and the number of odd ones, the planar events, give the
// three counts.
template <int Axis>
void ExhaustiveSweepSplitter::Sweep(const std::uint64_t* list, std::size_t size,
                                    std::uint64_t count, const BoundingBox& nodeBounds,
                                    float inverseArea, bool solid, float& bestCost,
                                    KDTreeSplitChoice& best) {
    const float lowest = nodeBounds.min[Axis];
    const float highest = nodeBounds.max[Axis];
    const SplitCostOnAxis<Axis> evaluate(nodeBounds, inverseArea);
    std::uint64_t below = 0;
    std::uint64_t above = count;
    for (std::size_t i = 0; i < size;) {
        const std::uint64_t key = list[i] >> 32;
        const std::size_t first = i;
        std::uint64_t typeSum = 0, planars = 0;
        do {
            const std::uint64_t type = (list[i] >> 30) & 3;
            typeSum += type;
            planars += type & Planar;
            ++i;
        } while (i < size && list[i] >> 32 == key);
        const std::uint64_t starts = (typeSum - planars) / Start;
        const std::uint64_t ends = (i - first) - planars - starts;
        const float position = KeyPosition(key);
        above -= ends + planars;
        const bool inside = lowest < position && position < highest;
        const bool onBoundary = position == lowest || position == highest;
        if (inside || (solid && onBoundary)) {
            const std::pair<float, bool> split = evaluate(position, below, planars, above);
            if (split.first < bestCost) {
                bestCost = split.first;
                best.axis = static_cast<std::uint8_t>(Axis);
                best.position = position;
                best.planarToLeft = !split.second;
            }
        }
        below += starts + planars;
    }
}

KDTreeSplitChoice ExhaustiveSweepSplitter::ChooseFromEvents(const std::uint64_t* const events[3],
                                                            const std::size_t sizes[3],
                                                            std::size_t count,
                                                            const BoundingBox& nodeBounds) {
    const std::uint64_t n = count;
    float bestCost = ObjectCost * static_cast<float>(n);
    KDTreeSplitChoice best;

    const bool solid = nodeBounds.min.x != nodeBounds.max.x &&
                       nodeBounds.min.y != nodeBounds.max.y && nodeBounds.min.z != nodeBounds.max.z;
    const float inverseArea = InverseSurfaceArea(nodeBounds);
    if (nodeBounds.min.x != nodeBounds.max.x)
        Sweep<0>(events[0], sizes[0], n, nodeBounds, inverseArea, solid, bestCost, best);
    if (nodeBounds.min.y != nodeBounds.max.y)
        Sweep<1>(events[1], sizes[1], n, nodeBounds, inverseArea, solid, bestCost, best);
    if (nodeBounds.min.z != nodeBounds.max.z)
        Sweep<2>(events[2], sizes[2], n, nodeBounds, inverseArea, solid, bestCost, best);
    return best;
}

} // namespace Vorel
