#pragma once

#include "scene/BoundingBox.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vorel {

// Where to cut a kd-tree node. Axis 3 makes the node a leaf. Objects lying in the split plane
// go to the lower child when planarToLeft is set, else to the upper one.
struct KDTreeSplitChoice {
    std::uint8_t axis = 3;
    float position = 0.0f;
    bool planarToLeft = true;
};

// Chooses the split of one node from the boxes of its objects and the node's own box.
class KDTreeSplitter {
public:
    virtual ~KDTreeSplitter() = default;
    virtual KDTreeSplitChoice operator()(const std::vector<BoundingBox>& boxes,
                                         const BoundingBox& nodeBounds) const = 0;
    // The same choice for count boxes held elsewhere: the builder calls this, so that a node's
    // boxes need no vector of their own. This one copies them into a vector for operator().
    virtual KDTreeSplitChoice Choose(const BoundingBox* boxes, std::size_t count,
                                     const BoundingBox& nodeBounds) const;

    // The surface-area cost of splitting nodeBounds at position on axis with below objects
    // wholly below, planar objects in the plane and above objects wholly above. Returns the
    // cheaper placement of the planar objects: (cost, true) when they go above. FLT_MAX marks a
    // split that would leave an empty child thinner than a tenth of the node.
    static std::pair<float, bool> EvaluateSplitCost(float position, int axis, std::uint64_t below,
                                                    std::uint64_t planar, std::uint64_t above,
                                                    const BoundingBox& nodeBounds);

    // The cost of a traversal step and of one object test; a leaf of n objects costs
    // ObjectCost * n.
    static constexpr float TraversalCost = 1.0f;
    static constexpr float ObjectCost = 20.0f;

protected:
    // EvaluateSplitCost with 1 / the node's surface area already formed, as that form forms it,
    // so that a sweep computes it once per node.
    static std::pair<float, bool> EvaluateSplitCost(float position, int axis, std::uint64_t below,
                                                    std::uint64_t planar, std::uint64_t above,
                                                    const BoundingBox& nodeBounds,
                                                    float inverseArea);
    static float InverseSurfaceArea(const BoundingBox& box);

    // EvaluateSplitCost for one node and axis, with what does not depend on the position
    // formed once: a sweep evaluates it at every event position.
    class SplitCostOnAxis {
    public:
        SplitCostOnAxis(const BoundingBox& nodeBounds, int axis, float inverseArea)
            : axis_(axis), lowest_(nodeBounds.min[axis]), highest_(nodeBounds.max[axis]),
              extents_{nodeBounds.max.x - nodeBounds.min.x, nodeBounds.max.y - nodeBounds.min.y,
                       nodeBounds.max.z - nodeBounds.min.z},
              inverseArea_(inverseArea) {}

        std::pair<float, bool> operator()(float position, std::uint64_t below,
                                          std::uint64_t planar, std::uint64_t above) const {
            float lowerExtents[3] = {extents_[0], extents_[1], extents_[2]};
            float upperExtents[3] = {extents_[0], extents_[1], extents_[2]};
            lowerExtents[axis_] = position - lowest_;
            upperExtents[axis_] = highest_ - position;
            const float lowerProbability =
                SurfaceArea(lowerExtents[0], lowerExtents[1], lowerExtents[2]) * inverseArea_;
            const float upperProbability =
                SurfaceArea(upperExtents[0], upperExtents[1], upperExtents[2]) * inverseArea_;
            const auto cost = [&](std::uint64_t lowerCount, std::uint64_t upperCount) {
                return Cost(position, lowerProbability, upperProbability, lowerCount, upperCount);
            };
            if (planar == 0)
                return {cost(below, above), false};
            const float planarBelow = cost(below + planar, above);
            const float planarAbove = cost(below, above + planar);
            if (planarAbove <= planarBelow)
                return {planarAbove, true};
            return {planarBelow, false};
        }

    private:
        // Negated comparisons so that a NaN fraction rejects the split as well. The fractions
        // are formed only for an empty side, which changes no result.
        float Cost(float position, float lowerProbability, float upperProbability,
                   std::uint64_t lowerCount, std::uint64_t upperCount) const {
            const bool hasEmptySide = lowerCount == 0 || upperCount == 0;
            if (hasEmptySide) {
                const float extent = highest_ - lowest_;
                if (lowerCount == 0 &&
                    !((position - lowest_) / extent >= SmallestEmptyFraction))
                    return FLT_MAX;
                if (upperCount == 0 &&
                    !((highest_ - position) / extent >= SmallestEmptyFraction))
                    return FLT_MAX;
            }
            float c = TraversalCost +
                      ObjectCost * (lowerProbability * static_cast<float>(lowerCount) +
                                    upperProbability * static_cast<float>(upperCount));
            if (hasEmptySide)
                c *= EmptySpaceBonus;
            return c;
        }

        int axis_;
        float lowest_;
        float highest_;
        float extents_[3];
        float inverseArea_;
    };

private:
    static constexpr float EmptySpaceBonus = 0.8f;
    static constexpr float SmallestEmptyFraction = 0.1f;

    static float SurfaceArea(float dx, float dy, float dz) {
        return 2.0f * (dx * dy + dx * dz + dy * dz);
    }
};

inline std::pair<float, bool>
KDTreeSplitter::EvaluateSplitCost(float position, int axis, std::uint64_t below,
                                  std::uint64_t planar, std::uint64_t above,
                                  const BoundingBox& nodeBounds, float inverseArea) {
    return SplitCostOnAxis(nodeBounds, axis, inverseArea)(position, below, planar, above);
}

} // namespace Vorel
