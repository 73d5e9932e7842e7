// Builds a kd-tree by recursive splits; the split choice is the splitter's (the renderer's is
// ExhaustiveSweepSplitter). The order of the node array is that of the sequential recursion: a
// split appends its two children at the end of the array, then builds the lower child's
// subtree, then the upper child's, and a leaf appends its run of object numbers when it is made.
//
// The parallel build gives the same arrays word for word. An upper child with enough
// objects becomes a task of its own that builds into private node and index arrays,
// leaving a hole node in its parent's arrays; workers take tasks from a shared queue. When every
// task has ended, the arrays are replayed in the sequential order into the tree's, each interior
// node's child offset and each leaf's run start rebased. The team's loops do not nest, so the
// build runs one loop whose jobs all serve the queue.
//
// Each task keeps its nodes' object lists in one work area: a split writes its children's lists
// at the top of the area, and moves them down over its own list when that list is on top, so a
// node costs no allocation of its own.

#include "scene/KDTreeBuilder.h"

#include "core/Parallel.h"
#include "core/Team.h"
#include "scene/KDTreeSplitter.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

namespace Vorel {

namespace {

// Interior bit and axis 3: no built node has this word 0, so it marks a subtree left to a task,
// whose number is in word 1.
constexpr std::uint32_t HoleWord = 0xFFFFFFFFu;
// Smaller subtrees are built by the task that reaches them: handing one out must cost little
// against building it, yet a large mesh must give every worker work.
constexpr std::size_t DefaultTaskObjects = 4096;

struct Subtree {
    std::vector<KDTreeNode> nodes; // nodes[0] is the subtree's root
    std::vector<std::uint32_t> objectIndices;
};

struct Task {
    std::vector<std::uint32_t> indices;
    std::vector<BoundingBox> boxes;
    BoundingBox bounds;
    int depth = 0;
    Subtree result;
};

// The tasks of one parallel build and the queue of those not yet started.
class TaskPool {
public:
    // Returns the task's number.
    std::uint32_t Add(std::unique_ptr<Task> task) {
        std::uint32_t number;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            number = static_cast<std::uint32_t>(tasks_.size());
            tasks_.push_back(std::move(task));
            queue_.push_back(tasks_.back().get());
            ++unfinished_;
        }
        changed_.notify_one();
        return number;
    }

    // Runs queued tasks until none is queued or running. After a failure the remaining tasks
    // are dropped unrun; the first failure is kept.
    template <class Run> void Work(Run& run) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !queue_.empty() || unfinished_ == 0; });
            if (queue_.empty())
                return;
            Task* task = queue_.front();
            queue_.pop_front();
            const bool skip = failure_ != nullptr;
            lock.unlock();
            std::exception_ptr error;
            if (!skip) {
                try {
                    run(*task);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            lock.lock();
            if (error && !failure_)
                failure_ = error;
            if (--unfinished_ == 0)
                changed_.notify_all();
        }
    }

    void RethrowFailure() const {
        if (failure_)
            std::rethrow_exception(failure_);
    }
    std::size_t Size() const { return tasks_.size(); }
    Task& operator[](std::uint32_t number) { return *tasks_[number]; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Task>> tasks_;
    std::deque<Task*> queue_;
    std::size_t unfinished_ = 0;
    std::exception_ptr failure_;
};

// Builds tasks' subtrees one after another, keeping its work area between them.
class SubtreeBuilder {
public:
    SubtreeBuilder(const KDTreeSplitter& splitter, const KDTreeBuilder::ClipFunction& clip,
                   TaskPool* pool, std::size_t taskObjects)
        : splitter_(splitter), clip_(clip), pool_(pool), taskObjects_(taskObjects) {}

