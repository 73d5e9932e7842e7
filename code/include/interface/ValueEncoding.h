#pragma once

#include "interface/Serialize.h"

#include "core/Colour.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "core/Vector2.h"

#include <type_traits>

// The engine's value types travel member by member in declaration order with nothing around
// them, which is exactly their memory image: each is packed floats.

namespace Vorel {

#define KORVANE_PLAIN_WIRE(Type, floats)                                                           \
    static_assert(std::is_trivially_copyable_v<Type> && sizeof(Type) == (floats) * sizeof(float),  \
                  #Type " must stay packed floats to travel as its memory image");                 \
    template <> struct IsPlainWire<Type> : std::true_type {}

KORVANE_PLAIN_WIRE(Vector, 3);
KORVANE_PLAIN_WIRE(Point, 3);
KORVANE_PLAIN_WIRE(Normal, 3);
KORVANE_PLAIN_WIRE(Coord, 3);
KORVANE_PLAIN_WIRE(Vector2, 2);
KORVANE_PLAIN_WIRE(Matrix, 12);
KORVANE_PLAIN_WIRE(Colour, 4);

#undef KORVANE_PLAIN_WIRE

} // namespace Vorel
