/*
 * Checks that walking a node's ring of references yields the strong and weak pointers currently
 * bound to that node, and drops a pointer once it is destroyed.
 */
#include "scene/ReferenceRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct Node : Vorel::detail::update_callback<Node>, Vorel::enable_updateable_from_this<Node, Node> {
    virtual ~Node() = default;
    void pointer_changed(const Node*, Node*) override {}
};

using Strong = Vorel::updateable_ptr<Node, Node>;
using Weak = Vorel::weak_updateable_ptr<Node, Node>;
using Member = Vorel::detail::updateable_ptr_base<Node>;

// Sorts by address so that the comparisons do not depend on the order in which the ring links its
// members; expected lists go through Sorted for the same reason.
std::vector<const Member*> Walk(const Node& node) {
    std::vector<const Member*> members;
    for (const Member* member : Vorel::ReferenceRing(node))
        members.push_back(member);
    std::sort(members.begin(), members.end());
    return members;
}

std::vector<const Member*> Sorted(std::vector<const Member*> members) {
    std::sort(members.begin(), members.end());
    return members;
}

// The walk meets each reference once and never the node's anchor: callers read each member's
// owner, and the anchor's is none of theirs.
TEST(ReferenceRing, MeetsEveryReferenceButTheAnchor) {
    Node* node = new Node;
    // Nothing refers to this node, so its walk has to come out empty.
    Node other;
    auto first = std::make_unique<Strong>(node);
    EXPECT_EQ(Walk(*node), (std::vector<const Member*>{first.get()}));

    const Weak weak(node);
    const Strong unrelated(new Node);
    const Strong second(*first);
    EXPECT_EQ(Walk(*node), Sorted({first.get(), &weak, &second}));
    EXPECT_TRUE(Walk(other).empty());

    // Destroying a pointer must unlink it; second still holds the node, so it can be walked
    // afterwards.
    first.reset();
    EXPECT_EQ(Walk(*node), Sorted({&weak, &second}));
}

} // namespace
