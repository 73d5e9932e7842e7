#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Vorel {

// Sobol points in up to six dimensions, after the generator of Press et al., Numerical Recipes
// (sobseq): 30 levels of direction numbers from primitive polynomials of degree 1 to 4, points
// stepped by the Gray code of the counter. The seed's top 30 bits shift every point digitally,
// and the first 64 points are discarded.
class RandomGeneratorSobolImpl {
public:
    static constexpr int MaxDimensions = 6;
    static constexpr int Levels = 30;
    // Direction numbers, [level][dimension] with levels from 1.
    using DirectionTable = std::array<std::array<std::uint32_t, MaxDimensions>, Levels + 1>;

    // Throws std::invalid_argument for dimensions outside 1 .. 6.
    RandomGeneratorSobolImpl(int dimensions, std::uint32_t seed, std::uint64_t skip = 0);

    // The process's direction numbers.
    static const DirectionTable& Directions();

    // Coordinates in order: point 0 dimension 1 .. d, point 1 dimension 1 .. d, ...; each in
    // [0, 1) with 30-bit resolution.
    double Next();
    // The next count values, as count calls of Next give them.
    void Fill(double* out, std::size_t count);
    std::uint64_t Delivered() const { return delivered_; }

private:
    void Step();

    // Built once for the process.
    const DirectionTable* directions_;
    double point_[MaxDimensions] = {};
    int dimensions_;
    std::uint64_t delivered_ = 0;
    std::uint32_t coordinate_ = 0;
    std::uint32_t counter_ = 0;
    std::uint32_t x_[MaxDimensions];
};

// The value stream of one (dimensions, seed) pair, shared by every generator copy. Values are
// made 1024 at a time, so sequential readers run the engine in bursts and only a jump elsewhere
// restarts it.
class RandomGeneratorSobolStore {
public:
    RandomGeneratorSobolStore(int dimensions, std::uint32_t seed);

    double getScalar(std::uint64_t position);
    // The values at position, position + 1, ..., count of them, under one lock.
    void getScalars(std::uint64_t position, double* out, std::size_t count);
    int Dimensions() const { return dimensions_; }

private:
    static constexpr std::size_t BlockSize = 1024;

    double ValueAt(std::uint64_t position);
    // The block of values starting at position, from the engine.
    void FillBlockFrom(std::uint64_t position);

    std::vector<double> block_;
    RandomGeneratorSobolImpl engine_;
    int dimensions_;
    std::uint32_t seed_;
    std::uint64_t blockStart_ = 0;
    std::mutex mutex_;
};

} // namespace Vorel
