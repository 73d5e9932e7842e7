/*
 * Picks a kd-tree node's split plane from binned box counts, without sorting. On an axis it bins
 * the boxes' minima and maxima, then walks the planes upward with running counts for both sides.
 * The lowest cost so far carries across axes.
 */
#include "scene/kdtree/BucketSplitter.h"

#include <array>

namespace Vorel {

namespace {

constexpr int BucketCount = 32;

} // namespace

KDTreeSplitChoice BucketSplitter::operator()(const std::vector<BoundingBox>& boxes,
                                             const BoundingBox& nodeBounds) const {
    const std::uint64_t n = boxes.size();
    // The cost of not splitting: best keeps its defaults unless a plane is strictly cheaper.
    float bestCost = ObjectCost * static_cast<float>(n);
    KDTreeSplitChoice best;

    for (int axis = 0; axis < 3; ++axis) {
        const float lowest = nodeBounds.min[axis];
        const float extent = nodeBounds.max[axis] - lowest;
        if (!(extent > 0.0f))
            continue;
        // The factor is 1/32 and must change with BucketCount.
        const float width = extent * 0.03125f;
        // The extra bucket takes coordinates at the node's maximum. Boxes may poke out of the
        // node by rounding, so the bucket number is clamped rather than trusted.
        const auto bucketOf = [&](float coordinate) {
            const float f = (coordinate - lowest) / width;
            if (!(f > 0.0f))
                return 0;
            // Checked before the cast, which is undefined for out-of-range floats.
            if (f >= static_cast<float>(BucketCount))
                return BucketCount;
            return static_cast<int>(f);
        };
        std::array<std::uint64_t, BucketCount + 1> starts{};
        std::array<std::uint64_t, BucketCount + 1> ends{};
        for (const BoundingBox& box : boxes) {
            ++starts[bucketOf(box.min[axis])];
            ++ends[bucketOf(box.max[axis])];
        }
        std::uint64_t below = 0;
        std::uint64_t above = n;
        for (int k = 0; k <= BucketCount; ++k) {
            // With lowest 0 and width 2, a box from 3 to 9 counts on both sides at planes 4, 6 and
            // 8.
            if (k > 0) {
                below += starts[k - 1];
                above -= ends[k - 1];
            }
            const float position = lowest + static_cast<float>(k) * width;
            const float cost = EvaluateSplitCost(position, axis, below, 0, above, nodeBounds).first;
            if (cost < bestCost) {
                bestCost = cost;
                best.axis = static_cast<std::uint8_t>(axis);
                best.position = position;
                best.planarToLeft = true;
            }
            // All boxes have ended, so later planes only widen the left side.
            if (above == 0)
                break;
        }
    }
    return best;
}

} // namespace Vorel
