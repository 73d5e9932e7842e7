#include "scene/UpdateablePtr.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A small target family that counts its deaths and records the callbacks its references report,
// so the ring rules can be checked without the scene node.
struct Node;
using Callback = Vorel::detail::update_callback<Node>;

struct Node : Callback, Vorel::enable_updateable_from_this<Node, Node> {
    explicit Node(int* deaths = nullptr) : deaths_(deaths) {}
    virtual ~Node() {
        if (deaths_)
            ++*deaths_;
    }
    void pointer_changed(const Node* oldNode, Node* newNode) override {
        calls.emplace_back(oldNode, newNode);
    }
    std::vector<std::pair<const Node*, Node*>> calls;
    int* deaths_;
};

struct Special : Node {
    using Node::Node;
};

using Strong = Vorel::updateable_ptr<Node, Node>;
using StrongSpecial = Vorel::updateable_ptr<Special, Node>;
using Weak = Vorel::weak_updateable_ptr<Node, Node>;

// Records the order in which owners are told of a move.
struct Recorder : Callback {
    explicit Recorder(std::string name, std::vector<std::string>* log) : name_(name), log_(log) {}
    void pointer_changed(const Node*, Node*) override { log_->push_back(name_); }
    std::string name_;
    std::vector<std::string>* log_;
};

int RingSize(const Vorel::detail::updateable_ptr_base<Node>& member) {
    int size = 0;
    const Vorel::detail::updateable_ptr_base<Node>* m = &member;
    do {
        ++size;
        EXPECT_EQ(m->next_in_ring()->previous_in_ring(), m);
        m = m->next_in_ring();
    } while (m != &member);
    return size;
}

TEST(UpdateablePtr, LastStrongReferenceDeletesAndClearsWeakOnes) {
    int deaths = 0;
    Node* node = new Node(&deaths);
    auto first = std::make_unique<Strong>(node);
    auto second = std::make_unique<Strong>(*first);
    Weak weak(*first, nullptr);
    EXPECT_EQ(RingSize(weak), 4); // anchor, two strong, one weak

    first.reset();
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(weak.get(), node);

    second.reset();
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(weak.get(), nullptr);
    EXPECT_EQ(RingSize(weak), 1);
}

TEST(UpdateablePtr, AssignmentRules) {
    int deaths = 0;
    Node* a = new Node(&deaths);
    Node* b = new Node(&deaths);
    Strong refA(a);
    Strong refB(b);

    refA = refA;
    EXPECT_EQ(refA.get(), a);
    EXPECT_EQ(deaths, 0);

    refA = refB; // refA held a's last strong reference
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(refA.get(), b);
    EXPECT_EQ(RingSize(refB), 3); // b's anchor, refB, refA
    EXPECT_EQ(refB.previous_in_ring(), &refA);
}

TEST(UpdateablePtr, AssigningFromAReferenceInsideTheDyingTarget) {
    // A node holding the only reference to another; walking down by assignment must not read
    // the reference after its holder has been deleted.
    struct Holder : Node {
        using Node::Node;
        Strong child;
    };
    int deaths = 0;
    auto* holder = new Holder(&deaths);
    Node* child = new Node(&deaths);
    holder->child = Strong(child);
    Strong walker(holder);
    walker = holder->child;
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(walker.get(), child);
    EXPECT_EQ(RingSize(walker), 2);
}

TEST(UpdateablePtr, EmptyReferences) {
    Strong empty;
    Strong copy(empty);
    EXPECT_EQ(RingSize(empty), 2);
    EXPECT_FALSE(copy);
    Strong fromNull(static_cast<Node*>(nullptr));
    EXPECT_EQ(RingSize(fromNull), 1);

    Node unreferenced;
    EXPECT_EQ(unreferenced.updateable_anchor().get(), nullptr);
    EXPECT_EQ(RingSize(unreferenced.updateable_anchor()), 1);
}

TEST(UpdateablePtr, UpdateMovesEveryMemberAndCallsOwnersInRingOrder) {
    int deaths = 0;
    std::vector<std::string> order;
    Recorder first("first", &order), weakOwner("weak", &order);
    Node* oldNode = new Node(&deaths);
    Node* newNode = new Node(&deaths);
    Strong keepOld(oldNode);   // ring from the anchor: anchor, keepOld
    Strong a(oldNode, &first); // anchor, keepOld, a

    // b's owner checks what it sees mid-walk: a already moved, b itself not yet.
    struct Watch : Callback {
        const Strong* self = nullptr;
        const Strong* visitedBefore = nullptr;
        bool sawMidWalkState = false;
        std::vector<std::string>* log = nullptr;
        void pointer_changed(const Node* o, Node* n) override {
            sawMidWalkState = self->get() == o && visitedBefore->get() == n && o != n;
            log->push_back("second");
        }
    } watch;
    Strong b(oldNode, &watch); // anchor, keepOld, a, b
    watch.self = &b;
    watch.visitedBefore = &a;
    watch.log = &order;
    Weak w(a, &weakOwner); // anchor, keepOld, w, a, b
    Strong keepNew(newNode);

    a.internal_update(newNode);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "weak"}));
    EXPECT_TRUE(watch.sawMidWalkState);
    for (Node* target : {a.get(), b.get(), w.get(), keepOld.get()})
        EXPECT_EQ(target, newNode);
    EXPECT_EQ(oldNode->updateable_anchor().get(), newNode);

    a.splice_ring_after(newNode->updateable_anchor());
    EXPECT_EQ(RingSize(a), 7);
    delete oldNode; // its references all moved away; nothing owns it any more
    EXPECT_EQ(deaths, 1);
}

TEST(UpdateablePtr, TypeCheckBeforeAnyChange) {
    int deaths = 0;
    std::vector<std::string> order;
    Recorder owner("owner", &order);
    Special* special = new Special(&deaths);
    Node* plain = new Node(&deaths);
    Strong generic(special, &owner);
    StrongSpecial typed(special);
    Strong keepPlain(plain);

    EXPECT_THROW(generic.internal_update(plain), std::bad_cast);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(generic.get(), special);
    EXPECT_EQ(typed.get(), special);

    Special* other = new Special(&deaths);
    Strong keepOther(other);
    generic.internal_update(other);
    EXPECT_EQ(typed.get(), other);
    generic.splice_ring_after(other->updateable_anchor());
    delete special;
}

TEST(UpdateablePtr, NotifyReportsTheSameNodeToEveryHolder) {
    int deaths = 0;
    std::vector<std::string> order;
    Recorder r1("one", &order), r2("two", &order);
    Node* node = new Node(&deaths);
    Strong a(node, &r1);
    Strong b(node, &r2);
    b.internal_notify(node);
    EXPECT_EQ(order, (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(a.get(), node);
}

TEST(UpdateablePtr, SpliceMergesTwoRings) {
    int deaths = 0;
    Node* x = new Node(&deaths);
    Node* y = new Node(&deaths);
    Strong toX(x);
    Strong toY(y);
    Strong toY2(y);
    ASSERT_FALSE(toX.shares_ring_with(toY));
    toX.splice_ring_after(y->updateable_anchor());
    EXPECT_EQ(RingSize(toX), 5);
    EXPECT_TRUE(toX.shares_ring_with(toY2));
    EXPECT_EQ(toX.next_in_ring(), &y->updateable_anchor());
    // Make the merged ring consistent before it is torn down: everyone on y, x alone.
    toX.internal_update(y);
    delete x;
    toY = Strong();
    toY2 = Strong();
    EXPECT_EQ(deaths, 1);
    toX = Strong();
    EXPECT_EQ(deaths, 2);
}

} // namespace
