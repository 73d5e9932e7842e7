#pragma once

#include "core/RandomNumberGenerator.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vorel {

class RandomGeneratorSobolStore;

// A reader of a shared Sobol value stream: copies share the stream and each keeps its own
// position, so copies deliver the same values. Each reader takes the stream's values a run at a
// time and hands them out from its own copy: the stream's lock is taken once per run, not once
// per value (the image-plane sampler draws two values per candidate position on the render
// thread; FrameBufferBench, Sampling). A reader is used by one thread at a time.
class RandomGeneratorSobol : public RandomNumberGenerator {
public:
    RandomGeneratorSobol(std::uint32_t s, int dimensions);
    explicit RandomGeneratorSobol(int dimensions);

    // In [0, 1).
    double getScalar() final {
        if (position_ - runStart_ >= runCount_)
            ReadRun();
        return run_[position_++ - runStart_];
    }
    // The next count values, as count calls of getScalar give them, for the price of one lock.
    void getScalars(double* out, std::size_t count) override;
    double getScalar(const double& max) override;
    std::uint32_t getInteger() override;
    // 0 to max - 1.
    std::uint32_t getInteger(const std::uint32_t& max) override;
    bool getBool() override;
    bool getBool(const double& p) override;
    double getScalarNormal(const double& mean, const double& deviation) override;
    void seed(std::uint32_t s) override;
    void seed() override;
    // Moves on by count values without reading them: a copy read them ahead.
    void Skip(std::uint64_t count) { position_ += count; }

private:
    static constexpr std::size_t RunSize = 32;

    // The stream's values from position_ on into run_.
    void ReadRun();

    std::shared_ptr<RandomGeneratorSobolStore> store_;
    std::uint64_t position_ = 0;
    // The stream's values from runStart_ on, runCount_ of them.
    std::uint64_t runStart_ = 0;
    std::size_t runCount_ = 0;
    double run_[RunSize] = {};
};

} // namespace Vorel
