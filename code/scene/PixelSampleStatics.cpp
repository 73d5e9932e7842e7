/*
 * Holds the exposure and pixel step that the whole process shares; each setter changes the
 * exposure first and then logs the sum.
 */
#include "scene/PixelSampleStatics.h"

#include "core/Logstream.h"

#include <ostream>

namespace Vorel {

namespace {

void LogExposure(const Exposure& exposure) {
    // Exposure 1.5 with offset -0.5 is logged as 1.
    Logstream::Out() << "New exposure: " << exposure.exposure + exposure.exposureOffset
                     << std::endl;
}

} // namespace

float PixelSampleStatics::width = 1.0f / 720.0f;
float PixelSampleStatics::height = 1.0f / 405.0f;

Exposure& PixelSampleStatics::GetExposure() {
    static Exposure exposure;
    return exposure;
}

void PixelSampleStatics::SetExposure(float e) {
    Exposure& exposure = GetExposure();
    exposure.SetExposure(e);
    LogExposure(exposure);
}

void PixelSampleStatics::SetExposureOffset(float offset) {
    Exposure& exposure = GetExposure();
    exposure.SetExposureOffset(offset);
    LogExposure(exposure);
}

void PixelSampleStatics::ResetExposureValues() {
    // Works on the exposure directly, so a reset logs one line where the two setters would log
    // two.
    Exposure& exposure = GetExposure();
    exposure.SetExposureOffset(0);
    exposure.SetExposure(0);
    LogExposure(exposure);
}

} // namespace Vorel
