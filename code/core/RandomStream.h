#pragma once

#include "core/RandomNumberGenerator.h"

#include <cstdint>

namespace Vorel {

// Counter-based generators: draw n of the stream with key k is a function of (k, n) alone, so a
// task whose key is fixed by the seed and the task's own indices (a photon path, a pixel sample)
// draws the same numbers on any worker, at any load and in any order of tasks. The count of
// draws so far is the stream's dimension.
//
// RandomStream takes the role of the thread's Mersenne generator: draw n is SplitMix64's output
// at position n from the key (Steele, Lea and Flood, "Fast splittable pseudorandom number
// generators", 2014). Its scalars, integers and booleans follow RandomGeneratorMersenne's
// conventions, so callers see the same ranges.
class RandomStream : public RandomNumberGenerator {
public:
    explicit RandomStream(std::uint64_t key) : key_(key) {}

    // The key of the stream of one task: a domain (what kind of task) and two indices, mixed
    // with the run's seed so that nearby indices give unrelated streams. Inline, with its
    // parts: a pass keys an eye ray and a pixel's shift per position (PlacementBench, Positions).
    static std::uint64_t Key(std::uint32_t seed, std::uint32_t domain, std::uint64_t first,
                             std::uint64_t second = 0) {
        return TaskKey(DomainKey(seed, domain), first, second);
    }
    // The part of Key that seed and domain fix, for a caller that keys many tasks of one kind.
    static std::uint64_t DomainKey(std::uint32_t seed, std::uint32_t domain) {
        return Mix((std::uint64_t(seed) << 32 | domain) + Golden);
    }
    static std::uint64_t TaskKey(std::uint64_t domainKey, std::uint64_t first,
                                 std::uint64_t second = 0) {
        return Mix(Mix(domainKey ^ (first + Golden)) ^ (second + 2 * Golden));
    }
    // Two floats' bits side by side: a key part for streams fixed by a point or a direction.
    static std::uint64_t Bits(float a, float b);

    // In [0, 1], both ends reachable.
    double getScalar() override;
    double getScalar(const double& max) override;
    std::uint32_t getInteger() override;
    // Uniform on [0, max] by rejection.
    std::uint32_t getInteger(const std::uint32_t& max) override;
    bool getBool() override;
    bool getBool(const double& p) override;
    double getScalarNormal(const double& mean, const double& deviation) override;
    // Starts the stream of key s over.
    void seed(std::uint32_t s) override;
    // Keeps the key: a stream is fixed by its task, never by the clock.
    void seed() override;

    std::uint64_t Dimension() const { return counter_; }

    static constexpr std::uint64_t Golden = 0x9E3779B97F4A7C15ull;
    // SplitMix64's finaliser.
    static std::uint64_t Mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t key_;
    std::uint64_t counter_ = 0;
};

// Takes the role of the thread's two-dimensional Sobol generator: points 0, 1, 2, ... of the
// Sobol sequence, each shifted digitally by bits of the key (a random XOR shift keeps the
// points' stratification), handed out one coordinate after the other as RandomGeneratorSobol
// does. A task's draws thus stay stratified among themselves.
class SobolStream : public RandomNumberGenerator {
public:
    explicit SobolStream(std::uint64_t key);

    // In [0, 1).
    double getScalar() override;
    double getScalar(const double& max) override;
    std::uint32_t getInteger() override;
    // 0 to max - 1.
    std::uint32_t getInteger(const std::uint32_t& max) override;
    bool getBool() override;
    bool getBool(const double& p) override;
    double getScalarNormal(const double& mean, const double& deviation) override;
    void seed(std::uint32_t s) override;
    void seed() override;

    std::uint64_t Dimension() const { return counter_; }

private:
    std::uint32_t shift_[2];
    std::uint64_t counter_ = 0;
};

} // namespace Vorel
