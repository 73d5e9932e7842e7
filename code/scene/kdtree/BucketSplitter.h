#pragma once

#include "scene/kdtree/KDTreeSplitter.h"

namespace Vorel {

// The surface-area heuristic evaluated at 33 evenly spaced planes per axis, from box counts in
// 32 buckets. Cheaper than the exhaustive sweep and coarser; kept as an alternative.
class BucketSplitter : public KDTreeSplitter {
public:
    KDTreeSplitChoice operator()(const std::vector<BoundingBox>& boxes,
                                 const BoundingBox& nodeBounds) const override;
};

} // namespace Vorel
