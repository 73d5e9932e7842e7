/*
 * Packs a split or an object list into a node's two words, refusing a word 0 value that would run
 * into the bit marking interior nodes.
 */
#include "scene/kdtree/KDTreeNode.h"

#include <boost/numeric/conversion/cast.hpp>

namespace Vorel {

namespace {

// Offsets and leaf words share word 0 with the interior bit, so they must stay below 2^31.
std::uint32_t BelowInteriorBit(std::uint64_t value) {
    if (value >= KDTreeNode::WordLimit)
        throw boost::numeric::positive_overflow();
    return static_cast<std::uint32_t>(value);
}

} // namespace

void KDTreeNode::SetInterior(int axis, float position, std::uint64_t offsetBytes) {
    // The parts are simply ORed, so the offset must leave its two low bits clear for the axis:
    // offset 16 on axis 1 gives 0x80000011.
    word0 = InteriorBit | BelowInteriorBit(offsetBytes) | static_cast<std::uint32_t>(axis);
    std::memcpy(&word1, &position, sizeof word1);
}

void KDTreeNode::AddObjectIndices(std::vector<std::uint32_t>& objectIndices,
                                  const std::vector<std::uint32_t>& indices) {
    AddObjectIndices(objectIndices, indices.data(), indices.size());
}

void KDTreeNode::AddObjectIndices(std::vector<std::uint32_t>& objectIndices,
                                  const std::uint32_t* indices, std::size_t count) {
    word1 = boost::numeric_cast<std::uint32_t>(count);
    if (count == 1) {
        word0 = BelowInteriorBit(indices[0]);
    } else if (count == 0) {
        word0 = 0;
    } else {
        // Read before the insert, while the size is still the index where this run will start:
        // with 5 numbers stored, a run of 3 gets word 0 = 5.
        word0 = BelowInteriorBit(objectIndices.size());
        objectIndices.insert(objectIndices.end(), indices, indices + count);
    }
}

} // namespace Vorel
