#pragma once

#include "core/Colour.h"

#include <cstdint>

namespace Vorel {

// Every channel, alpha included, is a number and not infinite.
bool IsFinite(const Colour& c);

// A value an item brought from the command stream, kept when finite. A NaN or infinite one
// would reach every pixel the item shades or lights, so the item's default stands in and one
// log line names the item, the field and the value. Called once per item as it is built, never
// while tracing.
float FiniteOrDefault(float value, float fallback, const char* kind, std::uint32_t id,
                      const char* field);
// Finite only when all four channels are.
Colour FiniteOrDefault(const Colour& value, const Colour& fallback, const char* kind,
                       std::uint32_t id, const char* field);

} // namespace Vorel
