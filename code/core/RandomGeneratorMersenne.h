#pragma once

#include "core/RandomNumberGenerator.h"

#include <cstdint>

namespace Vorel {

// MT19937 exactly (Matsumoto and Nishimura 1998), so a seed gives the reference sequence.
class RandomGeneratorMersenne : public RandomNumberGenerator {
public:
    explicit RandomGeneratorMersenne(const std::uint32_t& s);
    RandomGeneratorMersenne();

    // In [0, 1], both ends reachable.
    double getScalar() override;
    double getScalar(const double& max) override;
    std::uint32_t getInteger() override;
    // Uniform on [0, max] by rejection, so no value is favoured.
    std::uint32_t getInteger(const std::uint32_t& max) override;
    bool getBool() override;
    bool getBool(const double& p) override;
    double getScalarNormal(const double& mean, const double& deviation) override;
    void seed(std::uint32_t s) override;
    void seed() override;

private:
    static constexpr int StateSize = 624;
    void Regenerate();

    std::uint32_t state_[StateSize];
    std::uint64_t next_ = 0;
    std::uint32_t left_ = 0;
};

} // namespace Vorel
