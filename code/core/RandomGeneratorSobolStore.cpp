/*
 * Computes Sobol points and caches them in blocks for readers that ask by position. The store
 * locks, looks in its current block and, on a miss, has the engine fill a new one starting at the
 * wanted position. The engine only moves forward, one point per Step, and counts the values it has
 * delivered; the store uses that count to decide whether the engine can simply continue or must be
 * rebuilt.
 */
#include "core/RandomGeneratorSobolStore.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace Vorel {

namespace {

using Directions = RandomGeneratorSobolImpl::DirectionTable;

// Indexed [level][dimension], levels from 1.
Directions BuildDirections() {
    constexpr int degree[6] = {1, 2, 3, 3, 4, 4};
    constexpr std::uint32_t polynomial[6] = {0, 1, 1, 2, 1, 4};
    // Initial numbers level by level. Dimension 4 reads 1, 3, 3 from this table, not 1, 3, 7:
    // the table is what the check sequences were made with.
    constexpr std::uint32_t initial[4][6] = {
        {1, 1, 1, 1, 1, 1}, {3, 1, 3, 3, 1, 1}, {5, 7, 7, 3, 3, 5}, {15, 11, 5, 15, 13, 9}};
    // Each number is a 30-bit binary fraction: at level 1 an initial 1 becomes 1 << 29, or 0.5,
    // and at level 2 an initial 3 becomes 3 << 28, or 0.75. Level 0 stays zero and is not used.
    Directions v{};
    for (int k = 0; k < 6; ++k) {
        const int g = degree[k];
        for (int j = 1; j <= g; ++j)
            v[j][k] = initial[j - 1][k] << (30 - j);
        // Higher levels follow from the g levels before them, with the polynomial's bits choosing
        // which to mix in, lowest bit for l = g - 1. Dimension 0 has g = 1, so the inner loop is
        // skipped and level 2 is 0.5 XOR 0.25 = 0.75.
        for (int j = g + 1; j <= RandomGeneratorSobolImpl::Levels; ++j) {
            std::uint32_t bits = polynomial[k];
            std::uint32_t value = v[j - g][k] ^ (v[j - g][k] >> g);
            for (int l = g - 1; l >= 1; --l) {
                if (bits & 1u)
                    value ^= v[j - l][k];
                bits >>= 1;
            }
            v[j][k] = value;
        }
    }
    return v;
}

const Directions& GetDirections() {
    // A function-local static is built once even if several threads arrive together, and its
    // address stays fixed, so engines can keep a pointer to it and be copied freely.
    static const Directions directions = BuildDirections();
    return directions;
}

} // namespace

const Directions& RandomGeneratorSobolImpl::Directions() {
    return GetDirections();
}

RandomGeneratorSobolImpl::RandomGeneratorSobolImpl(int dimensions, std::uint32_t seed,
                                                   std::uint64_t skip)
    : directions_(&GetDirections()), dimensions_(dimensions) {
    if (dimensions < 1 || dimensions > MaxDimensions)
        throw std::invalid_argument("Sobol generator: " + std::to_string(dimensions) +
                                    " dimensions, only 1 to 6 are supported");
    // The shift goes in before the first Step. Step only XORs into x_, so the shift stays part of
    // every later point.
    for (std::uint32_t& x : x_)
        x = seed >> 2;
    for (int i = 0; i < 64; ++i)
        Step();
    // skip counts values, not points, and is replayed one by one, so the cost grows with it. Next
    // counts them, leaving Delivered() equal to skip; the 64 discarded points are not counted.
    for (std::uint64_t i = 0; i < skip; ++i)
        Next();
}

// Moves to the next point by XORing one direction number into each dimension. The level comes from
// the counter's lowest zero bit: counter 0 gives level 1, 1 gives 2, 3 gives 3. A full counter is
// tested first because __builtin_ctz is undefined for zero.
inline void RandomGeneratorSobolImpl::Step() {
    // One more than the counter's trailing one bits (all 32 set: 33).
    const int level = ~counter_ == 0u ? 33 : __builtin_ctz(~counter_) + 1;
    ++counter_;
    // Past the last level (after 2^30 - 64 points) the point repeats once and the counter's low
    // bits start over, so the sequence wraps instead of reading beyond the table.
    if (level <= Levels) {
        const auto& v = (*directions_)[level];
        for (int k = 0; k < dimensions_; ++k) {
            x_[k] ^= v[k];
            point_[k] = x_[k] * (1.0 / (1u << 30));
        }
    }
    coordinate_ = 0;
}

void RandomGeneratorSobolImpl::Fill(double* out, std::size_t count) {
    // Finishes a partly delivered point first, since the loop below copies from coordinate 0. With
    // two dimensions, coordinate_ at 1 and count 4, this gives one value, then one whole point,
    // then one value of the next.
    while (count > 0 && coordinate_ != 0) {
        *out++ = Next();
        --count;
    }
    const auto d = static_cast<std::size_t>(dimensions_);
    for (; count >= d; count -= d, out += d) {
        for (std::size_t k = 0; k < d; ++k)
            out[k] = point_[k];
        // Next is bypassed here, so the count FillBlockFrom relies on is kept by hand. point_ is
        // the point still to be delivered, hence the copy before Step.
        delivered_ += d;
        Step();
    }
    for (; count > 0; --count)
        *out++ = Next();
}

double RandomGeneratorSobolImpl::Next() {
    const double value = point_[coordinate_];
    ++delivered_;
    if (++coordinate_ == static_cast<std::uint32_t>(dimensions_))
        Step();
    return value;
}

RandomGeneratorSobolStore::RandomGeneratorSobolStore(int dimensions, std::uint32_t seed)
    : engine_(dimensions, seed), dimensions_(dimensions), seed_(seed) {
    block_.reserve(BlockSize);
}

double RandomGeneratorSobolStore::getScalar(std::uint64_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ValueAt(position);
}

void RandomGeneratorSobolStore::getScalars(std::uint64_t position, double* out, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A request may span blocks: with a block at 0, position 1000 and count 100 take 24 values,
    // then refill at 1024 for the other 76.
    while (count > 0) {
        if (!(position >= blockStart_ && position - blockStart_ < block_.size()))
            FillBlockFrom(position);
        const std::size_t offset = static_cast<std::size_t>(position - blockStart_);
        const std::size_t n = std::min(count, block_.size() - offset);
        std::copy_n(block_.data() + offset, n, out);
        out += n;
        position += n;
        count -= n;
    }
}

// The caller must hold mutex_, as getScalar does; locking again here would deadlock.
double RandomGeneratorSobolStore::ValueAt(std::uint64_t position) {
    if (!(position >= blockStart_ && position - blockStart_ < block_.size()))
        FillBlockFrom(position);
    return block_[position - blockStart_];
}

void RandomGeneratorSobolStore::FillBlockFrom(std::uint64_t position) {
    // A reader going straight on finds the engine already at position. Any other position, earlier
    // or later, rebuilds it and replays the stream from the start.
    if (engine_.Delivered() != position)
        engine_ = RandomGeneratorSobolImpl(dimensions_, seed_, position);
    blockStart_ = position;
    block_.resize(BlockSize);
    engine_.Fill(block_.data(), block_.size());
}

} // namespace Vorel
