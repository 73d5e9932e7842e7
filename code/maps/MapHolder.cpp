#include "maps/MapHolder.h"

#include "core/Logstream.h"
#include "scene/ChainBookkeeping.h"

#include <atomic>
#include <deque>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace Vorel::MapHolderDetail {

namespace {

// Atomic only so that scenes built on separate threads (tests) do not race on it; a scene
// changes on one thread.
std::atomic<std::uint64_t> changeReportGeneration{1};

std::uint64_t CountWithSlot(const MapHolder& slots, const unsigned* index, const ColourMap2D* map) {
    std::uint64_t count = 1;
    for (unsigned i = 0; i < slots.NumberOfMaps(); ++i) {
        const ColourMap2D* held = index && i == *index ? map : slots.GetMap(i).map;
        if (held)
            count += held->GetLookupEvaluations();
    }
    return count;
}

struct MapChainLinks {
    static ColourMap2D* HolderThrough(const detail::update_callback<SceneNode>* owner) {
        const auto* link = dynamic_cast<const MapSlotLink*>(owner);
        return link ? link->GetHolderMap() : nullptr;
    }
    static ChainMemo<ColourMap2D>& Memo(ColourMap2D& map) { return map.GetLinkMemo(); }
    static const SceneNode& AsSceneNode(const ColourMap2D& map) { return map; }
    static const MapHolder& HeldBy(ColourMap2D& map) { return dynamic_cast<const MapHolder&>(map); }
    template <class Visit> static void ForEachHeld(const MapHolder& slots, Visit visit) {
        for (unsigned i = 0; i < slots.NumberOfMaps(); ++i)
            if (ColourMap2D* held = slots.GetMap(i).map)
                visit(held);
    }
    static void Recount(ColourMap2D& map, const MapHolder& slots) {
        map.SetLookupEvaluations(std::uint32_t(CountWithSlot(slots, nullptr, nullptr)));
    }
};

using Chains = ChainBookkeeping<ColourMap2D, MapChainLinks>;

// The top of the chain above start, each map of it held by one slot of one map, or null with
// the flag down where the maps above branch. Shortens the way for every map it passes.
ColourMap2D* FindChainTop(ColourMap2D& start, bool& isChain) {
    const Chains::Climb climb = Chains::ClimbToTop(start, &start, [](ColourMap2D&) { return true; });
    isChain = climb.isChain;
    if (!isChain)
        return nullptr;
    Chains::RememberTop(climb);
    return climb.topNode;
}

// A map that nobody holds into an empty slot of a map whose users form a chain: every map of
// the chain grows by what the holder grows, so the top, which counts the most, alone decides,
// and neither the check nor the counts need to climb. In a chain linked from the top this is
// what keeps each link from costing the length of the chain (MapHolderBench). False, with
// nothing planned, where the full plan is needed: the holder let a map go, the maps above
// branch, a cycle, or the limit passed (whose log names the first map past it).
bool PlanChainLink(ColourMap2D& holder, unsigned index, ColourMap2D* map, SlotPlan& plan) {
    const auto& slots = dynamic_cast<const MapHolder&>(holder);
    if (!map || map == &holder || slots.GetMap(index).map)
        return false;
    bool isSole = true;
    if (Chains::SoleHolder(*map, isSole) || !isSole)
        return false;
    bool isChain = true;
    ColourMap2D* top = FindChainTop(holder, isChain);
    if (!isChain || top == map)
        return false;
    const std::uint64_t count = CountWithSlot(slots, &index, map);
    const std::uint64_t growth = count - holder.GetLookupEvaluations();
    const std::uint64_t topCount =
        top == &holder ? count : top->GetLookupEvaluations() + growth;
    if (topCount > MaxLookupEvaluations)
        return false;
    plan.counts.emplace_back(&holder, count);
    plan.isChainLink = true;
    plan.chainTop = top;
    plan.chainTopCount = topCount;
    plan.linkedMap = map;
    return true;
}

// Deep graphs are in practice chains, each map held by one slot of the next: every map above
// then changes by the same amount, and the walk needs no bookkeeping. False, with nothing
// planned, where the maps above branch.
bool PlanChain(ColourMap2D& start, const unsigned* index, const ColourMap2D* map,
               SlotPlan& plan) {
    const std::uint64_t count = CountWithSlot(dynamic_cast<const MapHolder&>(start), index, map);
    const auto delta = std::int64_t(count) - std::int64_t(start.GetLookupEvaluations());
    for (ColourMap2D* next = &start; next;) {
        bool isSole = true;
        ColourMap2D* holder = Chains::SoleHolder(*next, isSole);
        if (!isSole) {
            plan = SlotPlan();
            return false;
        }
        if (holder && holder == map) {
            plan = SlotPlan();
            plan.makesCycle = true;
            return true;
        }
        const std::uint64_t newCount =
            next == &start ? count : std::uint64_t(next->GetLookupEvaluations() + delta);
        if (newCount > MaxLookupEvaluations) {
            plan = SlotPlan();
            plan.overloaded = next;
            plan.overloadedCount = newCount;
            return true;
        }
        plan.counts.emplace_back(next, newCount);
        next = holder;
    }
    return true;
}

// Counts the maps above start, worked out from the bottom up (Kahn's order), with start's own
// slots as they would be after the change: slot *index holding map, or as they are when index is
// null. Stops at the first map past the limit.
SlotPlan Plan(ColourMap2D& start, const unsigned* index, const ColourMap2D* map) {
    SlotPlan plan;
    if (map == &start) {
        plan.makesCycle = true;
        return plan;
    }
    if (PlanChain(start, index, map, plan))
        return plan;
    // Every map above start, each with the holders one slot up (once per slot), and how many
    // slots of it hold a map of the set.
    struct Above {
        std::vector<ColourMap2D*> holders;
        unsigned pendingSlots = 0;
        std::uint64_t count = 0;
    };
    std::unordered_map<const ColourMap2D*, Above> above;
    std::vector<ColourMap2D*> walk{&start};
    above[&start];
    while (!walk.empty()) {
        ColourMap2D* next = walk.back();
        walk.pop_back();
        for (MapHolder* holder : HoldersOf(*next)) {
            auto* holderMap = dynamic_cast<ColourMap2D*>(holder);
            if (!holderMap)
                continue;
            if (holderMap == map) {
                plan.makesCycle = true;
                return plan;
            }
            above[next].holders.push_back(holderMap);
            auto [it, isNew] = above.try_emplace(holderMap);
            ++it->second.pendingSlots;
            if (isNew)
                walk.push_back(holderMap);
        }
    }

    auto countOf = [&](ColourMap2D& node) {
        std::uint64_t count = 1;
        const auto& slots = dynamic_cast<const MapHolder&>(node);
        for (unsigned i = 0; i < slots.NumberOfMaps(); ++i) {
            const ColourMap2D* held = &node == &start && index && i == *index ? map
                                                                              : slots.GetMap(i).map;
            if (!held)
                continue;
            const auto it = above.find(held);
            count += it != above.end() ? it->second.count : held->GetLookupEvaluations();
        }
        return count;
    };
    std::deque<ColourMap2D*> ready{&start};
    while (!ready.empty()) {
        ColourMap2D* next = ready.front();
        ready.pop_front();
        Above& entry = above.at(next);
        entry.count = countOf(*next);
        if (entry.count > MaxLookupEvaluations) {
            plan.overloaded = next;
            plan.overloadedCount = entry.count;
            return plan;
        }
        plan.counts.emplace_back(next, entry.count);
        for (ColourMap2D* holder : entry.holders)
            if (--above.at(holder).pendingSlots == 0)
                ready.push_back(holder);
    }
    return plan;
}

} // namespace

