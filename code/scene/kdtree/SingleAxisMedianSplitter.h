#pragma once

#include "scene/kdtree/KDTreeSplitter.h"

namespace Vorel {

// Splits at the box boundary nearest the middle of the node's longest axis that has one, on
// the side holding more boundaries. No cost model; kept as an alternative.
class SingleAxisMedianSplitter : public KDTreeSplitter {
public:
    KDTreeSplitChoice operator()(const std::vector<BoundingBox>& boxes,
                                 const BoundingBox& nodeBounds) const override;
};

} // namespace Vorel
