/*
 * Exercises the bookkeeping for chains of nodes in which each node has a single holder: finding
 * that holder, climbing to the top, remembering shortcuts and recounting stale totals. A small
 * node type stands in for the real ones, and a links struct tells the template how to find
 * holders, held nodes and memos. The fixture builds a chain of four. Shortcuts must be forgotten
 * whenever a change may break a chain, and the tests do that by hand.
 */
#include "scene/ChainBookkeeping.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Vorel::ChainMemo;
using Vorel::SceneNode;
using Vorel::SceneNodeRef;

// A node that holds others through references it owns and counts itself plus, per reference,
// what the node held counts: the shape of map slots and sub-materials without their rules.
class Counter : public SceneNode {
public:
    // The callback object attached to each holding reference. It leads from a reference back to
    // the node that holds through it.
    class Owner final : public Vorel::detail::update_callback<SceneNode> {
    public:
        explicit Owner(Counter& counter) : counter(counter) {}
        // Does nothing, so changing a reference neither marks counts stale nor drops shortcuts;
        // the tests call those steps themselves.
        void pointer_changed(const SceneNode*, SceneNode*) override {}
        Counter& counter;
    };

    explicit Counter(std::uint32_t id) : SceneNode(id) {}
    void Hold(Counter* other) {
        // Each reference has its own allocation, so it keeps its address when the vector grows.
        held.push_back(std::make_unique<SceneNodeRef<SceneNode>>(other, &owner));
    }

    // Declared before the references that point to it. Members are destroyed in reverse order, so
    // the references go first and never outlive their callback.
    Owner owner{*this};
    std::vector<std::unique_ptr<SceneNodeRef<SceneNode>>> held;
    ChainMemo<Counter> memo;
    std::uint32_t count = 1;
    // Shows how often the count was really worked out, which the count alone cannot tell.
    int recounts = 0;
};

struct CounterLinks {
    static Counter* HolderThrough(const Vorel::detail::update_callback<SceneNode>* owner) {
        // Yields null both for a reference without an owner and for an owner of another kind;
        // neither counts as a holder.
        const auto* held = dynamic_cast<const Counter::Owner*>(owner);
        return held ? &held->counter : nullptr;
    }
    static ChainMemo<Counter>& Memo(Counter& node) { return node.memo; }
    static const SceneNode& AsSceneNode(const Counter& node) { return node; }
    using Held = std::vector<std::unique_ptr<SceneNodeRef<SceneNode>>>;
    static const Held& HeldBy(Counter& node) { return node.held; }
    template <class Visit> static void ForEachHeld(const Held& held, Visit visit) {
        for (const auto& ref : held)
            visit(static_cast<Counter*>(ref->get()));
    }
    // Takes the held nodes' counts as they are, so those must be up to date first. Clearing the
    // flag keeps the next pass from repeating the work.
    static void Recount(Counter& node, const Held& held) {
        std::uint32_t count = 1;
        for (const auto& ref : held)
            count += static_cast<Counter*>(ref->get())->count;
        node.count = count;
        node.memo.isCountStale = false;
        ++node.recounts;
    }
};

using Chains = Vorel::ChainBookkeeping<Counter, CounterLinks>;

// d holds c holds b holds a; the test's references own none of them as holders.
class ChainBookkeepingTest : public ::testing::Test {
protected:
    ChainBookkeepingTest() {
        for (std::uint32_t id = 0; id < 4; ++id) {
            roots_.emplace_back(new Counter(id));
            nodes_.push_back(static_cast<Counter*>(roots_.back().get()));
        }
        for (std::size_t i = 1; i < nodes_.size(); ++i)
            nodes_[i]->Hold(nodes_[i - 1]);
        // The call names no node, so shortcuts are shared state; dropping them here gives each
        // test a clean start.
        Chains::ForgetShortcuts();
    }
    Counter& a() { return *nodes_[0]; }
    Counter& b() { return *nodes_[1]; }
    Counter& c() { return *nodes_[2]; }
    Counter& d() { return *nodes_[3]; }

