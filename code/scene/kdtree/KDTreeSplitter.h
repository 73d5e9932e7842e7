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
    // formed once: a sweep evaluates it at every event position. The axis is a template
    // argument so that the sweep's loop picks no extent by index: the side areas are formed
    // from the product of the two fixed extents, in the same operations and order as
    // SurfaceArea, so every cost keeps its bits.
    template <int Axis> class SplitCostOnAxis {
    public:
        SplitCostOnAxis(const BoundingBox& nodeBounds, float inverseArea)
            : lowest_(nodeBounds.min[Axis]), highest_(nodeBounds.max[Axis]),
              extents_{nodeBounds.max.x - nodeBounds.min.x, nodeBounds.max.y - nodeBounds.min.y,
                       nodeBounds.max.z - nodeBounds.min.z},
              fixedProduct_(Axis == 0   ? extents_[1] * extents_[2]
                            : Axis == 1 ? extents_[0] * extents_[2]
                                        : extents_[0] * extents_[1]),
              inverseArea_(inverseArea) {}

        std::pair<float, bool> operator()(float position, std::uint64_t below,
                                          std::uint64_t planar, std::uint64_t above) const {
            const float lowerProbability = AreaWith(position - lowest_) * inverseArea_;
            const float upperProbability = AreaWith(highest_ - position) * inverseArea_;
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
        // SurfaceArea of the node's box with the extent on Axis replaced by extent:
        // 2 (dx dy + dx dz + dy dz), summed left to right.
        float AreaWith(float extent) const {
            if (Axis == 0)
                return 2.0f * (extent * extents_[1] + extent * extents_[2] + fixedProduct_);
            if (Axis == 1)
                return 2.0f * (extents_[0] * extent + fixedProduct_ + extent * extents_[2]);
            return 2.0f * (fixedProduct_ + extents_[0] * extent + extents_[1] * extent);
        }

        // Negated comparisons so that a NaN fraction rejects the split as well. The fractions
        // are formed only for an empty side, which changes no result. Counts convert through
        // signed integers (they are far below 2^63, so the value is the same), which x86 does
        // in one instruction.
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
                      ObjectCost *
                          (lowerProbability * static_cast<float>(std::int64_t(lowerCount)) +
                           upperProbability * static_cast<float>(std::int64_t(upperCount)));
            if (hasEmptySide)
                c *= EmptySpaceBonus;
            return c;
        }

        float lowest_;
        float highest_;
        float extents_[3];
        float fixedProduct_;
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
    if (axis == 0)
        return SplitCostOnAxis<0>(nodeBounds, inverseArea)(position, below, planar, above);
    if (axis == 1)
        return SplitCostOnAxis<1>(nodeBounds, inverseArea)(position, below, planar, above);
    return SplitCostOnAxis<2>(nodeBounds, inverseArea)(position, below, planar, above);
}

} // namespace Vorel