void ThrowIndexOutOfRange() {
    throw std::out_of_range("array<>: index out of range");
}

SlotPlan PlanSlotChange(MapHolder& holder, unsigned index, ColourMap2D* map) {
    auto* self = dynamic_cast<ColourMap2D*>(&holder);
    if (!self)
        return SlotPlan();
    SlotPlan plan;
    if (PlanChainLink(*self, index, map, plan))
        return plan;
    return Plan(*self, &index, map);
}

void StoreCounts(const SlotPlan& plan) {
    for (const auto& [map, count] : plan.counts)
        map->SetLookupEvaluations(std::uint32_t(count));
    if (!plan.isChainLink) {
        ForgetChainHints();
        return;
    }
    Chains::MarkStaleUpTo(*plan.counts.front().first, plan.chainTop);
    plan.chainTop->SetLookupEvaluations(std::uint32_t(plan.chainTopCount));
    ColourMap2D::LinkMemo& linked = plan.linkedMap->GetLinkMemo();
    // The linked map was a top, whose count was kept though maps below it were stale; now a
    // map holds it, so it is stale too, or a later link below stops short of it.
    if (const auto* slots = dynamic_cast<const MapHolder*>(plan.linkedMap))
        for (unsigned i = 0; i < slots->NumberOfMaps() && !linked.isCountStale; ++i)
            if (const ColourMap2D* held = slots->GetMap(i).map)
                linked.isCountStale = held->GetLinkMemo().isCountStale;
    Chains::RememberTop(*plan.linkedMap, plan.chainTop);
}

