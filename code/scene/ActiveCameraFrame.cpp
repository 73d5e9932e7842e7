#include "scene/ActiveCameraFrame.h"

namespace Vorel {

namespace {
// Written by the render thread between passes only, like the rest of the scene graph.
const CameraFrame* activeCameraFrame = nullptr;
} // namespace

const CameraFrame* GetActiveCameraFrame() {
    return activeCameraFrame;
}

void SetActiveCameraFrame(const CameraFrame* frame) {
    activeCameraFrame = frame;
}

} // namespace Vorel
