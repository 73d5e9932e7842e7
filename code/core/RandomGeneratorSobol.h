#pragma once

#include "core/RandomNumberGenerator.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vorel {

class RandomGeneratorSobolStore;

// A reader of a shared Sobol value stream: copies share the stream and each keeps its own
// position, so copies deliver the same values.
class RandomGeneratorSobol : public RandomNumberGenerator {
public:
    RandomGeneratorSobol(std::uint32_t s, int dimensions);
    explicit RandomGeneratorSobol(int dimensions);

    // In [0, 1).
    double getScalar() override;
    // The next count values, as count calls of getScalar give them, for the price of one lock.
    void getScalars(double* out, std::size_t count);
    double getScalar(const double& max) override;
    std::uint32_t getInteger() override;
    // 0 to max - 1.
    std::uint32_t getInteger(const std::uint32_t& max) override;
    bool getBool() override;
    bool getBool(const double& p) override;
    double getScalarNormal(const double& mean, const double& deviation) override;
    void seed(std::uint32_t s) override;
    void seed() override;

private:
    std::shared_ptr<RandomGeneratorSobolStore> store_;
    std::uint64_t position_ = 0;
};

} // namespace Vorel
