/*
 * Tilts a mean normal by a random offset in its tangent plane. The constructors fix the frame, the
 * spreads and the turn, and each sample then takes fresh numbers from the generator. The generator
 * is held by pointer, so it must outlive the sampler.
 */
#include "core/DisturbedNormalRandomSampler.h"

#include "core/RandomGeneratorMersenne.h"
#include "core/RandomNumberGenerator.h"
#include "core/ThreadRandomGen.h"

#include <cmath>

namespace Vorel {

DisturbedNormalRandomSampler::DisturbedNormalRandomSampler(RandomNumberGenerator& generator,
                                                           const Vector& normal, float spread)
    : generator_(&generator), n_(Normalize(normal)), sx_(spread), sy_(spread), alpha_(0),
      cosAlpha_(1), sinAlpha_(0) {
    InitTangents();
}

DisturbedNormalRandomSampler::DisturbedNormalRandomSampler(const Vector& normal, float spread)
    : DisturbedNormalRandomSampler(GetThreadRandomGen(), normal, spread) {}

DisturbedNormalRandomSampler::DisturbedNormalRandomSampler(RandomNumberGenerator& generator,
                                                           const Vector& normal,
                                                           const Vector& tangent,
                                                           const Vector& bitangent, float spread)
    : generator_(&generator), n_(Normalize(normal)), t_(Normalize(tangent)),
      b_(Normalize(bitangent)), sx_(spread), sy_(spread), alpha_(0), cosAlpha_(1), sinAlpha_(0) {}

// Takes the three vectors as given, without normalising them, so the lengths of the tangents scale
// the spreads.
DisturbedNormalRandomSampler::DisturbedNormalRandomSampler(RandomNumberGenerator& generator,
                                                           const Vector& normal,
                                                           const Vector& tangent,
                                                           const Vector& bitangent, float spreadX,
                                                           float spreadY, float angleRadians)
    : generator_(&generator), n_(normal), t_(tangent), b_(bitangent), sx_(spreadX), sy_(spreadY),
      alpha_(angleRadians), cosAlpha_(std::cos(angleRadians)), sinAlpha_(std::sin(angleRadians)) {}

void DisturbedNormalRandomSampler::InitTangents() {
    // Dropping the smallest component keeps the tangent well away from zero: for a unit normal its
    // length is at least sqrt(2/3), about 0.82. The normal (0, 0, 1) gives t = (0, -1, 0) and b =
    // (1, 0, 0).
    const float ax = std::fabs(n_.x), ay = std::fabs(n_.y), az = std::fabs(n_.z);
    if (ay >= ax && az >= ax)
        t_ = Vector(0, -n_.z, n_.y);
    else if (ay <= ax && ay <= az)
        t_ = Vector(-n_.z, 0, n_.x);
    else
        t_ = Vector(-n_.y, n_.x, 0);
    b_ = Cross(n_, t_);
}

Vector DisturbedNormalRandomSampler::getRandomSample() {
    double x, y;
    // Points of the square outside the unit disc are drawn again, so the count of numbers taken
    // from the generator varies between samples.
    do {
        x = generator_->getScalar(2.0) - 1.0;
        y = generator_->getScalar(2.0) - 1.0;
    } while (x * x + y * y > 1.0);
    const float p = static_cast<float>(x) * sx_;
    const float q = static_cast<float>(y) * sy_;
    // The spreads are applied before the turn, so they follow the turned axes: at 90 degrees p =
    // 1, q = 0 becomes g = 0, h = 1, along the bitangent.
    const float g = p * cosAlpha_ - q * sinAlpha_;
    const float h = p * sinAlpha_ + q * cosAlpha_;
    return Normalize(n_ + g * t_ + h * b_);
}

} // namespace Vorel
