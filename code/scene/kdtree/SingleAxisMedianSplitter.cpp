/*
 * Picks a split plane by counting box boundaries instead of estimating costs. The operator takes
 * the axes in the order AxesByExtent returns and stops at the first with a boundary strictly
 * inside the node. Choose is inherited, so its calls arrive here with the boxes copied into a
 * vector.
 */
#include "scene/kdtree/SingleAxisMedianSplitter.h"

#include <algorithm>
#include <array>
#include <cfloat>

namespace Vorel {

namespace {

// Axes by decreasing extent; of two equal extents the later axis comes first.
std::array<int, 3> AxesByExtent(const BoundingBox& bounds) {
    const float e[3] = {bounds.max.x - bounds.min.x, bounds.max.y - bounds.min.y,
                        bounds.max.z - bounds.min.z};
    int first = 2;
    if (e[0] > e[1] && e[0] > e[2])
        first = 0;
    else if (e[1] > e[0] && e[1] > e[2])
        first = 1;
    int second = (first + 1) % 3;
    int third = (first + 2) % 3;
    // Index order first, so that the test below puts the later axis ahead on a tie: extents 2, 5,
    // 2 give 1, 2, 0.
    if (second > third)
        std::swap(second, third);
    if (!(e[second] > e[third]))
        std::swap(second, third);
    return {first, second, third};
}

} // namespace

KDTreeSplitChoice SingleAxisMedianSplitter::operator()(const std::vector<BoundingBox>& boxes,
                                                       const BoundingBox& nodeBounds) const {
    KDTreeSplitChoice choice;
    for (int axis : AxesByExtent(nodeBounds)) {
        const float lowest = nodeBounds.min[axis];
        const float highest = nodeBounds.max[axis];
        if (!(highest > lowest))
            continue;
        const float middle = (lowest + highest) * 0.5f;
        std::uint64_t belowCount = 0;
        std::uint64_t aboveCount = 0;
        float largestBelow = -FLT_MAX;
        float smallestAbove = FLT_MAX;
        for (const BoundingBox& box : boxes) {
            for (float c : {box.min[axis], box.max[axis]}) {
                // Boundaries on the node's own faces do not count, since a plane there would
                // divide nothing.
                if (!(lowest < c && c < highest))
                    continue;
                if (c < middle) {
                    ++belowCount;
                    largestBelow = std::max(largestBelow, c);
                } else {
                    ++aboveCount;
                    smallestAbove = std::min(smallestAbove, c);
                }
            }
        }
        if (belowCount + aboveCount == 0)
            continue;
        choice.axis = static_cast<std::uint8_t>(axis);
        // The chosen side has at least one boundary, so neither FLT_MAX start value can get out.
        // In a node from 0 to 10, boundaries 2, 3 and 7 give 3; 2 and 7 tie and give 7.
        choice.position = belowCount > aboveCount ? largestBelow : smallestAbove;
        choice.planarToLeft = true;
        return choice;
    }
    // Still axis 3, a leaf: no axis had a boundary inside.
    return choice;
}

} // namespace Vorel
