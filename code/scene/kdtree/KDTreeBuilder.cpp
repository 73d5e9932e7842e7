// Builds a kd-tree by recursive splits; the split choice is the splitter's (the renderer's is
// ExhaustiveSweepSplitter). The order of the node array is that of the sequential recursion: a
// split appends its two children at the end of the array, then builds the lower child's
// subtree, then the upper child's, and a leaf appends its run of object numbers when it is made.
//
// The parallel build gives the same arrays word for word. While a worker waits for work, the
// next upper child with enough objects becomes a task of its own, handed out before its lower
// sibling is built; it builds into private node and index arrays, leaving a hole node in its
// parent's arrays. When every task has ended, each task's place in the sequential order follows
// from the sizes of the subtrees (a hole's subtree comes where the sequential build would have
// reached it), and the workers write the tasks' nodes there at once, each interior node's child
// offset and each leaf's run start rebased. The team's loops do not nest, so the build runs one
// loop whose jobs all serve the queue.
//
// Each task keeps its nodes' object lists in one work area: a split writes its children's lists
// at the top of the area, and moves them down over its own list when that list is on top, so a
// node costs no allocation of its own.
//
// With the renderer's sweep splitter, the lists also hold each node's events per axis, sorted
// once at the root and then split between the children in order, as in Wald and Havran's
// O(N log N) build: only the events of clipped objects' new boxes are sorted, and merged in.
// Each child then holds exactly the events a sort of its own boxes would give, so the sweep
// makes the same choice as the splitter asked node by node. Other splitters are asked node by
// node.

#include "scene/kdtree/KDTreeBuilder.h"

#include "core/HugePages.h"
#include "core/Parallel.h"
#include "core/Team.h"
#include "scene/kdtree/ExhaustiveSweepSplitter.h"
#include "scene/kdtree/KDTreeSplitter.h"
#include "scene/kdtree/KDTreeTaskPool.h"

#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <typeinfo>