    void operator()(Task& task) {
        indices_.clear();
        boxes_.clear();
        indices_.reserve(2 * task.indices.size());
        boxes_.reserve(2 * task.boxes.size());
        indices_.insert(indices_.end(), task.indices.begin(), task.indices.end());
        boxes_.insert(boxes_.end(), task.boxes.begin(), task.boxes.end());
        task.indices = {};
        task.boxes = {};
        out_ = &task.result;
        out_->nodes.emplace_back();
        Split(0, 0, indices_.size(), task.bounds, task.depth);
    }

private:
    void Split(std::size_t node, std::size_t begin, std::size_t end,
               const BoundingBox& nodeBounds, int depth) {
        const std::size_t count = end - begin;
        KDTreeSplitChoice choice;
        if (depth > 0 && count >= 2)
            choice = splitter_.Choose(&boxes_[begin], count, nodeBounds);
        if (choice.axis > 2) {
            out_->nodes[node].AddObjectIndices(out_->objectIndices, indices_.data() + begin,
                                               count);
            return;
        }

        const int axis = choice.axis;
        const float p = choice.position;
        std::size_t lowerCount = 0;
        const std::size_t lowerBegin = Partition(begin, end, choice, lowerCount);
        const std::size_t upperBegin = lowerBegin + lowerCount;
        const std::size_t upperEnd = indices_.size();

        const std::size_t first = out_->nodes.size();
        out_->nodes.emplace_back();
        out_->nodes.emplace_back();
        out_->nodes[node].SetInterior(axis, p, (first - node) * sizeof(KDTreeNode));

        BoundingBox lowerBounds = nodeBounds;
        BoundingBox upperBounds = nodeBounds;
        lowerBounds.max[axis] = p;
        upperBounds.min[axis] = p;
        Split(first, lowerBegin, upperBegin, lowerBounds, depth - 1);
        Truncate(upperEnd);
        if (pool_ && upperEnd - upperBegin >= taskObjects_)
            Hand(first + 1, upperBegin, upperEnd, upperBounds, depth - 1);
        else
            Split(first + 1, upperBegin, upperEnd, upperBounds, depth - 1);
    }

    // Writes the lower list, then the upper list, in input order, at the top of the work area,
    // and moves both down over [begin, end) when that is the top. Returns where they start.
    std::size_t Partition(std::size_t begin, std::size_t end, const KDTreeSplitChoice& choice,
                          std::size_t& lowerCount) {
        const int axis = choice.axis;
        const float p = choice.position;
        const std::size_t top = indices_.size();
        upperIndices_.clear();
        upperBoxes_.clear();
        const auto toLower = [this](std::uint32_t object, const BoundingBox& box) {
            indices_.push_back(object);
            boxes_.push_back(box);
        };
        const auto toUpper = [this](std::uint32_t object, const BoundingBox& box) {
            upperIndices_.push_back(object);
            upperBoxes_.push_back(box);
        };
        for (std::size_t i = begin; i < end; ++i) {
            // Copies: pushing onto the work area may move it.
            const BoundingBox box = boxes_[i];
            const std::uint32_t object = indices_[i];
            const float lo = box.min[axis];
            const float hi = box.max[axis];
            if (lo == p && hi == p) {
                if (choice.planarToLeft)
                    toLower(object, box);
                else
                    toUpper(object, box);
            } else if (p >= lo && p >= hi) {
                toLower(object, box);
            } else if (lo >= p && hi >= p) {
                toUpper(object, box);
            } else {
                const std::pair<BoundingBox, BoundingBox> parts =
                    clip_(object, box, static_cast<char>(axis), p);
                if (parts.first.IsValid())
                    toLower(object, parts.first);
                if (parts.second.IsValid())
                    toUpper(object, parts.second);
            }
        }
        lowerCount = indices_.size() - top;
        indices_.insert(indices_.end(), upperIndices_.begin(), upperIndices_.end());
        boxes_.insert(boxes_.end(), upperBoxes_.begin(), upperBoxes_.end());
        if (end != top)
            return top;
        std::copy(indices_.begin() + top, indices_.end(), indices_.begin() + begin);
        std::copy(boxes_.begin() + top, boxes_.end(), boxes_.begin() + begin);
        Truncate(begin + indices_.size() - top);
        return begin;
    }

    void Truncate(std::size_t size) {
        indices_.resize(size);
        boxes_.erase(boxes_.begin() + size, boxes_.end());
    }

    // Leaves the subtree at node to a task of its own and marks the node as its hole.
    void Hand(std::size_t node, std::size_t begin, std::size_t end, const BoundingBox& bounds,
              int depth) {
        auto task = std::make_unique<Task>();
        task->indices.assign(indices_.begin() + begin, indices_.begin() + end);
        task->boxes.assign(boxes_.begin() + begin, boxes_.begin() + end);
        task->bounds = bounds;
        task->depth = depth;
        out_->nodes[node].word0 = HoleWord;
        out_->nodes[node].word1 = pool_->Add(std::move(task));
    }

