#pragma once

#include "core/Vector.h"

namespace Vorel {

class RandomNumberGenerator;

// Unit normals scattered around a mean normal for glossy reflection: a uniform point of the unit
// disc, scaled by the two spreads and turned by an angle in the tangent plane, tilts the normal.
class DisturbedNormalRandomSampler {
public:
    DisturbedNormalRandomSampler(RandomNumberGenerator& generator, const Vector& normal,
                                 float spread);
    // Draws from the calling thread's generator.
    DisturbedNormalRandomSampler(const Vector& normal, float spread);
    DisturbedNormalRandomSampler(RandomNumberGenerator& generator, const Vector& normal,
                                 const Vector& tangent, const Vector& bitangent, float spread);
    DisturbedNormalRandomSampler(RandomNumberGenerator& generator, const Vector& normal,
                                 const Vector& tangent, const Vector& bitangent, float spreadX,
                                 float spreadY, float angleRadians);

    Vector getRandomSample();
    // Tangent from the two largest components of n (not normalised), bitangent n x t.
    void InitTangents();

    const Vector& Tangent() const { return t_; }
    const Vector& Bitangent() const { return b_; }

private:
    RandomNumberGenerator* generator_;
    Vector n_, t_, b_;
    float sx_, sy_;
    float alpha_;
    float cosAlpha_, sinAlpha_;
};

} // namespace Vorel
