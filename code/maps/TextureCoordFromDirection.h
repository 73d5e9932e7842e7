#pragma once

#include "core/Vector.h"
#include "interface/Mapping.h"

namespace Vorel {

// Direction-to-texture mappings for unit directions with z up; w is always 0.
// Spherical: latitude-longitude, u = 0.5 looking along -y, v from 0 (down) to 1 (up).
Coord SphericalCoordsFromDirection(const Vector& d);
// Cylindrical: the side spans v in [0.25, 0.75], the top cap (0.75, 1], the bottom cap [0, 0.25).
Coord CylindricalCoordsFromDirection(const Vector& d);
// Shrink-wrap: the zenith maps to the centre, the nadir to the rim of radius 0.5.
Coord ShrinkCoordsFromDirection(const Vector& d);

// Spherical, cylindrical and shrink-wrap of d; both screen types return screen unchanged; any
// other type (0, 0, 0).
Coord TextureCoordFromDirection(Interface::Mapping::Type type, const Vector& d,
                                const Coord& screen);

} // namespace Vorel
