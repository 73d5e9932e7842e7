#pragma once

#include "scene/Exposure.h"

namespace Vorel {

// What every pixel of the frame buffer shares: the one exposure and the reciprocal image size.
// It sits below render because the settings' exposure control, the camera's ray differentials
// and screen-mapped lookups need it; render's PixelSample inherits it, so PixelSample::width
// and PixelSample::SetExposure name these.
class PixelSampleStatics {
public:
    // The process-wide exposure, built on first use.
    static Exposure& GetExposure();

    // Each writes the log line "New exposure: " and the sum of exposure and offset.
    static void SetExposure(float e);
    static void SetExposureOffset(float offset);
    static void ResetExposureValues();

    // 1 / image width and 1 / image height in pixels: one pixel step on the image plane. The
    // frame buffer writes them when it sets the image size; the defaults match the default
    // image of the render settings.
    static float width;
    static float height;
};

} // namespace Vorel
