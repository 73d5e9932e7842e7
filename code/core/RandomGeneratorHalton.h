#pragma once

#include "core/RandomNumberGenerator.h"

#include <cstdint>

namespace Vorel {

// A Halton sequence in up to six dimensions (prime bases 2 to 13), advanced by the incremental
// radical inverse so each value costs a few operations.
class RandomGeneratorHalton : public RandomNumberGenerator {
public:
    static constexpr int MaxDimensions = 6;

    // Throws std::invalid_argument for dimensions outside 1 .. 6.
    RandomGeneratorHalton(const std::uint32_t& s, int dimensions);
    explicit RandomGeneratorHalton(int dimensions);

    double getScalar() override;
    double getScalar(const double& max) override;
    std::uint32_t getInteger() override;
    std::uint32_t getInteger(const std::uint32_t& max) override;
    bool getBool() override;
    bool getBool(const double& p) override;
    double getScalarNormal(const double& mean, const double& deviation) override;
    void seed(std::uint32_t s) override;
    void seed() override;

private:
    static const std::uint32_t _bases[MaxDimensions];
    void Advance();

    double values_[MaxDimensions] = {};
    int dimensions_;
    std::uint32_t index_ = 0;
};

} // namespace Vorel
