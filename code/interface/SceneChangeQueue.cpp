/*
 * Queues scene changes so that a cancel overtakes the ordinary changes pushed before it and
 * removes them. Push stores with each cancel how many ordinary changes were waiting, and Pop
 * serves cancels first and uses that count to drop them.
 */
#include "interface/SceneChangeQueue.h"

#include "interface/ProtocolObjects.h"
#include "interface/StreamErrors.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace Vorel {

void SceneChangeQueue::Push(Object object) {
    // The object is dereferenced at once, so it must not be null; a bad code throws before either
    // list changes.
    const std::int32_t code = object->subclass_code();
    if (code == 0)
        throw Interface::StreamDesync("Subclassable::apply() called on invalid Subclassable");
    // Read as unsigned, a negative code is one above the last.
    if (static_cast<std::uint32_t>(code) >= std::uint32_t(Interface::SubclassCount))
        throw Interface::StreamDesync("Subclassable::apply called on invalid Subclassable");
    if (code == Interface::SubclassCode<Interface::CancelRender>)
        urgent_.push_back({std::move(object), normal_.size()});
    else
        normal_.push_back(std::move(object));
}

SceneChangeQueue::Object SceneChangeQueue::Pop(std::vector<Object>* cancelled) {
    if (!urgent_.empty()) {
        Urgent next = std::move(urgent_.front());
        urgent_.pop_front();
        // Push A, B, cancel, C, cancel stores counts 2 and 3. The first Pop drops A and B and
        // lowers the second count to 1, so the next Pop drops just C.
        const std::size_t dropped = std::min(next.normalsBefore, normal_.size());
        if (cancelled)
            std::move(normal_.begin(), normal_.begin() + std::ptrdiff_t(dropped),
                      std::back_inserter(*cancelled));
        normal_.erase(normal_.begin(), normal_.begin() + std::ptrdiff_t(dropped));
        // Later cancels arrived after everything this one dropped.
        for (Urgent& later : urgent_)
            later.normalsBefore -= std::min(later.normalsBefore, dropped);
        return std::move(next.object);
    }
    // Something must be queued here, since front() on an empty container is undefined.
    Object next = std::move(normal_.front());
    normal_.pop_front();
    return next;
}

void SceneChangeQueue::Clear() {
    urgent_.clear();
    normal_.clear();
}

SceneChangeQueue& SceneChangeQueue::TakeChangesFrom(SceneChangeQueue& other) {
    // Merging a queue with itself would append to the list being walked and then clear it.
    if (&other == this)
        return *this;
    // Measured before the append: with 3 changes waiting here, an incoming cancel that covered 1
    // now covers 4.
    const std::size_t ahead = normal_.size();
    for (Urgent& entry : other.urgent_)
        urgent_.push_back({std::move(entry.object), entry.normalsBefore + ahead});
    std::move(other.normal_.begin(), other.normal_.end(), std::back_inserter(normal_));
    other.Clear();
    return *this;
}

} // namespace Vorel
