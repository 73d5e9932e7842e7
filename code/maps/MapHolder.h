#pragma once

#include "maps/ColourMap2D.h"
#include "scene/SceneChangeInvalidation.h"
#include "scene/SceneNodeRef.h"

#include <boost/signals2/connection.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Vorel {

// A slot assignment: the map (null empties the slot) and its amount.
struct MapReference {
    ColourMap2D* map = nullptr;
    float amount = 0;
};

// Numbered map slots, as maps, materials and lights hold them. Holders are never destroyed
// through this interface.
class MapHolder {
public:
    // Both throw std::out_of_range ("array<>: index out of range") for an index past the last
    // slot, before anything changes.
    virtual MapReference GetMap(unsigned index) const = 0;
    // Refuses (one log line, NoChanges, nothing changed) a map that would reach this holder
    // through slots, where evaluation and change reports would go round for ever, and a map that
    // would make one lookup of some map evaluate more than MaxLookupEvaluations maps.
    virtual SceneChangeInvalidation SetMap(unsigned index, const MapReference& reference) = 0;
    virtual unsigned NumberOfMaps() const = 0;

protected:
    ~MapHolder() = default;
};

// The owner of a slot's reference, through which a map finds the holders of its slots.
class MapSlotLink : public detail::update_callback<SceneNode> {
public:
    virtual MapHolder* GetHolder() const = 0;
    // The holder when it is a map, else null: the walks above a map ask for it at every step.
    ColourMap2D* GetHolderMap() const {
        if (!isHolderMapKnown_) {
            holderMap_ = dynamic_cast<ColourMap2D*>(GetHolder());
            isHolderMapKnown_ = true;
        }
        return holderMap_;
    }

protected:
    ~MapSlotLink() = default;

private:
    // Found on first use: while the holder is being built it is not yet a map.
    mutable ColourMap2D* holderMap_ = nullptr;
    mutable bool isHolderMapKnown_ = false;
};

namespace MapHolderDetail {

// The most map evaluations one lookup may make. Slots may share a map, so each level of layers
// multiplies: sixteen layers holding the level below reach millions within six levels.
constexpr std::uint64_t MaxLookupEvaluations = 4096;

// What a slot change would make of the lookup counts of the changed map and every map above it,
// worked out before anything changes.
struct SlotPlan {
    bool makesCycle = false;
    // The first map that would pass the limit, and its count; null when none would.
    const ColourMap2D* overloaded = nullptr;
    std::uint64_t overloadedCount = 0;
    std::vector<std::pair<ColourMap2D*, std::uint64_t>> counts;
    // A link of a map nobody holds into a chain (counts holds only the holder's count): the maps
    // between the holder and the chain's top grow by the same amount, so they are left stale
    // and only the top takes its new count.
    bool isChainLink = false;
    ColourMap2D* chainTop = nullptr;
    std::uint64_t chainTopCount = 0;
    ColourMap2D* linkedMap = nullptr;
};

[[noreturn]] void ThrowIndexOutOfRange();
// For holder's slot index taking map. Holders that are no map (materials, lights) need no plan:
// each of their maps is one lookup, and a map cannot hold them.
SlotPlan PlanSlotChange(MapHolder& holder, unsigned index, ColourMap2D* map);
void StoreCounts(const SlotPlan& plan);
// The holders of node's slots, once per slot.
std::vector<MapHolder*> HoldersOf(const SceneNode& node);
// Counts the holders, and every map above them, anew: a slot followed a replacement.
void RecountAbove(const std::vector<MapHolder*>& holders);
// Works out map's stale count, and the stale counts below it, from the slots.
void RecountStale(const ColourMap2D& map);
// Shortcuts to the tops of chains hold only while no slot lets a map go or shares it.
void ForgetChainHints();

// A map's remembered change report (ColourMap2D::ReportChangeToUsers) holds while the users
// above it stay the same and answer the same. A slot that takes or lets go of map forgets the
// reports of map and of every map below it; a user whose answer may change, or that has used up
// what an answer told it, forgets them all.
std::uint64_t ChangeReportGeneration();
void ForgetChangeReportsFrom(ColourMap2D* map);
void ForgetChangeReports();

void LogRefusedCycle(const MapHolder& holder, unsigned index, const ColourMap2D& map);
void LogRefusedWork(const MapHolder& holder, unsigned index, const ColourMap2D& map,
                    const SlotPlan& plan);

} // namespace MapHolderDetail

