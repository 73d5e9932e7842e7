#pragma once

#include "core/Vector.h"

namespace Vorel {

// What camera-aligned nodes need of the active camera, in world space: its unit viewing
// direction and its side vector (viewing direction x up). The camera keeps one up to date and
// the render state publishes the active camera's; null while there is no active camera.
struct CameraFrame {
    Vector viewDirection;
    Vector sideVector;
};

const CameraFrame* GetActiveCameraFrame();
void SetActiveCameraFrame(const CameraFrame* frame);

} // namespace Vorel
