/*
 * Reads a value stream that lives in a shared store, keeping only a position and a short run of
 * values per reader. getScalar serves from the run and calls ReadRun when position_ falls outside
 * it; the other draws build on getScalar.
 */
#include "core/RandomGeneratorSobol.h"

#include "core/RandomGeneratorSobolStore.h"

namespace Vorel {

RandomGeneratorSobol::RandomGeneratorSobol(std::uint32_t s, int dimensions)
    : store_(std::make_shared<RandomGeneratorSobolStore>(dimensions, s)) {}

RandomGeneratorSobol::RandomGeneratorSobol(int dimensions)
    : RandomGeneratorSobol(ClockSeed(), dimensions) {}

void RandomGeneratorSobol::ReadRun() {
    store_->getScalars(position_, run_, RunSize);
    runStart_ = position_;
    runCount_ = RunSize;
}

// Goes past run_ without touching it. The next getScalar compares the new position_ with the run's
// range and refills if needed.
void RandomGeneratorSobol::getScalars(double* out, std::size_t count) {
    store_->getScalars(position_, out, count);
    position_ += count;
}

double RandomGeneratorSobol::getScalar(const double& max) {
    return getScalar() * max;
}

std::uint32_t RandomGeneratorSobol::getInteger() {
    return static_cast<std::uint32_t>(getScalar() * 4294967295.0);
}

std::uint32_t RandomGeneratorSobol::getInteger(const std::uint32_t& max) {
    return static_cast<std::uint32_t>(max * getScalar());
}

bool RandomGeneratorSobol::getBool() {
    return getBool(0.5);
}

bool RandomGeneratorSobol::getBool(const double& p) {
    return getScalar() <= p;
}

double RandomGeneratorSobol::getScalarNormal(const double& mean, const double& deviation) {
    const double u1 = getScalar();
    const double u2 = getScalar();
    return NormalFrom(u1, u2, mean, deviation);
}

void RandomGeneratorSobol::seed(std::uint32_t s) {
    // A new store is made rather than the old one reseeded, so copies keep reading their old
    // stream. Clearing runCount_ is essential: with position_ back at 0, a run starting at 0 would
    // still serve old values.
    store_ = std::make_shared<RandomGeneratorSobolStore>(store_->Dimensions(), s);
    position_ = 0;
    runCount_ = 0;
}

void RandomGeneratorSobol::seed() {
    seed(ClockSeed());
}

} // namespace Vorel
