#pragma once

#include "scene/ActiveCameraFrame.h"
#include "scene/SceneNode.h"

namespace Vorel {

// Stand-in for the render control's camera: what the render state and the scene statistics need
// of it. The camera proper keeps its frame up to date from its world transform.
class Camera : public SceneNode {
public:
    using SceneNode::SceneNode;

    const CameraFrame& GetCameraFrame() const { return frame_; }
    void SetCameraFrame(const CameraFrame& frame) { frame_ = frame; }

private:
    CameraFrame frame_{Vector(0, 0, -1), Vector(1, 0, 0)};
};

} // namespace Vorel
