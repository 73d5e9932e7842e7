#pragma once

#include "scene/SceneNode.h"

namespace Vorel {

// What the scene knows of a map node. The maps library builds the maps on this base, so that the
// scene statistics can count them without knowing a map kind.
class MapNode : public SceneNode {
public:
    // A map changes how surfaces look, never the geometry above it.
    bool InvalidatesParent() const override { return false; }

    // What the scene statistics report of a map: bitmap textures give their image's size and
    // whether it holds 16-bit or float channels.
    virtual bool IsTextureMap() const { return false; }
    virtual bool IsHDR() const { return false; }
    virtual int GetWidth() const { return 1024; }
    virtual int GetHeight() const { return 1024; }

protected:
    MapNode() = default;
    explicit MapNode(std::uint32_t id) : SceneNode(id) {}
};

} // namespace Vorel
