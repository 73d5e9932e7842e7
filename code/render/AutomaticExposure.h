#pragma once

namespace Vorel::AutomaticExposure {

// Sets the exposure from the scene: a 64 x 64 grid of probe rays over the whole image, traced
// from the active camera, gives the log average L of the probes' brightness, and the exposure
// becomes ln(e^L / m), m being the middle grey in device gamma, so that a probe of value e^L shows
// as m under the simple tone mapper. True when automatic exposure is off, was applied, or came out
// not finite (then the exposure is kept and the log says so); false when aborted or without an
// active camera, so that the next update tries again.
bool CalculateAutomaticExposure();
// The mean natural logarithm of the probe values that hit something; 0 when none did.
float GetLogAverage();

} // namespace Vorel::AutomaticExposure
