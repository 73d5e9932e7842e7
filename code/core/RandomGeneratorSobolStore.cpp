#include "core/RandomGeneratorSobolStore.h"

#include <array>
#include <stdexcept>
#include <string>

namespace Vorel {

namespace {

using Directions = std::array<std::array<std::uint32_t, RandomGeneratorSobolImpl::MaxDimensions>,
                              RandomGeneratorSobolImpl::Levels + 1>;

// Indexed [level][dimension], levels from 1.
Directions BuildDirections() {
    constexpr int degree[6] = {1, 2, 3, 3, 4, 4};
    constexpr std::uint32_t polynomial[6] = {0, 1, 1, 2, 1, 4};
    // Initial numbers level by level. Dimension 4 reads 1, 3, 3 from this table, not 1, 3, 7:
    // the table is what the check sequences were made with.
    constexpr std::uint32_t initial[4][6] = {
        {1, 1, 1, 1, 1, 1}, {3, 1, 3, 3, 1, 1}, {5, 7, 7, 3, 3, 5}, {15, 11, 5, 15, 13, 9}};
    Directions v{};
    for (int k = 0; k < 6; ++k) {
        const int g = degree[k];
        for (int j = 1; j <= g; ++j)
            v[j][k] = initial[j - 1][k] << (30 - j);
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
    static const Directions directions = BuildDirections();
    return directions;
}

} // namespace

RandomGeneratorSobolImpl::RandomGeneratorSobolImpl(int dimensions, std::uint32_t seed,
                                                   std::uint64_t skip)
    : dimensions_(dimensions) {
    if (dimensions < 1 || dimensions > MaxDimensions)
        throw std::invalid_argument("Sobol generator: " + std::to_string(dimensions) +
                                    " dimensions, only 1 to 6 are supported");
    for (std::uint32_t& x : x_)
        x = seed >> 2;
    for (int i = 0; i < 64; ++i)
        Step();
    for (std::uint64_t i = 0; i < skip; ++i)
        Next();
}

void RandomGeneratorSobolImpl::Step() {
    int level = 1;
    for (std::uint32_t n = counter_; n & 1u; n >>= 1)
        ++level;
    ++counter_;
    // Past the last level (after 2^30 - 64 points) the point repeats once and the counter's low
    // bits start over, so the sequence wraps instead of reading beyond the table.
    if (level <= Levels) {
        const auto& v = GetDirections()[level];
        for (int k = 0; k < dimensions_; ++k) {
            x_[k] ^= v[k];
            point_[k] = x_[k] * (1.0 / (1u << 30));
        }
    }
    coordinate_ = 0;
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
    for (std::size_t i = 0; i < count; ++i)
        out[i] = ValueAt(position + i);
}

double RandomGeneratorSobolStore::ValueAt(std::uint64_t position) {
    if (position >= blockStart_ && position - blockStart_ < block_.size())
        return block_[position - blockStart_];
    if (engine_.Delivered() != position)
        engine_ = RandomGeneratorSobolImpl(dimensions_, seed_, position);
    blockStart_ = position;
    block_.clear();
    for (std::size_t i = 0; i < BlockSize; ++i)
        block_.push_back(engine_.Next());
    return block_[0];
}

} // namespace Vorel
