#pragma once

#include "scene/UpdateablePtr.h"

#include <cstdint>
#include <map>

namespace Vorel {

class SceneNode;

// The reference type every scene link uses: a strong updateable reference to a T.
template <class T> class SceneNodeRef : public updateable_ptr<T, SceneNode> {
public:
    using updateable_ptr<T, SceneNode>::updateable_ptr;
};

} // namespace Vorel

// Item id to node. Id 0 is the scene root and id 1 the root of unlinked nodes.
using SceneNodeMap = std::map<std::uint32_t, Vorel::SceneNodeRef<Vorel::SceneNode>>;
