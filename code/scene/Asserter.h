#pragma once

#include "scene/SceneNode.h"

// Stands under the id of a protocol item that builds no engine object, so the id can still be
// parented and removed like any other.
class Asserter : public Vorel::SceneNode {
public:
    using Vorel::SceneNode::SceneNode;
};
