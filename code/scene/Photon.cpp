/*
 * Builds a photon with a unit normal and tints its weight by its light's sample.
 */
#include "scene/Photon.h"

#include "scene/LightPhotonSample.h"

#include <cmath>

namespace Vorel {

Photon::Photon(const Point& position_, const Normal& normal_, const Colour& weight_,
               const LightPhotonSample& lightSample_)
    : position(position_), normal(normal_), lightSample(&lightSample_), weight(weight_) {
    // Doubles keep the squares finite: 1e30 squared overflows a float.
    const double length = std::sqrt(double(normal.x) * normal.x + double(normal.y) * normal.y +
                                    double(normal.z) * normal.z);
    // A zero normal stays as given instead of dividing by zero.
    if (length > 0)
        normal = Normal(float(normal.x / length), float(normal.y / length),
                        float(normal.z / length));
    UpdateLightColour();
}

void Photon::UpdateLightColour() {
    // Alpha comes from the weight alone: weight (0.5, 1, 1, 1) and light (4, 2, 0, 0.3) give (2,
    // 2, 0, 1).
    const Colour light = lightSample->GetColour(static_cast<const SampleContext*>(nullptr));
    colour = Colour(weight.r * light.r, weight.g * light.g, weight.b * light.b, weight.a);
}

} // namespace Vorel
