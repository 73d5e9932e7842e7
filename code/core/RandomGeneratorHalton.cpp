/*
 * Produces a low-discrepancy sequence one coordinate at a time. values_ holds the current point
 * and index_ the next coordinate to hand out; once the last one is taken, Advance computes the
 * following point. The integer, boolean and normal draws all go through getScalar, so they use up
 * coordinates of the same sequence.
 */
#include "core/RandomGeneratorHalton.h"

#include <stdexcept>
#include <string>

namespace Vorel {

const std::uint32_t RandomGeneratorHalton::_bases[MaxDimensions] = {2, 3, 5, 7, 11, 13};

RandomGeneratorHalton::RandomGeneratorHalton(const std::uint32_t& s, int dimensions)
    : dimensions_(dimensions) {
    // The check must precede seed, whose loops index values_ and _bases, both six long, up to
    // dimensions_.
    if (dimensions < 1 || dimensions > MaxDimensions)
        throw std::invalid_argument("Halton generator: " + std::to_string(dimensions) +
                                    " dimensions, only 1 to 6 are supported");
    seed(s);
}

RandomGeneratorHalton::RandomGeneratorHalton(int dimensions)
    : RandomGeneratorHalton(ClockSeed(), dimensions) {}

void RandomGeneratorHalton::seed(std::uint32_t s) {
    // The dimensions all start from one fraction; the 64 steps below, each in its own base, draw
    // them apart.
    for (int k = 0; k < dimensions_; ++k)
        values_[k] = s / 4294967295.0;
    index_ = 0;
    for (int i = 0; i < 64; ++i)
        Advance();
}

void RandomGeneratorHalton::seed() {
    seed(ClockSeed());
}

// Adds one to the leading base-b digit of each coordinate and carries towards the smaller digits.
// In base 2, 0.25 has room for 0.5 and becomes 0.75; from 0.75 the search ends at h = 0.25, giving
// 0.75 + 0.25 + 0.125 - 1 = 0.125. The 1e-10 keeps rounding error from hiding a carry.
void RandomGeneratorHalton::Advance() {
    for (int k = 0; k < dimensions_; ++k) {
        const double x = values_[k];
        const double r = 1.0 - x - 1e-10;
        const double f = 1.0 / _bases[k];
        if (r > f) {
            values_[k] = x + f;
        } else if (r <= 0.0) {
            // A seed of 4294967295 starts at 1, where the search below would never end.
            values_[k] = 0.0;
        } else {
            double h = f;
            while (r <= h * f)
                h *= f;
            values_[k] = x + h + h * f - 1.0;
        }
    }
}

double RandomGeneratorHalton::getScalar() {
    const double value = values_[index_];
    if (++index_ == static_cast<std::uint32_t>(dimensions_)) {
        Advance();
        index_ = 0;
    }
    return value;
}

double RandomGeneratorHalton::getScalar(const double& max) {
    return getScalar() * max;
}

std::uint32_t RandomGeneratorHalton::getInteger() {
    return static_cast<std::uint32_t>(getScalar() * 4294967295.0);
}

std::uint32_t RandomGeneratorHalton::getInteger(const std::uint32_t& max) {
    // Draws stay below 1, so the result stays below max, except that max = 0 gives 0.
    return static_cast<std::uint32_t>(max * getScalar());
}

bool RandomGeneratorHalton::getBool() {
    return getBool(0.5);
}

bool RandomGeneratorHalton::getBool(const double& p) {
    return getScalar() <= p;
}

double RandomGeneratorHalton::getScalarNormal(const double& mean, const double& deviation) {
    const double u1 = getScalar();
    const double u2 = getScalar();
    return NormalFrom(u1, u2, mean, deviation);
}

} // namespace Vorel
