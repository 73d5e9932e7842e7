/*
 * Keeps 624 words of state, renews them in one pass and deals them out one by one. Seeding fills
 * the state and renews it at once; after that, getInteger calls Regenerate whenever left_ has run
 * down to zero. Scalars, booleans and normals are all derived from getInteger, so any draw moves
 * the one shared sequence on.
 */
#include "core/RandomGeneratorMersenne.h"

namespace Vorel {

RandomGeneratorMersenne::RandomGeneratorMersenne(const std::uint32_t& s) {
    seed(s);
}

RandomGeneratorMersenne::RandomGeneratorMersenne() {
    seed();
}

void RandomGeneratorMersenne::seed(std::uint32_t s) {
    state_[0] = s;
    for (std::uint32_t i = 1; i < StateSize; ++i)
        state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + i;
    Regenerate();
}

void RandomGeneratorMersenne::seed() {
    seed(ClockSeed());
}

void RandomGeneratorMersenne::Regenerate() {
    constexpr int Shift = 397;
    // The pass works in place and its order matters: from i = 227 on, i + 397 wraps round to words
    // already renewed in this pass, and the last word takes the new state_[0] as its successor.
    for (int i = 0; i < StateSize; ++i) {
        const std::uint32_t following = state_[(i + 1) % StateSize];
        const std::uint32_t y = (state_[i] & 0x80000000u) | (following & 0x7FFFFFFFu);
        state_[i] =
            state_[(i + Shift) % StateSize] ^ (y >> 1) ^ ((following & 1u) ? 0x9908B0DFu : 0u);
    }
    next_ = 0;
    left_ = StateSize;
}

std::uint32_t RandomGeneratorMersenne::getInteger() {
    if (left_ == 0)
        Regenerate();
    std::uint32_t y = state_[next_++];
    --left_;
    // Tempering alters only the returned copy; the stored word must stay raw for the next
    // Regenerate.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

std::uint32_t RandomGeneratorMersenne::getInteger(const std::uint32_t& max) {
    // Sets every bit below the highest set bit: max = 5 gives mask 7, and draws of 6 or 7 are
    // repeated. The number of words used therefore varies, while max = 0 takes one word and
    // returns 0.
    std::uint32_t mask = max;
    mask |= mask >> 1;
    mask |= mask >> 2;
    mask |= mask >> 4;
    mask |= mask >> 8;
    mask |= mask >> 16;
    std::uint32_t value;
    do
        value = getInteger() & mask;
    while (value > max);
    return value;
}

double RandomGeneratorMersenne::getScalar() {
    return getInteger() / 4294967295.0;
}

double RandomGeneratorMersenne::getScalar(const double& max) {
    return getScalar() * max;
}

bool RandomGeneratorMersenne::getBool() {
    return getBool(0.5);
}

bool RandomGeneratorMersenne::getBool(const double& p) {
    return getScalar() <= p;
}

double RandomGeneratorMersenne::getScalarNormal(const double& mean, const double& deviation) {
    const double u1 = getScalar();
    const double u2 = getScalar();
    return NormalFrom(u1, u2, mean, deviation);
}

} // namespace Vorel
