/*
 * Maps uniform draws to directions, surface points and interpolated triangle attributes.
 * UniformSphere is the base of the sphere and hemisphere samplers, and CosineAbout shifts its
 * result towards an axis. Each sample uses exactly two draws from the caller's generator, so
 * replacing one sampler by another keeps later draws in step.
 */
#include "core/RandomSamplers.h"

#include "core/Pi.h"
#include "core/RandomNumberGenerator.h"

#include <cmath>

namespace Vorel {

namespace {

Vector UniformSphere(RandomNumberGenerator& generator) {
    // Bands of equal height on a sphere have equal area, so a uniform z gives uniform directions.
    const float z = 1.0f - 2.0f * static_cast<float>(generator.getScalar());
    const float phi = static_cast<float>(generator.getScalar()) * 2.0f * Pi;
    const float r = std::sqrt(1.0f - z * z);
    return Vector(r * std::cos(phi), r * std::sin(phi), z);
}

Vector CosineAbout(RandomNumberGenerator& generator, const Vector& n) {
    Vector d = UniformSphere(generator) + n;
    // The one sphere point that cancels n has no direction of its own.
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f)
        d = n;
    return Normalize(d);
}

} // namespace

Vector SphericalRandomSampler::getDirection() {
    return UniformSphere(generator_);
}

Vector CosineHemisphericalRandomSampler::getDirection(Vector n) {
    return CosineAbout(generator_, n);
}

Vector HemisphericalRandomSampler::getDirection(Normal n) {
    const Vector s = UniformSphere(generator_);
    const float cosine = Dot(s, n);
    if (cosine > 0.0f)
        return s;
    // Removing the component along n twice reverses it: a cosine of -0.3 becomes 0.3. This needs n
    // to be of unit length.
    return s - 2.0f * cosine * AsVector(n);
}

Vector ConicalRandomSampler::getDirection() {
    // Solid angle is proportional to the range of the cosine, so the cosine is drawn uniformly:
    // cosHalfAngle_ = 0.5 gives values from 0.5 to 1.
    const double cosTheta = 1.0 - generator_.getScalar(1.0 - cosHalfAngle_);
    const double phi = generator_.getScalar(static_cast<double>(2.0f * Pi));
    // The clamp keeps rounding from passing a negative number to sqrt.
    const double sinTheta = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
    return Vector(static_cast<float>(std::cos(phi) * sinTheta),
                  static_cast<float>(std::sin(phi) * sinTheta), static_cast<float>(-cosTheta));
}

SurfaceSample SphereRandomSampler::getRandomSample() {
    const Vector normal = UniformSphere(generator_);
    return {centre_ + radius_ * normal, Normal(normal)};
}

SurfaceSample HemisphereRandomSampler::getRandomSample() {
    // The axis must not have zero length, as it is divided by that length.
    const float radius = Length(axis_);
    const Vector dir = CosineAbout(generator_, axis_ / radius);
    return {centre_ + radius * dir, Normal(dir)};
}

std::array<Vector, 3> TriangleRandomSampler::getRandomSample() {
    const float u1 = static_cast<float>(generator_.getScalar());
    const float u2 = static_cast<float>(generator_.getScalar());
    const float w0 = u1;
    const float w1 = u2 * (1.0f - u1);
    // The weights sum to 1: u1 = u2 = 0.5 gives 0.5, 0.25 and 0.25. All three attributes share
    // them and so belong to the same point.
    const float w2 = 1.0f - w0 - w1;
    std::array<Vector, 3> result;
    for (int a = 0; a < 3; ++a)
        result[a] = w0 * attributes_[a][0] + w1 * attributes_[a][1] + w2 * attributes_[a][2];
    return result;
}

} // namespace Vorel
