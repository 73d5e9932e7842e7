#pragma once

#include <cstddef>
#include <cstdint>

namespace Vorel {

// The one interface every stochastic decision draws from. Generators are never deleted through
// it, so it has no virtual destructor.
class RandomNumberGenerator {
public:
    virtual double getScalar() = 0;
    virtual double getScalar(const double& max) = 0;
    virtual std::uint32_t getInteger() = 0;
    virtual std::uint32_t getInteger(const std::uint32_t& max) = 0;
    virtual bool getBool() = 0;
    virtual bool getBool(const double& p) = 0;
    // The next count values, as count calls of getScalar give them.
    virtual void getScalars(double* out, std::size_t count);
    virtual double getScalarNormal(const double& mean, const double& deviation) = 0;
    virtual void seed(std::uint32_t s) = 0;
    virtual void seed() = 0;

    // A seed from the clock; a running count keeps two calls in the same tick apart.
    static std::uint32_t hash(std::int64_t time, std::int64_t clock);
    // hash of the current time and clock().
    static std::uint32_t ClockSeed();

protected:
    ~RandomNumberGenerator() = default;
    // Box-Muller from two uniform draws; the second value of the pair is not kept.
    static double NormalFrom(double u1, double u2, double mean, double deviation);
};

} // namespace Vorel
