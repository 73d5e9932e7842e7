// Split choice by the surface-area heuristic with a sweep over sorted box events, after Wald and
// Havran, "On building fast kd-trees for ray tracing, and on doing that in O(N log N)" (2006),
// including its planar events and its choice of the cheaper side for objects in the plane.
// We differ in three ways: the events are sorted again at every node (the O(N log^2 N) variant,
// which keeps the splitter a per-node function of the boxes); the sort is a radix sort on
// integer keys, because the sort dominates the build; and the cost constants (1 per step, 20
// per object, 0.8 for an empty side that is at least a tenth of the node) are our own.

#include "scene/ExhaustiveSweepSplitter.h"

#include <algorithm>
#include <cstring>

namespace Vorel {

namespace {

// Event types in their order at one position: ends, then planar objects, then starts.
enum EventType : std::uint64_t { End = 0, Planar = 1, Start = 2 };

// Float bits turned into an unsigned key with the same order. Adding +0 first makes -0 the
// same position as +0, so the sweep never sees the two as distinct planes.
std::uint64_t PositionKey(float position) {
    position += 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &position, sizeof bits);
    bits = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    return bits;
}

float KeyPosition(std::uint64_t key) {
    std::uint32_t bits = static_cast<std::uint32_t>(key);
    bits = (bits & 0x80000000u) ? (bits & 0x7FFFFFFFu) : ~bits;
    float position;
    std::memcpy(&position, &bits, sizeof position);
    return position;
}

constexpr std::size_t RadixBits = 12;
constexpr std::size_t RadixBuckets = std::size_t(1) << RadixBits;
constexpr std::size_t SmallSort = 1024;
// The most events a node may have for its lists to live in the per-thread buffers: 32 KiB each.
constexpr std::size_t MaxKeptEvents = 4096;

// Events are (position key << 2 | type); the 34 significant bits take three passes.
void SortEvents(std::vector<std::uint64_t>& events, std::vector<std::uint64_t>& scratch) {
    if (events.size() < SmallSort) {
        std::sort(events.begin(), events.end());
        return;
    }
    scratch.resize(events.size());
    std::vector<std::uint32_t> counts(RadixBuckets);
    for (std::size_t shift = 0; shift < 34; shift += RadixBits) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (std::uint64_t e : events)
            ++counts[(e >> shift) & (RadixBuckets - 1)];
        std::uint32_t sum = 0;
        for (std::uint32_t& c : counts) {
            const std::uint32_t n = c;
            c = sum;
            sum += n;
        }
        for (std::uint64_t e : events)
            scratch[counts[(e >> shift) & (RadixBuckets - 1)]++] = e;
        events.swap(scratch);
    }
}

} // namespace

KDTreeSplitChoice ExhaustiveSweepSplitter::operator()(const std::vector<BoundingBox>& boxes,
                                                      const BoundingBox& nodeBounds) const {
    return Choose(boxes.data(), boxes.size(), nodeBounds);
}

KDTreeSplitChoice ExhaustiveSweepSplitter::Choose(const BoundingBox* boxes, std::size_t count,
                                                  const BoundingBox& nodeBounds) const {
    const std::uint64_t n = count;
    float bestCost = ObjectCost * static_cast<float>(n);
    KDTreeSplitChoice best;

    const bool solid = nodeBounds.min.x != nodeBounds.max.x &&
                       nodeBounds.min.y != nodeBounds.max.y && nodeBounds.min.z != nodeBounds.max.z;
    // Most nodes are small, so their event lists reuse two buffers kept per thread. A large
    // node's lists are its own and freed on return: kept per thread they held about 32 MB per
    // worker after one large mesh, for as long as the process lived.
    const float inverseArea = InverseSurfaceArea(nodeBounds);
    thread_local std::vector<std::uint64_t> smallEvents;
    thread_local std::vector<std::uint64_t> smallScratch;
    const bool isSmall = 2 * n <= MaxKeptEvents;
    std::vector<std::uint64_t> largeEvents, largeScratch;
    if (isSmall) {
        smallEvents.reserve(MaxKeptEvents);
        smallScratch.reserve(MaxKeptEvents);
    } else {
        largeEvents.reserve(2 * n);
    }
    std::vector<std::uint64_t>& events = isSmall ? smallEvents : largeEvents;
    std::vector<std::uint64_t>& scratch = isSmall ? smallScratch : largeScratch;

    for (int axis = 0; axis < 3; ++axis) {
        const float lowest = nodeBounds.min[axis];
        const float highest = nodeBounds.max[axis];
        if (lowest == highest)
            continue;
        events.clear();
        for (const BoundingBox* box = boxes; box != boxes + count; ++box) {
            if (box->min[axis] != box->max[axis]) {
                events.push_back(PositionKey(box->min[axis]) << 2 | Start);
                events.push_back(PositionKey(box->max[axis]) << 2 | End);
            } else {
                events.push_back(PositionKey(box->min[axis]) << 2 | Planar);
            }
        }
        SortEvents(events, scratch);

        std::uint64_t below = 0;
        std::uint64_t above = n;
        for (std::size_t i = 0; i < events.size();) {
            const std::uint64_t key = events[i] >> 2;
            std::uint64_t counts[3] = {0, 0, 0};
            for (; i < events.size() && events[i] >> 2 == key; ++i)
                ++counts[events[i] & 3];
            const float position = KeyPosition(key);
            above -= counts[End] + counts[Planar];
            const bool inside = lowest < position && position < highest;
            const bool onBoundary = position == lowest || position == highest;
            if (inside || (solid && onBoundary)) {
                const std::pair<float, bool> split =
                    EvaluateSplitCost(position, axis, below, counts[Planar], above, nodeBounds,
                                      inverseArea);
                if (split.first < bestCost) {
                    bestCost = split.first;
                    best.axis = static_cast<std::uint8_t>(axis);
                    best.position = position;
                    best.planarToLeft = !split.second;
                }
            }
            below += counts[Start] + counts[Planar];
        }
    }
    return best;
}

} // namespace Vorel