    static Chains::Climb ClimbFrom(Counter& start) {
        return Chains::ClimbToTop(start, &start, [](Counter&) { return true; });
    }

    std::vector<SceneNodeRef<SceneNode>> roots_;
    std::vector<Counter*> nodes_;
};

// A null result has two meanings, told apart by the flag: true means the node has no holder and is
// a top, false means it has more than one holding reference.
TEST_F(ChainBookkeepingTest, SoleHolderCountsEveryHoldingReference) {
    Counter other(9);
    struct Case { const char* name; Counter* node; Counter* holder; bool isSole; };
    const Case cases[] = {{"held only by the test", &d(), nullptr, true},
                          {"held by one reference", &a(), &b(), true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        bool isSole = false;
        EXPECT_EQ(Chains::SoleHolder(*k.node, isSole), k.holder);
        EXPECT_EQ(isSole, k.isSole);
    }
    // A second reference from the same holder is a second path: no chain.
    b().Hold(&a());
    bool isSole = true;
    EXPECT_EQ(Chains::SoleHolder(a(), isSole), nullptr);
    EXPECT_FALSE(isSole);
    other.Hold(&c());
    EXPECT_EQ(Chains::SoleHolder(c(), isSole), nullptr);
    EXPECT_FALSE(isSole);
    other.held.clear();
}

TEST_F(ChainBookkeepingTest, ClimbsToTheTopAndTakesTheShortcutsItRemembered) {
    Chains::Climb climb = ClimbFrom(a());
    EXPECT_TRUE(climb.isChain);
    EXPECT_EQ(climb.topNode, &d());
    EXPECT_EQ(climb.top, &d());
    // Holds the nodes climbed from, in order and starting with the first; the top itself is not
    // among them.
    EXPECT_EQ(climb.passed, (std::vector<Counter*>{&a(), &b(), &c()}));

    Chains::RememberTop(climb);
    climb = ClimbFrom(a());
    EXPECT_EQ(climb.topNode, &d());
    // The remembered shortcut leads from a straight to d, so b and c are no longer visited.
    EXPECT_EQ(climb.passed, (std::vector<Counter*>{&a()}));

    // A shortcut outlives no change that may break the chain.
    Chains::ForgetShortcuts();
    EXPECT_EQ(ClimbFrom(a()).passed, (std::vector<Counter*>{&a(), &b(), &c()}));

    // No climb has been remembered since the shortcuts were dropped, so this one really reaches c,
    // where the predicate ends it.
    const Chains::Climb refused =
        Chains::ClimbToTop(a(), &a(), [this](Counter& holder) { return &holder != &c(); });
    EXPECT_FALSE(refused.isChain);

    Counter other(9);
    // a still has one holder, but b now has two, so the climb from a fails one step further up.
    other.Hold(&b());
    EXPECT_FALSE(ClimbFrom(a()).isChain);
    other.held.clear();
}

TEST_F(ChainBookkeepingTest, StaleCountsAreWorkedOutFromBelow) {
    // Marks only the nodes strictly between the two ends; a and d keep their flags.
    Chains::MarkStaleUpTo(a(), &d());
    EXPECT_EQ(std::vector<bool>({a().memo.isCountStale, b().memo.isCountStale,
                                 c().memo.isCountStale, d().memo.isCountStale}),
              std::vector<bool>({false, true, true, false}));

    // Set by hand so that the recount starts at d and works down to the stale nodes below it.
    d().memo.isCountStale = true;
    Chains::RecountStale(d());
    EXPECT_EQ(std::vector<std::uint32_t>({a().count, b().count, c().count, d().count}),
              std::vector<std::uint32_t>({1, 2, 3, 4}));
    // a was not stale, so its count of 1 is used without a recount. From there b becomes 1 + 1 =
    // 2, c 3 and d 4.
    EXPECT_EQ(std::vector<int>({a().recounts, b().recounts, c().recounts, d().recounts}),
              std::vector<int>({0, 1, 1, 1}));
    Chains::RecountStale(d());
    EXPECT_EQ(d().recounts, 1);
}

} // namespace
