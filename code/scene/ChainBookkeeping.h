#pragma once

#include "scene/ReferenceRing.h"
#include "scene/SceneNode.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vorel {

// What a node of a graph of holders (maps in slots, sub-materials in containers) keeps so that
// linking a long chain costs the same at either end (MapHolderBench): without it every link
// recounts the whole chain above it. ChainBookkeeping alone reads and writes it.
template <class Node> struct ChainMemo {
    // The count waits for a recount from the nodes held: a link below changed it.
    bool isCountStale = false;
    // A node above this one, each step of the way held by one reference of one node, while the
    // epoch holds; a shortcut to the top of the chain.
    Node* chainTopHint = nullptr;
    std::uint64_t chainHintEpoch = 0;
};

// The bookkeeping of chains in a graph where each Node holds others and counts what one use of
// it evaluates: deep graphs are in practice chains, each node held by one reference of the next,
// and a link at the bottom then changes every count above by the same amount. The top alone is
// counted anew; the nodes between are marked stale and worked out from below when asked.
//
// Links says how a graph is wired:
//   static Node* HolderThrough(const detail::update_callback<SceneNode>* owner);
//       the node holding through a reference with that owner, or null for any other owner;
//   static ChainMemo<Node>& Memo(Node& node);
//   static const SceneNode& AsSceneNode(const Node& node);
//   static Held HeldBy(Node& node);  what node holds, in the form the two below read, found
//       once per recount (a map's slots take a cross-cast to find);
//   template <class Visit> static void ForEachHeld(const Held& held, Visit visit);
//       visit(Node*) for each node held that keeps a count, once per reference;
//   static void Recount(Node& node, const Held& held);  the count from the stored counts of
//       the nodes held.
template <class Node, class Links> class ChainBookkeeping {
public:
    // Shortcuts hold only while no reference lets a node go or shares it.
    static void ForgetShortcuts() { epoch_.fetch_add(1, std::memory_order_relaxed); }

    // The one node holding node, through one reference; null with the flag down when several
    // references hold it.
    static Node* SoleHolder(const SceneNode& node, bool& isSole) {
        Node* sole = nullptr;
        isSole = true;
        for (const auto* member : ReferenceRing(node))
            if (Node* holder = Links::HolderThrough(member->owner())) {
                if (sole) {
                    isSole = false;
                    return nullptr;
                }
                sole = holder;
            }
        return sole;
    }

    struct Climb {
        // False where the holders above branch or canClimb refused one.
        bool isChain = true;
        // The last node reached: start itself when nobody holds it.
        const SceneNode* top = nullptr;
        // top as a Node; null for a start that is none.
        Node* topNode = nullptr;
        std::vector<Node*> passed;
    };

    // The top of the chain above start (whose Node is startNode, or null when it is none),
    // climbing to each sole holder that canClimb(Node&) accepts and taking the shortcuts that
    // still hold. RememberTop then shortens the way for every node passed.
    template <class CanClimb>
    static Climb ClimbToTop(const SceneNode& start, Node* startNode, CanClimb canClimb) {
        const std::uint64_t epoch = epoch_.load(std::memory_order_relaxed);
        Climb climb;
        climb.top = &start;
        climb.topNode = startNode;
        for (;;) {
            if (Node* node = climb.topNode) {
                const ChainMemo<Node>& memo = Links::Memo(*node);
                if (memo.chainHintEpoch == epoch && memo.chainTopHint &&
                    memo.chainTopHint != node) {
                    climb.passed.push_back(node);
                    Reach(climb, memo.chainTopHint);
                    continue;
                }
            }
            bool isSole = true;
            Node* holder = SoleHolder(*climb.top, isSole);
            if (!isSole || (holder && !canClimb(*holder))) {
                climb.isChain = false;
                return climb;
            }
            if (!holder)
                return climb;
            if (climb.topNode)
                climb.passed.push_back(climb.topNode);
            Reach(climb, holder);
        }
    }

    static void RememberTop(const Climb& climb) {
        const std::uint64_t epoch = epoch_.load(std::memory_order_relaxed);
        for (Node* node : climb.passed)
            RememberTop(*node, climb.topNode, epoch);
    }
    static void RememberTop(Node& node, Node* top) {
        RememberTop(node, top, epoch_.load(std::memory_order_relaxed));
    }

    // Each node from start's holder up to top, top left out, waits for a recount from below.
    static void MarkStaleUpTo(const SceneNode& start, const Node* top) {
        // Each node above a stale one is stale up to the top, so the marking stops at the first.
        bool isSole = true;
        for (Node* next = SoleHolder(start, isSole); next && next != top;
             next = SoleHolder(Links::AsSceneNode(*next), isSole)) {
            ChainMemo<Node>& memo = Links::Memo(*next);
            if (memo.isCountStale)
                break;
            memo.isCountStale = true;
        }
    }

    // Works out start's stale count, and the stale counts below it.
    static void RecountStale(const Node& start) {
        // Nodes are never const objects; the count is bookkeeping behind a const question.
        // Held nodes first, without recursion: a stale chain may be thousands deep.
        std::vector<Node*> pending{const_cast<Node*>(&start)};
        while (!pending.empty()) {
            Node* next = pending.back();
            if (!Links::Memo(*next).isCountStale) {
                pending.pop_back();
                continue;
            }
            bool isReady = true;
            const auto& held = Links::HeldBy(*next);
            Links::ForEachHeld(held, [&](Node* node) {
                if (Links::Memo(*node).isCountStale) {
                    pending.push_back(node);
                    isReady = false;
                }
            });
            if (!isReady)
                continue;
            pending.pop_back();
            Links::Recount(*next, held);
        }
    }

private:
    static void Reach(Climb& climb, Node* node) {
        climb.topNode = node;
        climb.top = &Links::AsSceneNode(*node);
    }
    static void RememberTop(Node& node, Node* top, std::uint64_t epoch) {
        ChainMemo<Node>& memo = Links::Memo(node);
        memo.chainTopHint = top;
        memo.chainHintEpoch = epoch;
    }

    // Atomic only so that scenes built on separate threads (tests) do not race on it; a scene
    // changes on one thread.
    static inline std::atomic<std::uint64_t> epoch_{1};
};

} // namespace Vorel
