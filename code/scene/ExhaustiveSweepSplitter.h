#pragma once

#include "scene/KDTreeSplitter.h"

namespace Vorel {

// The surface-area heuristic evaluated at every box boundary of the node, by sweeping the
// sorted start, end and planar events of each axis. Every tree the renderer builds uses it.
class ExhaustiveSweepSplitter : public KDTreeSplitter {
public:
    KDTreeSplitChoice operator()(const std::vector<BoundingBox>& boxes,
                                 const BoundingBox& nodeBounds) const override;
    KDTreeSplitChoice Choose(const BoundingBox* boxes, std::size_t count,
                             const BoundingBox& nodeBounds) const override;
};

} // namespace Vorel