void RecountStale(const ColourMap2D& map) {
    Chains::RecountStale(map);
}

void ForgetChainHints() {
    Chains::ForgetShortcuts();
}

std::uint64_t ChangeReportGeneration() {
    return changeReportGeneration.load(std::memory_order_relaxed);
}

void ForgetChangeReportsFrom(ColourMap2D* map) {
    // The maps that remember a report are closed upwards (each report asked every map above),
    // so the walk stops at the first map that remembers none.
    const std::uint64_t generation = ChangeReportGeneration();
    std::vector<ColourMap2D*> pending;
    if (map)
        pending.push_back(map);
    while (!pending.empty()) {
        ColourMap2D* next = pending.back();
        pending.pop_back();
        ColourMap2D::LinkMemo& memo = next->GetLinkMemo();
        if (memo.reportGeneration != generation)
            continue;
        memo.reportGeneration = 0;
        if (const auto* slots = dynamic_cast<const MapHolder*>(next))
            for (unsigned i = 0; i < slots->NumberOfMaps(); ++i)
                if (ColourMap2D* held = slots->GetMap(i).map)
                    pending.push_back(held);
    }
}

void ForgetChangeReports() {
    changeReportGeneration.fetch_add(1, std::memory_order_relaxed);
}

std::vector<MapHolder*> HoldersOf(const SceneNode& node) {
    std::vector<MapHolder*> holders;
    for (const auto* member : ReferenceRing(node))
        if (const auto* link = dynamic_cast<const MapSlotLink*>(member->owner()))
            holders.push_back(link->GetHolder());
    return holders;
}

void RecountAbove(const std::vector<MapHolder*>& holders) {
    // A replacement arrives with empty slots, so counts only fall here and stay within the limit.
    for (MapHolder* holder : holders)
        if (auto* map = dynamic_cast<ColourMap2D*>(holder))
            StoreCounts(Plan(*map, nullptr, nullptr));
}

void LogRefusedCycle(const MapHolder& holder, unsigned index, const ColourMap2D& map) {
    std::ostringstream text;
    text << "SetMap refused: ";
    if (const auto* node = dynamic_cast<const SceneNode*>(&holder))
        text << *node;
    else
        text << "a holder";
    text << " cannot hold " << map << " in slot " << index << ": that map holds it already";
    Logstream::Out().TimeStamp(text.str());
}

void LogRefusedWork(const MapHolder& holder, unsigned index, const ColourMap2D& map,
                    const SlotPlan& plan) {
    std::ostringstream text;
    text << "SetMap refused: " << dynamic_cast<const SceneNode&>(holder) << " cannot hold " << map
         << " in slot " << index << ": one lookup of " << *plan.overloaded << " would evaluate "
         << plan.overloadedCount << " maps, more than " << MaxLookupEvaluations;
    Logstream::Out().TimeStamp(text.str());
}

} // namespace Vorel::MapHolderDetail
