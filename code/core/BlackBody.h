#pragma once

#include "core/Colour.h"

namespace Vorel {

// The linear RGB colour of a black body at a temperature, for emitting materials.
class BlackBody {
public:
    // Temperatures below 1000 K give the 1000 K colour. The largest of X, Y and Z is scaled to 1,
    // so the intensity alone sets the brightness.
    BlackBody(float temperatureKelvin, float intensity);

    const Colour& GetColour() const { return colour_; }

    // Planck's spectral exitance, in W per m^2 per m of wavelength.
    static float SpectralRadiance(float wavelengthNm, float temperatureKelvin);

private:
    Colour colour_;
};

} // namespace Vorel
