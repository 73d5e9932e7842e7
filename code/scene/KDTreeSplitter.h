#pragma once

#include "scene/BoundingBox.h"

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
};

} // namespace Vorel
