#pragma once

#include "core/Vector.h"

namespace Vorel {

// Draws light directions in proportion to a material's BRDF at one shading point, for lights
// that sample many directions (the sky). Shared by the lights that use it for that point.
class BRDFSampler {
public:
    virtual ~BRDFSampler() = default;

    // A world-space unit direction above the surface and its density per steradian; a density
    // of 0 means that no direction could be drawn and direction is left as it was.
    virtual float Sample(Vector& direction) const = 0;
};

} // namespace Vorel
