#pragma once

// Host light objects to light items. A light object carries @lightProps (a properties object
// with @colour and the kind's numbers), @itemID and @castShadows (only Ruby true casts). The
// IES and area lights are point lights: one with a photometric profile, one with a rectangle.

#include "interface/Lights.h"

#include <ruby.h>

namespace Utilities {

Vorel::Interface::PointLight KVPointLightToVorelPointLight(VALUE light);
Vorel::Interface::SpotLight KVSpotLightToVorelSpotLight(VALUE light);
Vorel::Interface::PointLight KVIESLightToVorelIESLight(VALUE light);
Vorel::Interface::PointLight KVAreaLightToVorelAreaLight(VALUE light);
Vorel::Interface::PortalLight KVPortalToVorelPortal(VALUE light);

} // namespace Utilities
