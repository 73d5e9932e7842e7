/*
 * Supplies the splitter's convenience forms, each filling in what the caller lacks and passing on
 * to the form that does the work: a vector for operator(), or the inverse area for the cost.
 */
#include "scene/kdtree/KDTreeSplitter.h"

namespace Vorel {

KDTreeSplitChoice KDTreeSplitter::Choose(const BoundingBox* boxes, std::size_t count,
                                         const BoundingBox& nodeBounds) const {
    return (*this)(std::vector<BoundingBox>(boxes, boxes + count), nodeBounds);
}

float KDTreeSplitter::InverseSurfaceArea(const BoundingBox& box) {
    // A 1 by 2 by 3 box has area 2 (2 + 3 + 6) = 22 and gives 1/22.
    return 1.0f / SurfaceArea(box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z);
}

std::pair<float, bool> KDTreeSplitter::EvaluateSplitCost(float position, int axis,
                                                         std::uint64_t below, std::uint64_t planar,
                                                         std::uint64_t above,
                                                         const BoundingBox& nodeBounds) {
    return EvaluateSplitCost(position, axis, below, planar, above, nodeBounds,
                             InverseSurfaceArea(nodeBounds));
}

} // namespace Vorel
