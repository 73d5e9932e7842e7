#pragma once

#include "core/Colour.h"
#include "core/Vector.h"

namespace Vorel {

class LightPhotonSample;

// One landing of a photon path that the surface kept. Its colour is always weight x the colour
// its light's photon sample has now, so a light that changes colour recolours its photons
// without tracing again.
class Photon {
public:
    // normal is normalised here.
    Photon(const Point& position, const Normal& normal, const Colour& weight,
           const LightPhotonSample& lightSample);

    void UpdateLightColour();

    Point position;
    Normal normal;
    Colour colour{0, 0, 0, 1};
    const LightPhotonSample* lightSample;
    Colour weight;
};

} // namespace Vorel
