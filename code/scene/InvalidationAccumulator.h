#pragma once

#include "scene/SceneChangeInvalidation.h"

#include <mutex>

namespace Vorel {

// The invalidations of every applied batch since the frame buffer last took them as the image's
// history; the render thread adds, the frame buffer reads and resets.
class InvalidationAccumulator {
public:
    void Add(const SceneChangeInvalidation& invalidation) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ += invalidation;
    }
    SceneChangeInvalidation Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = NoChanges;
    }

private:
    mutable std::mutex mutex_;
    SceneChangeInvalidation value_;
};

} // namespace Vorel
