#pragma once

#include "core/Vector.h"

#include <cmath>
#include <cstdint>

namespace Vorel {

// A unit direction in one 32-bit word, a third of a Vector, for the long direction lists of the
// sky and environment samplers. Bits 0-14 hold the quantised x, bits 15-29 the quantised y, bit 30
// is 0 and bit 31 gives the sign of z, which unpacking rebuilds from x and y.
class NormalizedVector {
public:
    static constexpr std::uint32_t FieldMax = 32767;
    static constexpr std::uint32_t PositiveZBit = 0x80000000u;

    constexpr NormalizedVector() : word_(Pack(0.5f * FieldMax, 0.5f * FieldMax, true)) {}
    explicit NormalizedVector(const Vector& v) : word_(PackVector(v)) {}

    std::uint32_t GetWord() const { return word_; }

    Vector GetVector() const {
        const float x = float(word_ & FieldMax) / float(FieldMax) * 2.0f - 1.0f;
        const float y = float((word_ >> 15) & FieldMax) / float(FieldMax) * 2.0f - 1.0f;
        // z = 0 cannot be told from a small negative z once packed; it comes back negative.
        const float z = std::sqrt(std::fabs(1.0f - x * x - y * y));
        return {x, y, (word_ & PositiveZBit) ? z : -z};
    }

private:
    static constexpr std::uint32_t Pack(float fieldX, float fieldY, bool isZPositive) {
        return (std::uint32_t(fieldX) & FieldMax) | ((std::uint32_t(fieldY) & FieldMax) << 15) |
               (isZPositive ? PositiveZBit : 0u);
    }

    static std::uint32_t PackVector(const Vector& v) {
        const double sumSquares = double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
        const float length = std::sqrt(float(sumSquares));
        const float x = v.x / length;
        const float y = v.y / length;
        const float z = v.z / length;
        // A zero or non-finite input would give NaN fields; it becomes straight up instead.
        if (std::isnan(x) || std::isnan(y) || std::isnan(z))
            return Pack(0.5f * FieldMax, 0.5f * FieldMax, true);
        return Pack((x + 1.0f) * 0.5f * FieldMax, (y + 1.0f) * 0.5f * FieldMax, z > 0.0f);
    }

    std::uint32_t word_;
};

static_assert(sizeof(NormalizedVector) == 4, "NormalizedVector must stay one word");

} // namespace Vorel
