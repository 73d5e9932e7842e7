#pragma once

#include "scene/SceneNode.h"

namespace Vorel {

// What the scene knows of a map node. The maps library builds the maps on this base, so that the
// scene statistics can count them without knowing a map kind.
class MapNode : public SceneNode {
public:
    // A map changes how surfaces look, never the geometry above it.
    bool InvalidatesParent() const override { return false; }

protected:
    MapNode() = default;
    explicit MapNode(std::uint32_t id) : SceneNode(id) {}
};

} // namespace Vorel
