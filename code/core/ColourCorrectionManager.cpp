/*
 * Converts red, green and blue one at a time between sRGB and linear values with the shared
 * channel functions, and hands alpha through as it came.
 */
#include "core/ColourCorrectionManager.h"

#include "core/sRGBtoLinearConverter.h"

namespace Vorel {
namespace ColourCorrection {

Colour ColourCorrectionManager::sRGBToLinear(const Colour& c) const {
    return Colour(ChannelsRGBToLinear(c.r), ChannelsRGBToLinear(c.g), ChannelsRGBToLinear(c.b),
                  c.a);
}

Colour ColourCorrectionManager::LinearTosRGB(const Colour& c) const {
    return Colour(ChannelLinearTosRGB(c.r), ChannelLinearTosRGB(c.g), ChannelLinearTosRGB(c.b),
                  c.a);
}

} // namespace ColourCorrection
} // namespace Vorel