// One slot: a strong reference to its map, the amount, and the connection that tells the holder
// of the map's changes. When the scene puts another map in the first one's place, the slot
// follows it and listens to the new map; when it puts none, the amount drops to 0.
template <class Holder> class InternalMapReference : public MapSlotLink {
public:
    InternalMapReference() = default;
    InternalMapReference(const InternalMapReference&) = delete;
    InternalMapReference& operator=(const InternalMapReference&) = delete;
    ~InternalMapReference() {
        if (!ref)
            return;
        MapHolderDetail::ForgetChangeReportsFrom(ref.get());
        MapHolderDetail::ForgetChainHints();
    }

    void Bind(Holder* holder, unsigned index) {
        holder_ = holder;
        index_ = index;
    }

    void Set(ColourMap2D* map, float amount) {
        if (map != ref.get()) {
            connection_.disconnect();
            MapHolderDetail::ForgetChangeReportsFrom(ref.get());
            ref.reset(map, this);
            MapHolderDetail::ForgetChangeReportsFrom(map);
            Listen(map);
        }
        this->amount = amount;
    }

    void pointer_changed(const SceneNode*, SceneNode* newNode) override {
        connection_.disconnect();
        // The ring tells each owner before it moves the reference: ref still names the old map.
        MapHolderDetail::ForgetChangeReportsFrom(ref.get());
        MapHolderDetail::ForgetChainHints();
        auto* map = static_cast<ColourMap2D*>(newNode); // the ring checked the kind
        MapHolderDetail::ForgetChangeReportsFrom(map);
        if (!map)
            amount = 0;
        Listen(map);
    }

    MapHolder* GetHolder() const override { return holder_; }

    SceneNodeRef<ColourMap2D> ref;
    float amount = 0;

private:
    void Listen(ColourMap2D* map) {
        if (!map)
            return;
        Holder* holder = holder_;
        const unsigned index = index_;
        connection_ = map->GetChangeSignal().connect(
            [holder, index] { return holder->HandleMapChangeInternal(index); });
    }

    Holder* holder_ = nullptr;
    unsigned index_ = 0;
    // Declared after the reference so that it goes first: a dying holder stops listening before
    // it lets its maps go.
    boost::signals2::scoped_connection connection_;
};

// N slots, empty at first. Holders override HandleMapChange with what a change of the map in a
// slot, or of its amount, means to them.
template <std::size_t N> class MapHolderImpl : public MapHolder {
public:
    MapHolderImpl() {
        for (unsigned i = 0; i < N; ++i)
            slots_[i].Bind(this, i);
    }
    MapHolderImpl(const MapHolderImpl&) = delete;
    MapHolderImpl& operator=(const MapHolderImpl&) = delete;

    MapReference GetMap(unsigned index) const override {
        const auto& slot = Slot(index);
        return {slot.ref.get(), slot.amount};
    }

    SceneChangeInvalidation SetMap(unsigned index, const MapReference& reference) override {
        auto& slot = Slot(index);
        if (reference.map == slot.ref.get()) {
            if (reference.amount == slot.amount)
                return NoChanges;
            slot.amount = reference.amount;
            return HandleMapChange(index);
        }
        const MapHolderDetail::SlotPlan plan =
            MapHolderDetail::PlanSlotChange(*this, index, reference.map);
        if (plan.makesCycle) {
            MapHolderDetail::LogRefusedCycle(*this, index, *reference.map);
            return NoChanges;
        }
        if (plan.overloaded) {
            MapHolderDetail::LogRefusedWork(*this, index, *reference.map, plan);
            return NoChanges;
        }
        slot.Set(reference.map, reference.amount);
        MapHolderDetail::StoreCounts(plan);
        return HandleMapChange(index);
    }

    unsigned NumberOfMaps() const override { return unsigned(N); }

    virtual SceneChangeInvalidation HandleMapChange(unsigned) { return NoChanges; }
    SceneChangeInvalidation HandleMapChangeInternal(unsigned index) {
        return HandleMapChange(index);
    }

protected:
    ~MapHolderImpl() = default;

    // For evaluation: a slot is in use when it holds a map with an amount above 0.
    const ColourMap2D* SlotMap(unsigned index) const { return slots_[index].ref.get(); }
    bool SlotInUse(unsigned index) const {
        return slots_[index].ref && slots_[index].amount > 0.0f;
    }

private:
    InternalMapReference<MapHolderImpl>& Slot(unsigned index) {
        if (index >= N)
            MapHolderDetail::ThrowIndexOutOfRange();
        return slots_[index];
    }
    const InternalMapReference<MapHolderImpl>& Slot(unsigned index) const {
        if (index >= N)
            MapHolderDetail::ThrowIndexOutOfRange();
        return slots_[index];
    }

    std::array<InternalMapReference<MapHolderImpl>, N> slots_;
};

// The base of every map kind with slots. A change of a held map is a change of this map: it
// passes the change on to its own users.
template <std::size_t N> class MultiMap : public ColourMap2D, public MapHolderImpl<N> {
public:
    using ColourMap2D::ColourMap2D;

    SceneChangeInvalidation HandleMapChange(unsigned) override { return ReportChangeToUsers(); }
};

} // namespace Vorel
