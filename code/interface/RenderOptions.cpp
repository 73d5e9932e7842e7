/*
 * Fills image and trace settings from constructor arguments. Image sizes are checked and then
 * narrowed to 16 bits, while trace settings are stored as given.
 */
#include "interface/commands/RenderOptions.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace Vorel::Interface {

ImageOptions::ImageOptions(unsigned width, unsigned height, std::wstring outputPath)
    : outputFile(std::move(outputPath)) {
    constexpr unsigned largest = std::numeric_limits<std::uint16_t>::max();
    // The check has to precede the casts: 65535 passes, but 65536 would wrap to 0. Zero itself is
    // accepted, and a throw leaves no object behind.
    if (width > largest || height > largest)
        throw std::out_of_range("image size " + std::to_string(width) + " x " +
                                std::to_string(height) + " exceeds " + std::to_string(largest) +
                                " pixels");
    imageWidth = static_cast<std::uint16_t>(width);
    imageHeight = static_cast<std::uint16_t>(height);
}

// Neighbouring bool arguments swap without a compile error, and their order differs from the
// initializers; bucketMode ends up in rendererMode.
TraceOptions::TraceOptions(unsigned rayLevel, float samplesMin, float samplesMax, bool interactive,
                           bool bucketMode, const Colour& threshold, float glossyMultiplier,
                           bool normalTransitions, bool flag)
    : maxRayLevel(rayLevel), minSamples(samplesMin), maxSamples(samplesMax),
      contrastThreshold(threshold), glossySamplesMultiplier(glossyMultiplier),
      interactiveRendering(interactive), rendererMode(bucketMode),
      geometricNormalTransitions(normalTransitions), traceFlag(flag) {}

} // namespace Vorel::Interface
