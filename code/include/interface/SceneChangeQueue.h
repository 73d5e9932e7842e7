#pragma once

#include "interface/Subclassable.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace Vorel {

// One batch of received objects in arrival order. A render cancel goes to the urgent part, which
// is popped before the rest. A cancel drops only what arrived before it: each one remembers how
// many normal changes were ahead of it, so a scene sent right after a cancel survives whatever
// batch it shares with the cancel.
//
// No lock of its own: the render thread guards its queues with its changes mutex.
class SceneChangeQueue {
public:
    using Object = std::shared_ptr<Interface::Subclassable>;

    // Throws Interface::StreamDesync, leaving the queue unchanged, for a code outside 1 to 62.
    void Push(Object object);
    // The next change, urgent first; only while HasChanges(). Popping a cancel also takes out
    // the normal changes that arrived before it, into *cancelled when given: they are never
    // applied.
    Object Pop(std::vector<Object>* cancelled = nullptr);
    bool HasChanges() const { return !urgent_.empty() || !normal_.empty(); }
    bool HasUrgentChanges() const { return !urgent_.empty(); }
    void Clear();
    // Appends other's changes behind this queue's, each part behind its own kind, and empties
    // other.
    SceneChangeQueue& TakeChangesFrom(SceneChangeQueue& other);

    std::size_t NormalCount() const { return normal_.size(); }
    std::size_t UrgentCount() const { return urgent_.size(); }

private:
    struct Urgent {
        Object object;
        // Normal changes of this queue that arrived before it.
        std::size_t normalsBefore;
    };

    std::deque<Urgent> urgent_;
    std::deque<Object> normal_;
};

} // namespace Vorel
