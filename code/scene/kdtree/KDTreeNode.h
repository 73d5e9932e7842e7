#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Vorel {

// One kd-tree node in two 32-bit words. Interior: word 0 holds bit 31, the byte offset to the
// first child (a multiple of 8) and the split axis in the two low bits; word 1 the split
// position. Leaf: word 0 is the single object number, 0 when empty, or the start of the leaf's
// run in the tree's objectIndices; word 1 the object count. The two children are adjacent, the
// lower one first, so a descent needs one offset and no child pointers.
struct KDTreeNode {
    static constexpr std::uint32_t InteriorBit = 0x80000000u;
    // Bit 31 tells the kinds apart, so neither an offset nor a leaf's word 0 may reach it.
    static constexpr std::uint64_t WordLimit = 0x80000000u;

    bool IsLeaf() const { return (word0 & InteriorBit) == 0; }
    int Axis() const { return static_cast<int>(word0 & 3u); }
    std::uint32_t ChildOffset() const { return word0 & 0x7FFFFFFCu; }
    float SplitPosition() const {
        float position;
        std::memcpy(&position, &word1, sizeof position);
        return position;
    }
    std::uint32_t ObjectCount() const { return word1; }
    const KDTreeNode* FirstChild() const {
        return reinterpret_cast<const KDTreeNode*>(reinterpret_cast<const char*>(this) +
                                                   ChildOffset());
    }

    // Throws boost::numeric::positive_overflow when the offset does not fit below bit 31.
    void SetInterior(int axis, float position, std::uint64_t offsetBytes);
    // Makes this node a leaf over indices; a run of two or more is appended to objectIndices.
    // Throws boost::numeric::positive_overflow when a word would not fit.
    void AddObjectIndices(std::vector<std::uint32_t>& objectIndices,
                          const std::vector<std::uint32_t>& indices);
    void AddObjectIndices(std::vector<std::uint32_t>& objectIndices, const std::uint32_t* indices,
                          std::size_t count);

    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
};

static_assert(sizeof(KDTreeNode) == 8, "kd-tree nodes are two words, siblings side by side");

} // namespace Vorel
