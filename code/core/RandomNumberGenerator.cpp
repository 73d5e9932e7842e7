/*
 * Supplies what the generators share: clock-based seeds, a plain loop for bulk draws and the
 * normal transform. ClockSeed feeds the time and processor clock to hash, which mixes in a
 * process-wide count.
 */
#include "core/RandomNumberGenerator.h"

#include "core/Pi.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>

namespace Vorel {

namespace {

// Relaxed order is enough: callers need only distinct counts, and no other data depends on them.
std::atomic<std::uint32_t> gDiffer{0};

std::uint32_t HashBytes(std::int64_t value) {
    unsigned char bytes[sizeof(value)];
    std::memcpy(bytes, &value, sizeof(value));
    std::uint32_t h = 0;
    for (unsigned char byte : bytes)
        h = h * 257u + byte;
    return h;
}

} // namespace

std::uint32_t RandomNumberGenerator::hash(std::int64_t time, std::int64_t clock) {
    const std::uint32_t differ = gDiffer.fetch_add(1, std::memory_order_relaxed);
    return (HashBytes(time) + differ) ^ HashBytes(clock);
}

std::uint32_t RandomNumberGenerator::ClockSeed() {
    return hash(static_cast<std::int64_t>(std::time(nullptr)),
                static_cast<std::int64_t>(std::clock()));
}

void RandomNumberGenerator::getScalars(double* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = getScalar();
}

double RandomNumberGenerator::NormalFrom(double u1, double u2, double mean, double deviation) {
    // Taking 1 - u1 turns a draw of 0 into log(1), so the result is the mean instead of an
    // infinity.
    return deviation * std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * PiDouble * u2) + mean;
}

} // namespace Vorel
