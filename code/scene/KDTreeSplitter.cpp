/*
 * Scores a cut of a kd-tree node by the surface area heuristic: each child's share of the node's
 * surface area stands for the chance that a ray enters it, and weights its object count. The
 * public cost call forms the reciprocal of the node's area and forwards to the overload that takes
 * it ready-made. Choose only adapts a raw array to the virtual operator() that makes the decision.
 */
#include "scene/KDTreeSplitter.h"

#include <cfloat>

namespace Vorel {

namespace {

constexpr float EmptySpaceBonus = 0.8f;
constexpr float SmallestEmptyFraction = 0.1f;

float SurfaceArea(const BoundingBox& box) {
    const float dx = box.max.x - box.min.x;
    const float dy = box.max.y - box.min.y;
    const float dz = box.max.z - box.min.z;
    return 2.0f * (dx * dy + dx * dz + dy * dz);
}

} // namespace

KDTreeSplitChoice KDTreeSplitter::Choose(const BoundingBox* boxes, std::size_t count,
                                         const BoundingBox& nodeBounds) const {
    return (*this)(std::vector<BoundingBox>(boxes, boxes + count), nodeBounds);
}

// The box needs a nonzero area, or the reciprocal is not finite.
float KDTreeSplitter::InverseSurfaceArea(const BoundingBox& box) {
    return 1.0f / SurfaceArea(box);
}

std::pair<float, bool> KDTreeSplitter::EvaluateSplitCost(float position, int axis,
                                                         std::uint64_t below, std::uint64_t planar,
                                                         std::uint64_t above,
                                                         const BoundingBox& nodeBounds) {
    return EvaluateSplitCost(position, axis, below, planar, above, nodeBounds,
                             InverseSurfaceArea(nodeBounds));
}

std::pair<float, bool> KDTreeSplitter::EvaluateSplitCost(float position, int axis,
                                                         std::uint64_t below, std::uint64_t planar,
                                                         std::uint64_t above,
                                                         const BoundingBox& nodeBounds,
                                                         float inverseArea) {
    // Cutting a unit cube in the middle gives two children of area 4 out of 6. With two objects on
    // each side the cost is 1 + 20 * (2/3 * 2 + 2/3 * 2), about 54.3, against 80 for a leaf of
    // four.
    BoundingBox lowerBounds = nodeBounds;
    BoundingBox upperBounds = nodeBounds;
    lowerBounds.max[axis] = position;
    upperBounds.min[axis] = position;
    const float extent = nodeBounds.max[axis] - nodeBounds.min[axis];
    const float lowerFraction = (position - nodeBounds.min[axis]) / extent;
    const float upperFraction = (nodeBounds.max[axis] - position) / extent;
    const float lowerProbability = SurfaceArea(lowerBounds) * inverseArea;
    const float upperProbability = SurfaceArea(upperBounds) * inverseArea;

    // Negated comparisons so that a NaN fraction rejects the split as well.
    const auto cost = [&](std::uint64_t lowerCount, std::uint64_t upperCount) {
        if (lowerCount == 0 && !(lowerFraction >= SmallestEmptyFraction))
            return FLT_MAX;
        if (upperCount == 0 && !(upperFraction >= SmallestEmptyFraction))
            return FLT_MAX;
        float c = TraversalCost + ObjectCost * (lowerProbability * static_cast<float>(lowerCount) +
                                                upperProbability * static_cast<float>(upperCount));
        // The bonus scales the traversal cost too.
        if (lowerCount == 0 || upperCount == 0)
            c *= EmptySpaceBonus;
        return c;
    };

    if (planar == 0)
        return {cost(below, above), false};
    // Planar objects can fill an otherwise empty side, so one placement may be rejected as too
    // thin while the other is not. A tie puts them above.
    const float planarBelow = cost(below + planar, above);
    const float planarAbove = cost(below, above + planar);
    if (planarAbove <= planarBelow)
        return {planarAbove, true};
    return {planarBelow, false};
}

} // namespace Vorel