    const KDTreeSplitter& splitter_;
    const KDTreeBuilder::ClipFunction& clip_;
    TaskPool* pool_;
    std::size_t taskObjects_;
    Subtree* out_ = nullptr;
    std::vector<std::uint32_t> indices_;
    std::vector<BoundingBox> boxes_;
    std::vector<std::uint32_t> upperIndices_;
    std::vector<BoundingBox> upperBoxes_;
};

// Writes the tasks' subtrees into the tree's arrays in the order the sequential build appends
// them, freeing each subtree once it is written.
class Splice {
public:
    Splice(TaskPool& pool, std::vector<KDTreeNode>& nodes,
           std::vector<std::uint32_t>& objectIndices)
        : pool_(pool), nodes_(nodes), objectIndices_(objectIndices) {}

    void Emit(Subtree& from, std::size_t local, std::size_t global) {
        const KDTreeNode node = from.nodes[local];
        if (node.word0 == HoleWord) {
            Subtree& task = pool_[node.word1].result;
            Emit(task, 0, global);
            task = Subtree();
            return;
        }
        if (node.IsLeaf()) {
            if (node.ObjectCount() >= 2)
                nodes_[global].AddObjectIndices(
                    objectIndices_, from.objectIndices.data() + node.word0, node.ObjectCount());
            else
                nodes_[global] = node;
            return;
        }
        const std::size_t first = nodes_.size();
        nodes_.emplace_back();
        nodes_.emplace_back();
        nodes_[global].SetInterior(node.Axis(), node.SplitPosition(),
                                   (first - global) * sizeof(KDTreeNode));
        const std::size_t localFirst = local + node.ChildOffset() / sizeof(KDTreeNode);
        Emit(from, localFirst, first);
        Emit(from, localFirst + 1, first + 1);
    }

private:
    TaskPool& pool_;
    std::vector<KDTreeNode>& nodes_;
    std::vector<std::uint32_t>& objectIndices_;
};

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
      taskObjects_(DefaultTaskObjects) {}

Team* KDTreeBuilder::AvailableTeam() {
    return InParallel() ? nullptr : &Team::Get();
}

void KDTreeBuilder::BuildHere(std::vector<std::uint32_t> indices, std::vector<BoundingBox> boxes,
                              const BoundingBox& bounds, int depth) {
    Task task;
    task.indices = std::move(indices);
    task.boxes = std::move(boxes);
    task.bounds = bounds;
    task.depth = depth;
    {
        SubtreeBuilder builder(splitter_, clip_, nullptr, taskObjects_);
        builder(task);
    }
    nodes_ = std::move(task.result.nodes);
    objectIndices_ = std::move(task.result.objectIndices);
    nodes_.shrink_to_fit();
    objectIndices_.shrink_to_fit();
}

void KDTreeBuilder::Build(std::vector<std::uint32_t> indices, std::vector<BoundingBox> boxes,
                          const BoundingBox& bounds, int depth, Team* team) {
    if (!team || team->Size() < 2 || indices.size() < 2 * taskObjects_) {
        BuildHere(std::move(indices), std::move(boxes), bounds, depth);
        return;
    }
    TaskPool pool;
    auto root = std::make_unique<Task>();
    root->indices = std::move(indices);
    root->boxes = std::move(boxes);
    root->bounds = bounds;
    root->depth = depth;
    pool.Add(std::move(root));
    ParallelFor(*team, 0, team->Size(), [this, &pool](unsigned long) {
        SubtreeBuilder builder(splitter_, clip_, &pool, taskObjects_);
        pool.Work(builder);
    });
    pool.RethrowFailure();

    // Every task's root but the first stands in a hole of its parent's arrays.
    std::size_t nodeCount = 1;
    std::size_t indexCount = 0;
    for (std::uint32_t i = 0; i < pool.Size(); ++i) {
        nodeCount += pool[i].result.nodes.size() - 1;
        indexCount += pool[i].result.objectIndices.size();
    }
    nodes_.clear();
    objectIndices_.clear();
    nodes_.shrink_to_fit();
    objectIndices_.shrink_to_fit();
    nodes_.reserve(nodeCount);
    objectIndices_.reserve(indexCount);
    nodes_.emplace_back();
    Splice(pool, nodes_, objectIndices_).Emit(pool[0].result, 0, 0);
}

} // namespace Vorel
