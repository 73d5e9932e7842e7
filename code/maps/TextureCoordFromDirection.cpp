/*
 * Turns a direction into texture coordinates: two helpers give the angles around and above the
 * horizon, and the dispatcher at the end picks a projection by mapping type.
 */
#include "maps/TextureCoordFromDirection.h"

#include "core/Pi.h"

#include <algorithm>
#include <cmath>

namespace Vorel {

namespace {

// A normalised direction's z can round to just above 1, where asin has no value.
float Elevation(float z) {
    return std::asin(std::clamp(z, -1.0f, 1.0f));
}

// Angle around z in [-pi, pi]: 0 along -y, a quarter turn at +x.
float Azimuth(const Vector& d) {
    return std::atan2(d.x, -d.y);
}

} // namespace

Coord SphericalCoordsFromDirection(const Vector& d) {
    return Coord(Azimuth(d) * InvTwoPi + 0.5f, 0.5f + Elevation(d.z) * InvPi, 0.0f);
}

Coord CylindricalCoordsFromDirection(const Vector& d) {
    const float u = Azimuth(d) * InvTwoPi + 0.5f;
    const float h = std::sqrt(d.x * d.x + d.y * d.y);
    float v;
    // A unit direction along z takes this branch, so h is above 0 in the side branch. The two meet
    // at v = 0.75 for z = h.
    if (std::fabs(d.z) > h) {
        v = -h / (4.0f * d.z);
        if (d.z > 0.0f)
            v += 1.0f;
    } else {
        v = (d.z / h + 2.0f) / 4.0f;
    }
    return Coord(u, v, 0.0f);
}

Coord ShrinkCoordsFromDirection(const Vector& d) {
    const float theta = Azimuth(d);
    // z = 1 gives r = 0, the horizon 0.25 and z = -1 gives 0.5.
    const float r = (Elevation(d.z) + HalfPi) / -TwoPi + 0.5f;
    return Coord(r * std::cos(theta) + 0.5f, r * std::sin(theta) + 0.5f, 0.0f);
}

Coord TextureCoordFromDirection(Interface::Mapping::Type type, const Vector& d,
                                const Coord& screen) {
    switch (type) {
    case Interface::Mapping::Spherical:
        return SphericalCoordsFromDirection(d);
    case Interface::Mapping::Cylindrical:
        return CylindricalCoordsFromDirection(d);
    case Interface::Mapping::ShrinkWrap:
        return ShrinkCoordsFromDirection(d);
    case Interface::Mapping::Screen:
    case Interface::Mapping::ScreenFitted:
        return screen;
    }
    return Coord();
}

} // namespace Vorel
