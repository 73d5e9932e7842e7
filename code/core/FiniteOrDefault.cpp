/*
 * Replaces NaN and infinite values by a fallback and logs the swap. Both overloads test first and
 * return a finite value untouched, so only a bad one costs a log line.
 */
#include "core/FiniteOrDefault.h"

#include "core/Logstream.h"

#include <cmath>
#include <ostream>

namespace Vorel {

namespace {

// Must stand before LogDefault: argument-dependent lookup does not search this unnamed namespace,
// so the template would not find a later declaration.
std::ostream& operator<<(std::ostream& out, const Colour& c) {
    return out << '(' << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ')';
}

template <class Value>
void LogDefault(const Value& value, const Value& fallback, const char* kind, std::uint32_t id,
                const char* field) {
    // The switch back to decimal keeps the hexadecimal setting from staying on the stream for
    // later numbers.
    Logstream::Out() << kind << " 0x" << std::hex << id << std::dec << ": " << field << ' '
                     << value << " is not finite; " << fallback << " is used instead"
                     << std::endl;
}

} // namespace

float FiniteOrDefault(float value, float fallback, const char* kind, std::uint32_t id,
                      const char* field) {
    if (std::isfinite(value))
        return value;
    LogDefault(value, fallback, kind, id, field);
    return fallback;
}

bool IsFinite(const Colour& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

Colour FiniteOrDefault(const Colour& value, const Colour& fallback, const char* kind,
                       std::uint32_t id, const char* field) {
    if (IsFinite(value))
        return value;
    LogDefault(value, fallback, kind, id, field);
    // One bad channel replaces the whole colour, not just that channel.
    return fallback;
}

} // namespace Vorel