namespace Vorel {

namespace {

// Interior bit and axis 3: no built node has this word 0, so it marks a subtree left to a task,
// whose number is in word 1.
constexpr std::uint32_t HoleWord = 0xFFFFFFFFu;
// Smaller subtrees are built by the task that reaches them: handing one out must cost little
// against building it, yet a large mesh must give every worker work.
constexpr std::size_t DefaultTaskObjects = 4096;
// Meshes give about 12 to 18 nodes and 5 to 8 leaf references per object.
constexpr std::size_t ExpectedNodesPerObject = 24;
constexpr std::size_t ExpectedIndicesPerObject = 12;

// An empty list with room for capacity elements, advised before anything is written.
template <class T> std::vector<T> WithRoom(std::size_t capacity) {
    std::vector<T> list;
    list.reserve(capacity);
    AdviseHugePages(list.data(), list.capacity() * sizeof(T));
    return list;
}

// Reserves room for more elements, at least doubling, so that a stack that creeps upward node
// by node is not copied at every node.
template <class T> void Reserve(std::vector<T>& list, std::size_t more) {
    const std::size_t needed = list.size() + more;
    if (needed <= list.capacity())
        return;
    std::vector<T> grown = WithRoom<T>(std::max(needed, 2 * list.capacity()));
    grown.insert(grown.end(), list.begin(), list.end());
    list.swap(grown);
}

// An exact-size copy of [begin, end), as a finished tree keeps its arrays.
template <class T> std::vector<T> ExactCopy(const T* begin, const T* end) {
    std::vector<T> list = WithRoom<T>(end - begin);
    list.insert(list.end(), begin, end);
    return list;
}

bool IsFlat(const BoundingBox& box, int axis) {
    return box.min[axis] == box.max[axis];
}

// An object's box as the builder keeps it: six plain floats, indexed by axis. BoundingBox
// carries a virtual table pointer (32 bytes) and picks an axis with branches; the work area
// copies boxes at every split.
struct Box {
    float lo[3];
    float hi[3];
};
static_assert(sizeof(Box) == 24, "a box is six floats");

Box ToBox(const BoundingBox& box) {
    return {{box.min.x, box.min.y, box.min.z}, {box.max.x, box.max.y, box.max.z}};
}
BoundingBox ToBoundingBox(const Box& box) {
    return BoundingBox(Point(box.lo[0], box.lo[1], box.lo[2]),
                       Point(box.hi[0], box.hi[1], box.hi[2]));
}

// Events of one box on one axis, as ExhaustiveSweepSplitter::AddEvents makes them.
template <class Events>
void AddEvents(const Box& box, int axis, std::uint32_t slot, Events& events) {
    ExhaustiveSweepSplitter::AddEvents(box.lo[axis], box.hi[axis], slot, events);
}

// A stack of events that grows without initialising what it adds, so that a partition can
// write both children's events unconditionally and advance only the side that keeps each one.
class EventStack {
public:
    std::size_t size() const { return size_; }
    std::size_t Capacity() const { return capacity_; }
    std::uint64_t* data() { return data_.get(); }
    const std::uint64_t* data() const { return data_.get(); }
    void clear() { size_ = 0; }
    void swap(EventStack& other) {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    void Reserve(std::size_t capacity) {
        if (capacity <= capacity_)
            return;
        std::unique_ptr<std::uint64_t[]> grown(new std::uint64_t[capacity]);
        AdviseHugePages(grown.get(), capacity * sizeof(std::uint64_t));
        std::copy(data_.get(), data_.get() + size_, grown.get());
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    // Grows to size, keeping the contents; what is added is left unset.
    void Resize(std::size_t size) {
        if (size > capacity_)
            Reserve(std::max(size, 2 * capacity_));
        size_ = size;
    }
    void push_back(std::uint64_t event) {
        Resize(size_ + 1);
        data_[size_ - 1] = event;
    }
    void Append(const std::uint64_t* begin, const std::uint64_t* end) {
        const std::size_t at = size_;
        Resize(size_ + (end - begin));
        std::copy(begin, end, data_.get() + at);
    }

private:
    std::unique_ptr<std::uint64_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct Subtree {
    std::vector<KDTreeNode> nodes; // nodes[0] is the subtree's root
    std::vector<std::uint32_t> objectIndices;
};

// A subtree left to another task: the number of that task, and how many nodes and indices its
// parent had written when the sequential build would have started on it (after the lower
// sibling's subtree).
struct Hole {
    std::uint32_t task;
    std::size_t node; // the hole's slot in its parent's nodes
    std::size_t nodesBefore;
    std::size_t indicesBefore;
};

struct Task {
    std::vector<std::uint32_t> indices;
    std::vector<Box> boxes;
    // With the sweep, the sorted events of each axis; the root's are made by its builder.
    EventStack events[3];
    bool hasEvents = false;
    BoundingBox bounds;
    int depth = 0;
    Subtree result;
    // In the order the sequential build reaches them.
    std::vector<Hole> holes;
    // Where the splice puts the subtree: its root's slot, the first slot of the nodes below the
    // root and the first of its leaves' indices, and how many of each the whole subtree has.
    std::size_t rootSlot = 0;
    std::size_t nodesAt = 0;
    std::size_t indicesAt = 0;
    std::size_t nodesBelow = 0;
    std::size_t indexCount = 0;
};

using TaskPool = KDTreeTaskPool<Task>;

// A node's lists in the work area: its objects and boxes, and with the sweep its events on each
// axis (none on an axis where the node is flat: no node below it can split there).
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t eventBegin[3] = {0, 0, 0};
    std::size_t eventEnd[3] = {0, 0, 0};
};

// Merges the sorted run [added, addedEnd) into the sorted run [begin, end), which has room
// behind it, from the back; returns the merged run's end. Events of one position and type may
// come in any order.
std::uint64_t* MergeFromBack(std::uint64_t* begin, std::uint64_t* end, const std::uint64_t* added,
                             const std::uint64_t* addedEnd) {
    std::uint64_t* out = end + (addedEnd - added);
    std::uint64_t* const mergedEnd = out;
    while (addedEnd != added) {
        if (end != begin && end[-1] >> 30 > addedEnd[-1] >> 30)
            *--out = *--end;
        else
            *--out = *--addedEnd;
    }
    return mergedEnd;
}

std::vector<Box> ToBoxes(std::vector<BoundingBox>& boxes) {
    std::vector<Box> plain = WithRoom<Box>(boxes.size());
    for (const BoundingBox& box : boxes)
        plain.push_back(ToBox(box));
    boxes = std::vector<BoundingBox>();
    return plain;
}

// The room a work area wants for a task's lists of count elements: its children's lists, at
// most about as long again, go on top of them at the first split.
std::size_t Room(std::size_t count) {
    return 2 * count + count / 4;
}

// Makes list, a work area, hold given's elements, taking given's buffer when it is the larger
// one.
template <class T> void Adopt(std::vector<T>& list, std::vector<T>& given) {
    if (given.capacity() > list.capacity()) {
        list.swap(given);
    } else {
        list.clear();
        list.insert(list.end(), given.begin(), given.end());
    }
    given = std::vector<T>();
}

// Builds tasks' subtrees one after another, keeping its work area between them.
class SubtreeBuilder {
public:
    SubtreeBuilder(const KDTreeSplitter& splitter, bool sweep,
                   const KDTreeBuilder::ClipFunction& clip, TaskPool* pool, std::size_t taskObjects,
                   bool handOutAlways)
        : splitter_(splitter), sweep_(sweep), clip_(clip), pool_(pool), taskObjects_(taskObjects),
          handOutAlways_(handOutAlways) {}

    // Gives the work area room for the task, its pages mapped on all of the team's workers:
    // the first task of a parallel build is the root, and every page it maps alone lengthens
    // the time before other workers get subtrees.
    void Prepare(const Task& task, Team& team) {
        const std::size_t count = task.indices.size();
        const std::size_t room = Room(count);
        Reserve(indices_, room);
        Reserve(boxes_, room);
        Reserve(upperIndices_, count);
        Reserve(upperBoxes_, count);
        Reserve(remap_, count);
        upperEvents_.Reserve(2 * count + 1);
        PopulatePages(team, indices_.data(), indices_.capacity() * sizeof(std::uint32_t));
        PopulatePages(team, boxes_.data(), boxes_.capacity() * sizeof(Box));
        PopulatePages(team, upperIndices_.data(), upperIndices_.capacity() * sizeof(std::uint32_t));
        PopulatePages(team, upperBoxes_.data(), upperBoxes_.capacity() * sizeof(Box));
        PopulatePages(team, remap_.data(), remap_.capacity() * sizeof(std::uint32_t));
        PopulatePages(team, upperEvents_.data(), upperEvents_.Capacity() * sizeof(std::uint64_t));
        for (int axis = 0; sweep_ && axis < 3; ++axis) {
            // Up to two events per object in each list.
            events_[axis].Reserve(2 * room);
            PopulatePages(team, events_[axis].data(),
                          events_[axis].Capacity() * sizeof(std::uint64_t));
        }
    }

    // The root's events on one axis, sorted, at the bottom of the work area (none when the
    // root is flat on that axis). The area's room above them is the sort's scratch.
    void MakeEvents(const std::vector<Box>& boxes, const BoundingBox& bounds, int axis) {
        EventStack& events = events_[axis];
        events.clear();
        if (IsFlat(bounds, axis))
            return;
        events.Reserve(4 * boxes.size());
        for (std::size_t slot = 0; slot < boxes.size(); ++slot)
            AddEvents(boxes[slot], axis, static_cast<std::uint32_t>(slot), events);
        const std::size_t count = events.size();
        const std::uint64_t* sorted =
            ExhaustiveSweepSplitter::SortEvents(events.data(), count, events.data() + count);
        if (sorted != events.data())
            std::copy(sorted, sorted + count, events.data());
    }

    // The next task is the root, whose events MakeEvents has already made.
    void HasRootEvents() { hasRootEvents_ = true; }

    void operator()(Task& task) {
        task_ = &task;
        const std::size_t count = task.indices.size();
        Adopt(indices_, task.indices);
        Adopt(boxes_, task.boxes);
        Range range;
        range.end = count;
        for (int axis = 0; sweep_ && axis < 3; ++axis) {
            EventStack& events = events_[axis];
            EventStack& given = task.events[axis];
            if (task.hasEvents) {
                if (given.Capacity() > events.Capacity()) {
                    events.swap(given);
                } else {
                    events.clear();
                    events.Append(given.data(), given.data() + given.size());
                }
                given = EventStack();
            } else if (!hasRootEvents_) {
                MakeEvents(boxes_, task.bounds, axis);
            }
            range.eventEnd[axis] = events.size();
        }
        hasRootEvents_ = false;
        out_ = &task.result;
        // Room the tree is not likely to outgrow, so that it is not copied as it grows; pages
        // that are never written cost nothing.
        out_->nodes = WithRoom<KDTreeNode>(ExpectedNodesPerObject * count + 1);
        out_->objectIndices = WithRoom<std::uint32_t>(ExpectedIndicesPerObject * count);
        out_->nodes.emplace_back();
        Split(0, range, task.bounds, task.depth);
    }

private:
    void Split(std::size_t node, const Range& range, const BoundingBox& nodeBounds, int depth) {
        const std::size_t count = range.end - range.begin;
        KDTreeSplitChoice choice;
        if (depth > 0 && count >= 2)
            choice = Choose(range, nodeBounds);
        if (choice.axis > 2) {
            Reserve(out_->objectIndices, count);
            out_->nodes[node].AddObjectIndices(out_->objectIndices, indices_.data() + range.begin,
                                               count);
            return;
        }

        const int axis = choice.axis;
        const float p = choice.position;
        BoundingBox lowerBounds = nodeBounds;
        BoundingBox upperBounds = nodeBounds;
        lowerBounds.max[axis] = p;
        upperBounds.min[axis] = p;
        Range lower, upper;
        Partition(range, choice, lowerBounds, upperBounds, lower, upper);

        const std::size_t first = out_->nodes.size();
        Reserve(out_->nodes, 2);
        out_->nodes.emplace_back();
        out_->nodes.emplace_back();
        out_->nodes[node].SetInterior(axis, p, (first - node) * sizeof(KDTreeNode));

        // Handing out costs a copy of the subtree's lists, so only a waiting worker gets one.
        if (pool_ && upper.end - upper.begin >= taskObjects_ &&
            (handOutAlways_ || pool_->IsHungry())) {
            // Handed out before the lower subtree is built, so that another worker starts on
            // it at once instead of after this whole subtree.
            const std::uint32_t handed = Hand(first + 1, upper, upperBounds, depth - 1);
            Truncate(lower);
            Split(first, lower, lowerBounds, depth - 1);
            task_->holes.push_back(
                {handed, first + 1, out_->nodes.size(), out_->objectIndices.size()});
            return;
        }
        Split(first, lower, lowerBounds, depth - 1);
        Truncate(upper);
        Split(first + 1, upper, upperBounds, depth - 1);
    }

    KDTreeSplitChoice Choose(const Range& range, const BoundingBox& nodeBounds) {
        if (!sweep_) {
            nodeBoxes_.clear();
            for (std::size_t i = range.begin; i < range.end; ++i)
                nodeBoxes_.push_back(ToBoundingBox(boxes_[i]));
            return splitter_.Choose(nodeBoxes_.data(), nodeBoxes_.size(), nodeBounds);
        }
        const std::uint64_t* lists[3];
        std::size_t sizes[3];
        for (int axis = 0; axis < 3; ++axis) {
            lists[axis] = events_[axis].data() + range.eventBegin[axis];
            sizes[axis] = range.eventEnd[axis] - range.eventBegin[axis];
        }
        return ExhaustiveSweepSplitter::ChooseFromEvents(lists, sizes, range.end - range.begin,
                                                         nodeBounds);
    }

    // Where each of a node's objects went, by its place in the node's list: the place in the
    // child's list with the mark of the child that keeps its events, or no mark when it was
    // clipped (its events are made anew). The marks are the steps of the event partition's
    // two write positions.
    static constexpr std::uint32_t ToUpper = 0x80000000u;
    static constexpr std::uint32_t ToLower = 0x40000000u;
    static constexpr std::uint32_t Clipped = 0;

    // Writes the lower lists, then the upper lists, in input order, at the top of the work area,
    // and moves both down over the node's own lists when those are the top.
    void Partition(const Range& range, const KDTreeSplitChoice& choice,
                   const BoundingBox& lowerBounds, const BoundingBox& upperBounds, Range& lower,
                   Range& upper) {
        const int axis = choice.axis;
        const float p = choice.position;
        const std::size_t top = indices_.size();
        const std::size_t count = range.end - range.begin;
        upperIndices_.clear();
        upperBoxes_.clear();
        Reserve(upperIndices_, count);
        Reserve(upperBoxes_, count);
        bool lowerLive[3], upperLive[3];
        if (sweep_) {
            remap_.clear();
            Reserve(remap_, count);
            remap_.resize(count);
            for (int a = 0; a < 3; ++a) {
                lowerLive[a] = !IsFlat(lowerBounds, a);
                upperLive[a] = !IsFlat(upperBounds, a);
                newLower_[a].clear();
                newUpper_[a].clear();
            }
        }
        std::uint32_t lowerSlots = 0;
        std::uint32_t upperSlots = 0;
        Reserve(indices_, count);
        Reserve(boxes_, count);
        const auto toLower = [this, &lowerSlots](std::uint32_t object, const Box& box) {
            indices_.push_back(object);
            boxes_.push_back(box);
            return ToLower | lowerSlots++;
        };
        const auto toUpper = [this, &upperSlots](std::uint32_t object, const Box& box) {
            upperIndices_.push_back(object);
            upperBoxes_.push_back(box);
            return ToUpper | upperSlots++;
        };
        for (std::size_t i = range.begin; i < range.end; ++i) {
            // The room reserved above for the lower lists keeps these in place.
            const Box& box = boxes_[i];
            const std::uint32_t object = indices_[i];
            const float lo = box.lo[axis];
            const float hi = box.hi[axis];
            std::uint32_t place;
            if (lo == p && hi == p) {
                place = choice.planarToLeft ? toLower(object, box) : toUpper(object, box);
            } else if (p >= lo && p >= hi) {
                place = toLower(object, box);
            } else if (lo >= p && hi >= p) {
                place = toUpper(object, box);
            } else {
                place = Clipped;
                const std::pair<BoundingBox, BoundingBox> parts =
                    clip_(object, ToBoundingBox(box), static_cast<char>(axis), p);
                if (parts.first.IsValid()) {
                    const Box part = ToBox(parts.first);
                    const std::uint32_t slot = toLower(object, part) & ~ToLower;
                    for (int a = 0; sweep_ && a < 3; ++a)
                        if (lowerLive[a])
                            AddEvents(part, a, slot, newLower_[a]);
                }
                if (parts.second.IsValid()) {
                    const Box part = ToBox(parts.second);
                    const std::uint32_t slot = toUpper(object, part) & ~ToUpper;
                    for (int a = 0; sweep_ && a < 3; ++a)
                        if (upperLive[a])
                            AddEvents(part, a, slot, newUpper_[a]);
                }
            }
            if (sweep_)
                remap_[i - range.begin] = place;
        }
        lower.begin = top;
        lower.end = upper.begin = indices_.size();
        Reserve(indices_, upperIndices_.size());
        Reserve(boxes_, upperBoxes_.size());
        indices_.insert(indices_.end(), upperIndices_.begin(), upperIndices_.end());
        boxes_.insert(boxes_.end(), upperBoxes_.begin(), upperBoxes_.end());
        upper.end = indices_.size();
        for (int a = 0; sweep_ && a < 3; ++a)
            PartitionEvents(range, a, lowerLive[a], upperLive[a], lower, upper);

        if (range.end != top)
            return;
        // The node's lists are the top: its children take their place.
        MoveDown(indices_, top, range.begin);
        MoveDown(boxes_, top, range.begin);
        lower.begin -= top - range.begin;
        lower.end -= top - range.begin;
        upper.begin -= top - range.begin;
        upper.end -= top - range.begin;
        for (int a = 0; sweep_ && a < 3; ++a) {
            const std::size_t from = lower.eventBegin[a];
            if (range.eventEnd[a] != from)
                continue;
            MoveDown(events_[a], from, range.eventBegin[a]);
            const std::size_t shift = from - range.eventBegin[a];
            lower.eventBegin[a] -= shift;
            lower.eventEnd[a] -= shift;
            upper.eventBegin[a] -= shift;
            upper.eventEnd[a] -= shift;
        }
    }

    // Splits the node's sorted events on one axis between the children, in order, and merges in
    // the sorted events of the clipped objects' new boxes: each child gets exactly the events
    // that sorting its own boxes would give, without a sort of its own.
    void PartitionEvents(const Range& range, int axis, bool lowerLive, bool upperLive, Range& lower,
                         Range& upper) {
        EventStack& events = events_[axis];
        EventStack& newLower = newLower_[axis];
        EventStack& newUpper = newUpper_[axis];
        const auto byPosition = [](std::uint64_t a, std::uint64_t b) { return a >> 30 < b >> 30; };
        std::sort(newLower.data(), newLower.data() + newLower.size(), byPosition);
        std::sort(newUpper.data(), newUpper.data() + newUpper.size(), byPosition);
        const std::size_t size = range.eventEnd[axis] - range.eventBegin[axis];
        const std::size_t lowerAt = events.size();
        // One slot more on each side for the last unconditional write.
        events.Resize(lowerAt + size + newLower.size() + 1);
        upperEvents_.Resize(size + newUpper.size() + 1);
        std::uint64_t* const lowerBegin = events.data() + lowerAt;
        std::uint64_t* lowerEnd = lowerBegin;
        std::uint64_t* const upperBegin = upperEvents_.data();
        std::uint64_t* upperEnd = upperBegin;
        const std::uint64_t lowerStep = lowerLive ? 1 : 0;
        const std::uint64_t upperStep = upperLive ? 1 : 0;
        // Branch-free: where an event goes is as good as random.
        const std::uint64_t* event = events.data() + range.eventBegin[axis];
        const std::uint64_t* const lastEvent = event + size;
        for (; event != lastEvent; ++event) {
            const std::uint32_t place = remap_[*event & ExhaustiveSweepSplitter::SlotMask];
            const std::uint64_t moved = (*event & ~ExhaustiveSweepSplitter::SlotMask) |
                                        (place & ExhaustiveSweepSplitter::SlotMask);
            *lowerEnd = moved;
            *upperEnd = moved;
            lowerEnd += (place >> 30) & lowerStep;
            upperEnd += (place >> 31) & upperStep;
        }
        lowerEnd =
            MergeFromBack(lowerBegin, lowerEnd, newLower.data(), newLower.data() + newLower.size());
        upperEnd =
            MergeFromBack(upperBegin, upperEnd, newUpper.data(), newUpper.data() + newUpper.size());
        lower.eventBegin[axis] = lowerAt;
        lower.eventEnd[axis] = upper.eventBegin[axis] = lowerEnd - events.data();
        events.Resize(lower.eventEnd[axis]);
        events.Append(upperBegin, upperEnd);
        upper.eventEnd[axis] = events.size();
    }

    template <class T>
    static void MoveDown(std::vector<T>& list, std::size_t from, std::size_t to) {
        std::copy(list.begin() + from, list.end(), list.begin() + to);
        list.erase(list.end() - (from - to), list.end());
    }
    static void MoveDown(EventStack& list, std::size_t from, std::size_t to) {
        std::copy(list.data() + from, list.data() + list.size(), list.data() + to);
        list.Resize(list.size() - (from - to));
    }

    // Drops everything above the range, which is the top of the work area.
    void Truncate(const Range& range) {
        indices_.resize(range.end);
        boxes_.erase(boxes_.begin() + range.end, boxes_.end());
        for (int axis = 0; sweep_ && axis < 3; ++axis)
            events_[axis].Resize(range.eventEnd[axis]);
    }

    // Leaves the subtree at node to a task of its own and marks the node as its hole.
    std::uint32_t Hand(std::size_t node, const Range& range, const BoundingBox& bounds, int depth) {
        // The lists get the room their builder will want, so that it works in them instead of
        // copying them into its own work area.
        auto task = std::make_unique<Task>();
        const std::size_t count = range.end - range.begin;
        task->indices = WithRoom<std::uint32_t>(Room(count));
        task->indices.insert(task->indices.end(), indices_.begin() + range.begin,
                             indices_.begin() + range.end);
        task->boxes = WithRoom<Box>(Room(count));
        task->boxes.insert(task->boxes.end(), boxes_.begin() + range.begin,
                           boxes_.begin() + range.end);
        for (int axis = 0; sweep_ && axis < 3; ++axis) {
            const std::uint64_t* events = events_[axis].data();
            task->events[axis].Reserve(Room(range.eventEnd[axis] - range.eventBegin[axis]));
            task->events[axis].Append(events + range.eventBegin[axis],
                                      events + range.eventEnd[axis]);
        }
        task->hasEvents = sweep_;
        task->bounds = bounds;
        task->depth = depth;
        out_->nodes[node].word0 = HoleWord;
        out_->nodes[node].word1 = pool_->Add(std::move(task));
        return out_->nodes[node].word1;
    }

    const KDTreeSplitter& splitter_;
    const bool sweep_;
    const KDTreeBuilder::ClipFunction& clip_;
    TaskPool* pool_;
    std::size_t taskObjects_;
    bool handOutAlways_;
    bool hasRootEvents_ = false;
    Task* task_ = nullptr;
    Subtree* out_ = nullptr;
    std::vector<std::uint32_t> indices_;
    std::vector<Box> boxes_;
    EventStack events_[3];
    std::vector<std::uint32_t> upperIndices_;
    std::vector<Box> upperBoxes_;
    std::vector<BoundingBox> nodeBoxes_; // a node's boxes for splitters asked node by node
    EventStack upperEvents_;
    EventStack newLower_[3];
    EventStack newUpper_[3];
    std::vector<std::uint32_t> remap_;
};

// Where a task's own nodes and leaf runs go in the tree's arrays. Below a subtree's root, its
// nodes are one run in the sequential order, and so are its leaves' indices: the task's own, in
// the order it wrote them, with each hole's runs inserted at the point where the task reached
// the hole.
class TaskLayout {
public:
    TaskLayout(TaskPool& pool, const Task& task) : task_(task) {
        std::size_t nodes = 0, indices = 0;
        for (const Hole& hole : task.holes) {
            nodes += pool[hole.task].nodesBelow;
            indices += pool[hole.task].indexCount;
            nodesAfter_.push_back(nodes);
            indicesAfter_.push_back(indices);
        }
    }

    // The slot of the task's node at local (not its root: the parent's hole holds that).
    std::size_t Slot(std::size_t local) const {
        const auto past = std::upper_bound(
            task_.holes.begin(), task_.holes.end(), local,
            [](std::size_t at, const Hole& hole) { return at < hole.nodesBefore; });
        const std::size_t before = past - task_.holes.begin();
        return task_.nodesAt + local - 1 + (before ? nodesAfter_[before - 1] : 0);
    }

    // Where a run of two or more indices the task wrote at local starts. A run written after a
    // hole starts at or past the hole's point; one written before ends at or before it.
    std::size_t Index(std::size_t local) const {
        const auto past = std::upper_bound(
            task_.holes.begin(), task_.holes.end(), local,
            [](std::size_t at, const Hole& hole) { return at < hole.indicesBefore; });
        const std::size_t before = past - task_.holes.begin();
        return task_.indicesAt + local + (before ? indicesAfter_[before - 1] : 0);
    }

    // The whole subtree's runs of nodes and indices that come before the hole's.
    std::size_t NodesBefore(std::size_t hole) const {
        return task_.holes[hole].nodesBefore - 1 + (hole ? nodesAfter_[hole - 1] : 0);
    }
    std::size_t IndicesBefore(std::size_t hole) const {
        return task_.holes[hole].indicesBefore + (hole ? indicesAfter_[hole - 1] : 0);
    }

private:
    const Task& task_;
    std::vector<std::size_t> nodesAfter_;
    std::vector<std::size_t> indicesAfter_;
};

// Sizes every task's whole subtree, from the last task to the first (a task is added after its
// parent), then places each, from the first to the last. Returns the tree's node and index
// counts.
std::pair<std::size_t, std::size_t> PlaceSubtrees(TaskPool& pool) {
    for (std::uint32_t number = static_cast<std::uint32_t>(pool.Size()); number-- > 0;) {
        Task& task = pool[number];
        task.nodesBelow = task.result.nodes.size() - 1;
        task.indexCount = task.result.objectIndices.size();
        for (const Hole& hole : task.holes) {
            task.nodesBelow += pool[hole.task].nodesBelow;
            task.indexCount += pool[hole.task].indexCount;
        }
    }
    pool[0].rootSlot = 0;
    pool[0].nodesAt = 1;
    pool[0].indicesAt = 0;
    for (std::uint32_t number = 0; number < pool.Size(); ++number) {
        const Task& task = pool[number];
        const TaskLayout layout(pool, task);
        for (std::size_t i = 0; i < task.holes.size(); ++i) {
            Task& child = pool[task.holes[i].task];
            child.rootSlot = layout.Slot(task.holes[i].node);
            child.nodesAt = task.nodesAt + layout.NodesBefore(i);
            child.indicesAt = task.indicesAt + layout.IndicesBefore(i);
        }
    }
    return {1 + pool[0].nodesBelow, pool[0].indexCount};
}

// Writes one task's nodes and leaf runs at their places in the tree's arrays, rebasing child
// offsets and run starts, and frees the task's arrays. A hole's slot is left to its task.
void WriteSubtree(TaskPool& pool, Task& task, std::vector<KDTreeNode>& nodes,
                  std::vector<std::uint32_t>& objectIndices) {
    const TaskLayout layout(pool, task);
    const std::vector<KDTreeNode>& local = task.result.nodes;
    const std::vector<std::uint32_t>& localIndices = task.result.objectIndices;
    for (std::size_t i = 0; i < local.size(); ++i) {
        const KDTreeNode node = local[i];
        if (node.word0 == HoleWord)
            continue;
        const std::size_t slot = i == 0 ? task.rootSlot : layout.Slot(i);
        if (!node.IsLeaf()) {
            const std::size_t first = layout.Slot(i + node.ChildOffset() / sizeof(KDTreeNode));
            nodes[slot].SetInterior(node.Axis(), node.SplitPosition(),
                                    (first - slot) * sizeof(KDTreeNode));
        } else if (node.ObjectCount() >= 2) {
            const std::size_t at = layout.Index(node.word0);
            if (at >= KDTreeNode::WordLimit)
                throw boost::numeric::positive_overflow();
            std::copy(localIndices.begin() + node.word0,
                      localIndices.begin() + node.word0 + node.ObjectCount(),
                      objectIndices.begin() + at);
            nodes[slot].word0 = static_cast<std::uint32_t>(at);
            nodes[slot].word1 = node.word1;
        } else {
            nodes[slot] = node;
        }
    }
    task.result = Subtree();
}

} // namespace

int KDTreeBuilder::MaxDepthFor(std::uint64_t objectCount) {
    // An empty owner builds no tree; the floor of one object keeps log2 finite.
    const double n = static_cast<double>(objectCount > 1 ? objectCount : 1);
    return static_cast<int>(std::ceil(1.3 * std::log(n) / std::log(2.0))) + 8;
}

KDTreeBuilder::KDTreeBuilder(std::vector<KDTreeNode>& nodes,
                             std::vector<std::uint32_t>& objectIndices,
                             const KDTreeSplitter& splitter, ClipFunction clip)
    : nodes_(nodes), objectIndices_(objectIndices), splitter_(splitter), clip_(std::move(clip)),
      taskObjects_(DefaultTaskObjects), handOutAlways_(false) {}

Team* KDTreeBuilder::AvailableTeam() {
    return InParallel() ? nullptr : &Team::Get();
}

void KDTreeBuilder::BuildHere(std::vector<std::uint32_t> indices, std::vector<BoundingBox> boxes,
                              const BoundingBox& bounds, int depth, bool sweep) {
    Task task;
    task.indices = std::move(indices);
    task.boxes = ToBoxes(boxes);
    task.bounds = bounds;
    task.depth = depth;
    {
        SubtreeBuilder builder(splitter_, sweep, clip_, nullptr, taskObjects_, false);
        builder(task);
    }
    const Subtree& result = task.result;
    nodes_ = ExactCopy(result.nodes.data(), result.nodes.data() + result.nodes.size());
    objectIndices_ = ExactCopy(result.objectIndices.data(),
                               result.objectIndices.data() + result.objectIndices.size());
}

void KDTreeBuilder::Build(std::vector<std::uint32_t> indices, std::vector<BoundingBox> boxes,
                          const BoundingBox& bounds, int depth, Team* team) {
    // The renderer's own splitter gets the events kept sorted from node to node; a node's
    // events number its objects in 30 bits.
    const bool sweep = typeid(splitter_) == typeid(ExhaustiveSweepSplitter) &&
                       indices.size() < ExhaustiveSweepSplitter::MaxEventSlots;
    if (!team || team->Size() < 2 || indices.size() < 2 * taskObjects_) {
        BuildHere(std::move(indices), std::move(boxes), bounds, depth, sweep);
        return;
    }
    TaskPool pool;
    auto root = std::make_unique<Task>();
    root->indices = std::move(indices);
    root->boxes = ToBoxes(boxes);
    root->bounds = bounds;
    root->depth = depth;
    {
        // Freed before the tree's arrays are made, whose pages can then be those it held.
        SubtreeBuilder first(splitter_, sweep, clip_, &pool, taskObjects_, handOutAlways_);
        first.Prepare(*root, *team);
        if (sweep) {
            // The root's three sorts are the only work before the first split: one worker each.
            ParallelFor(*team, 0, 3, [&first, &root](unsigned long axis) {
                first.MakeEvents(root->boxes, root->bounds, static_cast<int>(axis));
            });
            first.HasRootEvents();
        }
        pool.AddStarted(std::move(root));
        ParallelFor(*team, 0, team->Size(), [this, &pool, &first, sweep](unsigned long job) {
            if (job == 0) {
                pool.RunStarted(first, 0);
                pool.Work(first);
                return;
            }
            SubtreeBuilder builder(splitter_, sweep, clip_, &pool, taskObjects_, handOutAlways_);
            pool.Work(builder);
        });
    }
    pool.RethrowFailure();

    const std::pair<std::size_t, std::size_t> counts = PlaceSubtrees(pool);
    nodes_ = WithRoom<KDTreeNode>(counts.first);
    objectIndices_ = WithRoom<std::uint32_t>(counts.second);
    // The arrays' pages are mapped on all workers, not by the one thread that sizes them.
    PopulatePages(*team, nodes_.data(), nodes_.capacity() * sizeof(KDTreeNode));
    PopulatePages(*team, objectIndices_.data(), objectIndices_.capacity() * sizeof(std::uint32_t));
    nodes_.resize(counts.first);
    objectIndices_.resize(counts.second);
    ParallelForDynamic(*team, 0, pool.Size(), [this, &pool](unsigned long number) {
        WriteSubtree(pool, pool[static_cast<std::uint32_t>(number)], nodes_, objectIndices_);
    });
}

} // namespace Vorel
