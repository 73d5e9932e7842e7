/*
 * Turns a table of weights over angles into random directions in two stages. The constructor
 * checks the table's shape, cuts the sphere into one patch per entry and registers each patch with
 * a weight of solid angle times table value. GetDirection then draws a patch from that set and a
 * point inside it through DirectionIn, which the standalone patch picker shares. Random numbers
 * come from the calling thread's generator, so sampling changes no member here.
 */
#include "core/SphericalDistribution.h"

#include "core/Pi.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/ThreadRandomGen.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace Vorel {

namespace {

// Interpolates the cosine of theta, not theta itself, because equal steps in cosine cover equal
// areas of the sphere; stepping theta evenly would crowd directions towards the poles. Over the
// full range 0 to pi, u2 = 0.5 gives cosTheta = 0, the equator.
Vector DirectionIn(const SphericalQuad& patch, float u1, float u2) {
    const float phi = patch.phiMin + u1 * (patch.phiMax - patch.phiMin);
    const float cosMin = std::cos(patch.thetaMin);
    const float cosTheta = cosMin + u2 * (std::cos(patch.thetaMax) - cosMin);
    const float sinTheta = std::sin(std::acos(cosTheta));
    return Vector(std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, cosTheta);
}

float Draw() {
    return static_cast<float>(GetThreadRandomGen().getScalar());
}

} // namespace

float SphericalFunctionHelpers::ComputeSolidAngle(float theta1, float theta2, float phi1,
                                                  float phi2) {
    return (phi2 - phi1) * std::fabs(std::cos(theta1) - std::cos(theta2));
}

void SphericalFunctionHelpers::ComputeHalfWayPatch(float theta, float phi, float thetaBefore,
                                                   float phiBefore, float thetaAfter,
                                                   float phiAfter, SphericalQuad& out) {
    out.thetaMin = (thetaBefore + theta) / 2;
    out.phiMin = (phiBefore + phi) / 2;
    out.thetaMax = (thetaAfter + theta) / 2;
    out.phiMax = (phiAfter + phi) / 2;
}

float SphericalQuad::SolidAngle() const {
    return SphericalFunctionHelpers::ComputeSolidAngle(thetaMin, thetaMax, phiMin, phiMax);
}

Vector SphericalQuadRandomDirectionPicker::GetDirection() const {
    const float u1 = Draw();
    const float u2 = Draw();
    return DirectionIn(*this, u1, u2);
}

SphericalDistribution::SphericalDistribution(const std::vector<float>& theta,
                                             const std::vector<float>& phi,
                                             const std::vector<std::vector<float>>& weights) {
    if (theta.empty() || phi.empty() || weights.size() != phi.size())
        throw std::invalid_argument("spherical distribution: " + std::to_string(theta.size()) +
                                    " polar angles, " + std::to_string(phi.size()) +
                                    " azimuths and " + std::to_string(weights.size()) +
                                    " weight rows");
    for (std::size_t j = 0; j < weights.size(); ++j)
        if (weights[j].size() != theta.size())
            throw std::invalid_argument("spherical distribution: weight row " + std::to_string(j) +
                                        " has " + std::to_string(weights[j].size()) +
                                        " entries for " + std::to_string(theta.size()) +
                                        " polar angles");

    const std::size_t nTheta = theta.size(), nPhi = phi.size();
    // The weighted set points into this vector, so it must never reallocate.
    patches_.reserve(nTheta * nPhi);
    // Patch borders lie midway between neighbouring angles, and the outermost patches stretch to
    // the ends of the range, so the patches leave no gap. Polar angles 0, pi/2 and pi give borders
    // at pi/4 and 3pi/4; a single angle owns the whole range.
    for (std::size_t j = 0; j < nPhi; ++j) {
        const float phiMin = j == 0 ? 0.0f : (phi[j - 1] + phi[j]) / 2;
        const float phiMax = j + 1 == nPhi ? TwoPi : (phi[j] + phi[j + 1]) / 2;
        for (std::size_t i = 0; i < nTheta; ++i) {
            const float thetaMin = i == 0 ? 0.0f : (theta[i - 1] + theta[i]) / 2;
            const float thetaMax = i + 1 == nTheta ? Pi : (theta[i] + theta[i + 1]) / 2;
            patches_.emplace_back(thetaMin, thetaMax, phiMin, phiMax);
            distribution_.Add(&patches_.back(), patches_.back().SolidAngle() * weights[j][i]);
        }
    }
    totalWeight_ = distribution_.Normalise();
    // A NaN total fails the first comparison and an infinite one the second, so both count as
    // nothing to sample.
    valid_ = totalWeight_ > 0.0f && std::isfinite(totalWeight_);
}

Vector SphericalDistribution::GetDirection() const {
    float density;
    return GetDirection(density);
}

Vector SphericalDistribution::GetDirection(float& density) const {
    if (!valid_)
        throw std::logic_error("spherical distribution without weight has no direction");
    float probability;
    const SphericalQuadRandomDirectionPicker* patch =
        distribution_.GetObjectAndRange(Draw(), probability);
    // Separate statements fix the order of the draws; as function arguments they could be
    // evaluated in either order.
    const float u2 = Draw();
    const float u3 = Draw();
    // Directions are uniform inside the patch, so its probability spreads evenly: 0.25 over 0.5
    // steradians gives a density of 0.5.
    density = probability / patch->SolidAngle();
    return DirectionIn(*patch, u2, u3);
}

} // namespace Vorel
