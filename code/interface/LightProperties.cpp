/*
 * Constructors that copy shadow and cone settings into their fields unchanged.
 */
#include "interface/LightProperties.h"

namespace Vorel::LightProperties {

// Several neighbouring parameters share a type, so check the order at each call: a swap compiles.
Shadowing::Shadowing(bool casts, bool flag2, const Colour& colour, float density, bool useColour,
                     float value1, float value2, float bias, bool bothSides, bool flag3)
    : castsShadows(casts), shadowFlag2(flag2), shadowColour(colour), shadowDensity(density),
      useShadowColour(useColour), shadowValue1(value1), shadowValue2(value2), shadowBias(bias),
      shadowsBothSides(bothSides), shadowFlag3(flag3) {}

// The flag is the fourth parameter, before the shape, although its field is initialised after the
// aspect.
Directional::Directional(float hotspotAngle, float falloffAngle, bool overshoots, bool flag,
                         Shape coneShape, float coneAspect, bool withoutAttenuation)
    : hotspot(hotspotAngle), falloff(falloffAngle), overshoot(overshoots), shape(coneShape),
      aspect(coneAspect), directionalFlag(flag), noAttenuation(withoutAttenuation) {}

} // namespace Vorel::LightProperties
