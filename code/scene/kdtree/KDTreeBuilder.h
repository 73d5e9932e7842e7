#pragma once

#include "scene/BoundingBox.h"
#include "scene/kdtree/KDTreeNode.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Vorel {

class KDTreeSplitter;
class Team;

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

    // The process's worker team, or null inside a loop body: loops do not nest, and the scene
    // already builds its meshes' trees one per worker.
    static Team* AvailableTeam();

    // Replaces the node array with a tree over the objects, at most depth levels deep. With a
    // team, large subtrees are built on its workers, giving the same tree word for word; without
    // one, the calling thread builds it alone. The caller must not be inside a loop body.
    void Build(std::vector<std::uint32_t> indices, std::vector<BoundingBox> boxes,
               const BoundingBox& bounds, int depth, Team* team);

    // The fewest objects a subtree must have to be handed to a worker as a task of its own
    // (4,096 unless set); tests lower it to cut small meshes into many tasks.
    void SetTaskObjects(std::size_t count) { taskObjects_ = count > 0 ? count : 1; }
    // A subtree large enough is handed out only while a worker waits for one, unless this is
    // set: then every one is, so that tests cut a tree into the same tasks on every run.
    void SetHandOutAlways(bool always) { handOutAlways_ = always; }

private:
    void BuildHere(std::vector<std::uint32_t> indices, std::vector<BoundingBox> boxes,
                   const BoundingBox& bounds, int depth, bool sweep);

    std::vector<KDTreeNode>& nodes_;
    std::vector<std::uint32_t>& objectIndices_;
    const KDTreeSplitter& splitter_;
    ClipFunction clip_;
    std::size_t taskObjects_;
    bool handOutAlways_;
};

} // namespace Vorel
