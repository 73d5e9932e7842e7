#pragma once

#include "scene/SceneNode.h"

namespace Vorel {

// Stand-in for the maps subsystem's map node: what the scene statistics and the render state's
// environment override need of it.
class ColourMap2D : public SceneNode {
public:
    using SceneNode::SceneNode;
    bool InvalidatesParent() const override { return false; }
};

} // namespace Vorel
