/*
 * Builds the background map with its own type code; an absent sky or ground colour stays absent.
 */
#include "interface/Maps.h"

namespace Vorel::Interface::Maps {

SketchUpBackground::SketchUpBackground(const Colour& background, const std::optional<Colour>& sky,
                                       const std::optional<Colour>& ground)
    : Map(get_subclass_code<SketchUpBackground>()), colour(background), skyColour(sky),
      groundColour(ground) {}

} // namespace Vorel::Interface::Maps
