/*
 * Provides two generators that compute each value from a key and a counter instead of evolving a
 * state. RandomStream mixes the two into a word; SobolStream evaluates a two-dimensional Sobol
 * point directly and shifts it by bits taken from the key. Resetting the counter replays a stream,
 * which is what seed() without an argument does in both.
 */
#include "core/RandomStream.h"

#include "core/RandomGeneratorSobolStore.h"

#include <cstring>

namespace Vorel {

namespace {

// Reaches any point in at most 30 rounds, without stepping through its predecessors. Index 3 has
// Gray code 2, so only level 2 is used, just as steps at levels 1, 2, 1 cancel to level 2. Higher
// Gray bits are ignored, as Step ignores levels past the last.
std::uint32_t SobolCoordinate(std::uint64_t index, int dimension) {
    const auto& directions = RandomGeneratorSobolImpl::Directions();
    // After n steps the Gray-code generator holds the XOR of the directions of gray(n)'s bits.
    std::uint64_t gray = index ^ (index >> 1);
    std::uint32_t x = 0;
    for (int level = 1; gray != 0 && level <= RandomGeneratorSobolImpl::Levels;
         ++level, gray >>= 1)
        if (gray & 1u)
            x ^= directions[level][dimension];
    return x;
}

} // namespace

std::uint64_t RandomStream::Bits(float a, float b) {
    std::uint32_t x, y;
    // Copies the bit patterns, so 0.0 and -0.0 give different keys although they compare equal.
    std::memcpy(&x, &a, sizeof(x));
    std::memcpy(&y, &b, sizeof(y));
    return std::uint64_t(x) << 32 | y;
}

std::uint32_t RandomStream::getInteger() {
    ++counter_;
    return static_cast<std::uint32_t>(Mix(key_ + counter_ * Golden) >> 32);
}

std::uint32_t RandomStream::getInteger(const std::uint32_t& max) {
    // Rounds max up to a mask of ones: 9 gives 15, and draws of 10 to 15 are repeated, so the
    // counter may advance several times.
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

double RandomStream::getScalar() {
    return getInteger() / 4294967295.0;
}

double RandomStream::getScalar(const double& max) {
    return getScalar() * max;
}

bool RandomStream::getBool() {
    return getBool(0.5);
}

bool RandomStream::getBool(const double& p) {
    return getScalar() <= p;
}

double RandomStream::getScalarNormal(const double& mean, const double& deviation) {
    const double u1 = getScalar();
    const double u2 = getScalar();
    return NormalFrom(u1, u2, mean, deviation);
}

void RandomStream::seed(std::uint32_t s) {
    key_ = s;
    counter_ = 0;
}

void RandomStream::seed() {
    counter_ = 0;
}

SobolStream::SobolStream(std::uint64_t key) {
    const std::uint64_t bits = RandomStream::Mix(key ^ RandomStream::Golden);
    // The sequence's 30-bit resolution.
    shift_[0] = static_cast<std::uint32_t>(bits) >> 2;
    shift_[1] = static_cast<std::uint32_t>(bits >> 32) >> 2;
}

double SobolStream::getScalar() {
    // The low bit picks the dimension and the rest the point: counter 5 is dimension 1 of point 2.
    // Two draws starting at an even counter therefore form one point.
    const int dimension = static_cast<int>(counter_ & 1u);
    const std::uint32_t x = SobolCoordinate(counter_ >> 1, dimension) ^ shift_[dimension];
    ++counter_;
    return x * (1.0 / (1u << 30));
}

double SobolStream::getScalar(const double& max) {
    return getScalar() * max;
}

std::uint32_t SobolStream::getInteger() {
    return static_cast<std::uint32_t>(getScalar() * 4294967295.0);
}

std::uint32_t SobolStream::getInteger(const std::uint32_t& max) {
    return static_cast<std::uint32_t>(max * getScalar());
}

bool SobolStream::getBool() {
    return getBool(0.5);
}

bool SobolStream::getBool(const double& p) {
    return getScalar() <= p;
}

double SobolStream::getScalarNormal(const double& mean, const double& deviation) {
    // Separate statements fix the order of the draws, which function arguments would leave open.
    const double u1 = getScalar();
    const double u2 = getScalar();
    return NormalFrom(u1, u2, mean, deviation);
}

void SobolStream::seed(std::uint32_t s) {
    *this = SobolStream(s);
}

// Keeps the shifts, so the same values come again.
void SobolStream::seed() {
    counter_ = 0;
}

} // namespace Vorel
