/*
 * Turns a background direction into texture coordinates and a footprint. Direction mappings
 * convert the view direction and its two pixel neighbours, then take the differences as widths;
 * screen mappings use the image position and pixel size instead. A mapping type outside the switch
 * keeps both widths at 0 and so is flagged as zero footprint.
 */
#include "maps/EnvironmentShadingContext.h"

#include "maps/TextureCoordFromDirection.h"

#include <cmath>

namespace Vorel {

namespace {

constexpr double ZeroFootprintArea = 1e-10;

// A difference across the mapping's seam (u from 0.99 to 0.01) is the short way round.
float AcrossSeam(float delta) {
    const float size = std::fabs(delta);
    // From 0.99 to 0.01 the size is 0.98, which becomes 0.02; the lost sign does not matter, as
    // the widths square it.
    return size > 0.5f ? 1.0f - size : size;
}

} // namespace

UVWParameter EnvironmentShadingContext::GetUVWParameter(int mappingType) const {
    const auto type = static_cast<Interface::Mapping::Type>(mappingType);
    Coord uvw;
    float du1 = 0, dv1 = 0, du2 = 0, dv2 = 0;
    switch (type) {
    case Interface::Mapping::Spherical:
    case Interface::Mapping::Cylindrical:
    case Interface::Mapping::ShrinkWrap: {
        const Coord c0 = TextureCoordFromDirection(type, direction, Coord());
        const Coord c1 = TextureCoordFromDirection(type, directionDx, Coord());
        const Coord c2 = TextureCoordFromDirection(type, directionDy, Coord());
        uvw = Coord(c0.u, c0.v, 0.0f);
        du1 = AcrossSeam(c1.u - c0.u);
        dv1 = AcrossSeam(c1.v - c0.v);
        du2 = AcrossSeam(c2.u - c0.u);
        dv2 = AcrossSeam(c2.v - c0.v);
        break;
    }
    case Interface::Mapping::Screen:
    case Interface::Mapping::ScreenFitted: {
        const Point2 screen = screenPosition.value_or(Point2(0.5f, 0.5f));
        uvw = Coord(screen.x, screen.y, 0.0f);
        du1 = pixelWidth;
        dv2 = -pixelHeight;
        break;
    }
    }

    UVWParameter record;
    record.uvw = uvw;
    record.widthU = std::sqrt(du2 * du2 + du1 * du1);
    record.widthV = std::sqrt(dv2 * dv2 + dv1 * dv1);
    record.widthW = 0.0f;
    // One width of 0 is enough to set the flag, however large the other.
    record.zeroFootprint = std::fabs(double(record.widthU) * record.widthV) < ZeroFootprintArea;
    return record;
}

} // namespace Vorel
