#include "scene/KDTreeBuilder.h"

#include "scene/KDTreeSplitter.h"

#include <cmath>

namespace Vorel {

int KDTreeBuilder::MaxDepthFor(std::uint64_t objectCount) {
    // An empty owner builds no tree; the floor of one object keeps log2 finite.
    const double n = static_cast<double>(objectCount > 1 ? objectCount : 1);
    return static_cast<int>(std::ceil(1.3 * std::log(n) / std::log(2.0))) + 8;
}

KDTreeBuilder::KDTreeBuilder(std::vector<KDTreeNode>& nodes,
                             std::vector<std::uint32_t>& objectIndices,
                             const KDTreeSplitter& splitter, ClipFunction clip)
    : nodes_(nodes), objectIndices_(objectIndices), splitter_(splitter), clip_(std::move(clip)) {}

void KDTreeBuilder::Build(std::vector<std::uint32_t> indices, std::vector<BoundingBox> boxes,
                          const BoundingBox& bounds, int depth) {
    nodes_.clear();
    objectIndices_.clear();
    nodes_.emplace_back();
    Split(0, std::move(indices), std::move(boxes), bounds, depth);
    nodes_.shrink_to_fit();
    objectIndices_.shrink_to_fit();
}

void KDTreeBuilder::Split(std::size_t node, std::vector<std::uint32_t> indices,
                          std::vector<BoundingBox> boxes, const BoundingBox& nodeBounds,
                          int depth) {
    KDTreeSplitChoice choice;
    if (depth > 0 && indices.size() >= 2)
        choice = splitter_(boxes, nodeBounds);
    if (choice.axis > 2) {
        nodes_[node].AddObjectIndices(objectIndices_, indices);
        return;
    }

    const int axis = choice.axis;
    const float p = choice.position;
    std::vector<std::uint32_t> lowerIndices, upperIndices;
    std::vector<BoundingBox> lowerBoxes, upperBoxes;
    lowerIndices.reserve(indices.size());
    lowerBoxes.reserve(indices.size());
    upperIndices.reserve(indices.size());
    upperBoxes.reserve(indices.size());
    const auto toLower = [&](std::uint32_t object, const BoundingBox& box) {
        lowerIndices.push_back(object);
        lowerBoxes.push_back(box);
    };
    const auto toUpper = [&](std::uint32_t object, const BoundingBox& box) {
        upperIndices.push_back(object);
        upperBoxes.push_back(box);
    };
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const BoundingBox& box = boxes[i];
        const float lo = box.min[axis];
        const float hi = box.max[axis];
        if (lo == p && hi == p) {
            if (choice.planarToLeft)
                toLower(indices[i], box);
            else
                toUpper(indices[i], box);
        } else if (p >= lo && p >= hi) {
            toLower(indices[i], box);
        } else if (lo >= p && hi >= p) {
            toUpper(indices[i], box);
        } else {
            const std::pair<BoundingBox, BoundingBox> parts =
                clip_(indices[i], box, static_cast<char>(axis), p);
            if (parts.first.IsValid())
                toLower(indices[i], parts.first);
            if (parts.second.IsValid())
                toUpper(indices[i], parts.second);
        }
    }
    indices = {};
    boxes = {};

    const std::size_t first = nodes_.size();
    nodes_.emplace_back();
    nodes_.emplace_back();
    nodes_[node].SetInterior(axis, p, (first - node) * sizeof(KDTreeNode));

    BoundingBox lowerBounds = nodeBounds;
    BoundingBox upperBounds = nodeBounds;
    lowerBounds.max[axis] = p;
    upperBounds.min[axis] = p;
    upperIndices.shrink_to_fit();
    upperBoxes.shrink_to_fit();
    Split(first, std::move(lowerIndices), std::move(lowerBoxes), lowerBounds, depth - 1);
    Split(first + 1, std::move(upperIndices), std::move(upperBoxes), upperBounds, depth - 1);
}

} // namespace Vorel
