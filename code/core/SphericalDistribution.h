#pragma once

#include "core/Vector.h"
#include "core/WeightedDistributionSet.h"

#include <vector>

namespace Vorel {

// A patch of the sphere: polar angles from +z, azimuths from +x towards +y, in radians.
class SphericalQuad {
public:
    float thetaMin = 0, thetaMax = 0, phiMin = 0, phiMax = 0;

    SphericalQuad() = default;
    SphericalQuad(float thetaMin_, float thetaMax_, float phiMin_, float phiMax_)
        : thetaMin(thetaMin_), thetaMax(thetaMax_), phiMin(phiMin_), phiMax(phiMax_) {}

    float SolidAngle() const;
};

class SphericalQuadRandomDirectionPicker : public SphericalQuad {
public:
    using SphericalQuad::SphericalQuad;
    // Uniform in solid angle over the patch, from the calling thread's generator.
    Vector GetDirection() const;
};

namespace SphericalFunctionHelpers {
float ComputeSolidAngle(float theta1, float theta2, float phi1, float phi2);
void ComputeHalfWayPatch(float theta, float phi, float thetaBefore, float phiBefore,
                         float thetaAfter, float phiAfter, SphericalQuad& out);
} // namespace SphericalFunctionHelpers

// Directions distributed as a table of weights over (polar angle, azimuth), as photometric
// lights emit: each sample owns the patch half-way to its neighbours, weighted by the patch's
// solid angle.
class SphericalDistribution {
public:
    // weights[j][i] belongs to (theta[i], phi[j]); angles ascending. Throws std::invalid_argument
    // for an empty table or a weight row whose length is not theta's.
    SphericalDistribution(const std::vector<float>& theta, const std::vector<float>& phi,
                          const std::vector<std::vector<float>>& weights);
    SphericalDistribution(const SphericalDistribution&) = delete;
    SphericalDistribution& operator=(const SphericalDistribution&) = delete;

    // False when no patch has weight: there is nothing to sample.
    bool IsValid() const { return valid_; }
    float TotalWeight() const { return totalWeight_; }
    // From the calling thread's generator. Throws std::logic_error when not valid.
    Vector GetDirection() const;
    // The same, with the density per steradian the direction was drawn with (its patch's share
    // of the total weight over the patch's solid angle).
    Vector GetDirection(float& density) const;

private:
    std::vector<SphericalQuadRandomDirectionPicker> patches_;
    WeightedDistributionSet<const SphericalQuadRandomDirectionPicker> distribution_;
    float totalWeight_ = 0;
    bool valid_ = false;
};

} // namespace Vorel
