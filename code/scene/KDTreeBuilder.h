#pragma once

#include "scene/BoundingBox.h"
#include "scene/KDTreeNode.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Vorel {

class KDTreeSplitter;

// The part of a kd-tree build that does not depend on what the objects are: the recursive
// split of object lists into the node array. The tree hands it the valid objects' numbers and
// boxes and a way to clip one object at a plane.
class KDTreeBuilder {
public:
    using ClipFunction = std::function<std::pair<BoundingBox, BoundingBox>(
        std::uint32_t object, const BoundingBox& box, char axis, float position)>;

    // ceil(1.3 log2 n) + 8: 8 for one object, 21 for 1,000.
    static int MaxDepthFor(std::uint64_t objectCount);

    KDTreeBuilder(std::vector<KDTreeNode>& nodes, std::vector<std::uint32_t>& objectIndices,
                  const KDTreeSplitter& splitter, ClipFunction clip);

    // Replaces the node array with a tree over the objects, at most depth levels deep.
    void Build(std::vector<std::uint32_t> indices, std::vector<BoundingBox> boxes,
               const BoundingBox& bounds, int depth);

private:
    void Split(std::size_t node, std::vector<std::uint32_t> indices, std::vector<BoundingBox> boxes,
               const BoundingBox& nodeBounds, int depth);

    std::vector<KDTreeNode>& nodes_;
    std::vector<std::uint32_t>& objectIndices_;
    const KDTreeSplitter& splitter_;
    ClipFunction clip_;
};

} // namespace Vorel
