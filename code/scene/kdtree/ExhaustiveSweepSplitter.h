#pragma once

#include "scene/kdtree/KDTreeSplitter.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace Vorel {

// The surface-area heuristic evaluated at every box boundary of the node, by sweeping the
// sorted start, end and planar events of each axis. Every tree the renderer builds uses it.
//
// A builder that keeps each node's events sorted (splitting them at each node instead of
// sorting them again) calls ChooseFromEvents itself: the choice is the same as Choose's.
class ExhaustiveSweepSplitter : public KDTreeSplitter {
public:
    KDTreeSplitChoice operator()(const std::vector<BoundingBox>& boxes,
                                 const BoundingBox& nodeBounds) const override;
    KDTreeSplitChoice Choose(const BoundingBox* boxes, std::size_t count,
                             const BoundingBox& nodeBounds) const override;

    // One event in 64 bits: the position as an ordered key (bits 32 to 63), the type (bits 30
    // and 31; ends before planar boxes before starts) and the object's place in its node's
    // list (bits 0 to 29), so that sorting the words orders events by position, then type.
    enum EventType : std::uint64_t { End = 0, Planar = 1, Start = 2 };
    static constexpr std::uint64_t MaxEventSlots = std::uint64_t(1) << 30;
    static constexpr std::uint64_t SlotMask = MaxEventSlots - 1;

    static std::uint64_t PositionKey(float position);
    static float KeyPosition(std::uint64_t key);
    // Appends the events of one box on one axis: a start and an end, or one planar event.
    template <class Events>
    static void AddEvents(const BoundingBox& box, int axis, std::uint32_t slot, Events& events) {
        AddEvents(box.min[axis], box.max[axis], slot, events);
    }
    // The same for the box's extent lo to hi on the axis.
    template <class Events>
    static void AddEvents(float lo, float hi, std::uint32_t slot, Events& events);
    // Orders events by position, then type (the slot bits are not ordered).
    static void SortEvents(std::vector<std::uint64_t>& events,
                           std::vector<std::uint64_t>& scratch);
    // The same for events [0, count) with room for as many in scratch; returns where the sorted
    // events are, events or scratch.
    static std::uint64_t* SortEvents(std::uint64_t* events, std::size_t count,
                                     std::uint64_t* scratch);

    // The choice for a node of count objects whose events on axis a, sorted, are
    // events[a][0, sizes[a]).
    static KDTreeSplitChoice ChooseFromEvents(const std::uint64_t* const events[3],
                                              const std::size_t sizes[3], std::size_t count,
                                              const BoundingBox& nodeBounds);

private:
    template <int Axis>
    static void Sweep(const std::uint64_t* list, std::size_t size, std::uint64_t count,
                      const BoundingBox& nodeBounds, float inverseArea, bool solid,
                      float& bestCost, KDTreeSplitChoice& best);
};

inline std::uint64_t ExhaustiveSweepSplitter::PositionKey(float position) {
    // Adding +0 first makes -0 the same position as +0, so the sweep never sees the two as
    // distinct planes.
    position += 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &position, sizeof bits);
    bits = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    return bits;
}

inline float ExhaustiveSweepSplitter::KeyPosition(std::uint64_t key) {
    std::uint32_t bits = static_cast<std::uint32_t>(key);
    bits = (bits & 0x80000000u) ? (bits & 0x7FFFFFFFu) : ~bits;
    float position;
    std::memcpy(&position, &bits, sizeof position);
    return position;
}

template <class Events>
void ExhaustiveSweepSplitter::AddEvents(float lo, float hi, std::uint32_t slot, Events& events) {
    if (lo != hi) {
        events.push_back(PositionKey(lo) << 32 | Start << 30 | slot);
        events.push_back(PositionKey(hi) << 32 | End << 30 | slot);
    } else {
        events.push_back(PositionKey(lo) << 32 | Planar << 30 | slot);
    }
}

} // namespace Vorel
