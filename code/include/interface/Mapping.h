#pragma once

#include <cstdint>

namespace Vorel::Interface::Mapping {

// How a map turns a direction into texture coordinates (CoordinateParams::environmentMapping).
// The stream carries any 32-bit value; unknown ones map to nothing.
enum Type : std::int32_t {
    Spherical = 1,
    Cylindrical = 2,
    ShrinkWrap = 3,
    Screen = 4,
    // Screen coordinates fitted to the texture's aspect.
    ScreenFitted = 5,
};

} // namespace Vorel::Interface::Mapping
