#pragma once

#include "scene/SceneNode.h"
#include "scene/Shader.h"

namespace Vorel {

// Stand-in for the lights subsystem's light node: what the scene's light list needs of it.
class LightNode : public SceneNode, public Shader {
public:
    using SceneNode::SceneNode;
    bool InvalidatesParent() const override { return false; }
};

} // namespace Vorel
