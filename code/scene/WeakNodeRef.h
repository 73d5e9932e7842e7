#pragma once

#include "scene/SceneNode.h"
#include "scene/UpdateablePtr.h"

#include <cstddef>

namespace Vorel {

// A non-owning reference to a T node that can never dangle: it follows the node when another
// node takes its place under its id and reads null once the node is deleted, or when the node
// that took its place is not a T.
template <class T> class WeakNodeRef {
public:
    T* get() const { return dynamic_cast<T*>(ref_.get()); }
    void reset(T* node) { ref_.reset(node); }
    // Needs no complete T, for the layers below the one that defines it.
    void reset(std::nullptr_t) { ref_.reset(nullptr); }

private:
    weak_updateable_ptr<SceneNode, SceneNode> ref_;
};

} // namespace Vorel
