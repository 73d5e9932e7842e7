#pragma once

#include "maps/ColourMap2D.h"

namespace Vorel {

namespace Interface::Maps {
class Sky;
}

// The analytic daylight sky of Preetham, Shirley and Smits, "A Practical Analytic Model for
// Daylight" (SIGGRAPH 1999): the Perez distributions of luminance and chromaticity around the
// zenith values of the paper's appendix, the sun's disc in the colour of its spectrum after the
// atmosphere, and below the horizon a ground lit by the sky and the sun.
//
// Lookups read (u, v) as a latitude-longitude position: u around the horizon, v from the nadir
// (0) through the horizon (0.5) to the zenith (1). Everything that depends only on the
// parameters is computed once per change, so a lookup costs two Perez ratios per channel.
//
// Sky, sun and ground share one unit, the sky's luminance in cd/m^2: the sun's spectrum is
// integrated over wavelength and weighted at 683 lm/W, so the sun outshines its sky on the ground
// as in clear daylight.
//
// Where we differ from the paper's formulas as written: the turbidity is held in the model's
// fitted range [2, 10]; a sun below the horizon gives a black sky, a black sun and an unlit
// ground (the optical mass is undefined there); and a channel the formulas leave negative or
// not finite (a sun on the horizon, a chromaticity y of 0) reads 0, so no NaN reaches a pixel.
class SkyMap : public ColourMap2D {
public:
    struct Coefficients {
        float A, B, C, D, E;
    };

    SkyMap(const Interface::Maps::Sky& sky, const SceneNodeMap& nodes);

    Colour operator()(const ShadingContext& context) const override;
    bool IsHDR() const override { return true; }
    // The sky light draws its directions by the sky's brightness.
    bool CanBeImportanceSampled() const override { return true; }
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

    // The sky in a direction of the map's own frame: z up, zenith angle acos(z / |d|), azimuth
    // atan2(y, x), the frame the sun's angles are given in.
    Colour Evaluate(const Vector& direction) const;

    float GetSunZenith() const { return sunZenith_; }
    float GetSunAzimuth() const { return sunAzimuth_; }
    float GetSunDiscSize() const { return sunDiscSize_; }
    float GetTurbidity() const { return turbidity_; }
    const Colour& GetSunColour() const { return sunColour_; }
    float GetZenithLuminance() const { return zenith_[0]; }
    float GetZenithChromaticityX() const { return zenith_[1]; }
    float GetZenithChromaticityY() const { return zenith_[2]; }

    // The model's pieces, free of side effects.
    static Colour AttenuatedSunlight(float sunZenith, float turbidity);
    static float ZenithLuminance(float turbidity, float sunZenith);
    static float ZenithChromacity(const float (&matrix)[3][4], float turbidity, float sunZenith);
    static Coefficients ExtractCoefficients(const float (&pairs)[5][2], float turbidity);
    static float PerezFormula(float theta, float gamma, const Coefficients& c);
    static float Distribution(float theta, float gamma, float sunZenith, const Coefficients& c);
    // Solar zenith and azimuth (radians) from latitude and longitude (degrees), time of day
    // (hours), day of the year and the standard meridian (radians). The azimuth is the
    // one-argument arctangent's, in (-pi/2, pi/2).
    static void SunPosition(float latitude, float longitude, float timeOfDay, int dayOfYear,
                            float standardMeridian, float& sunZenith, float& sunAzimuth);

    static const float m_coefficientsY[5][2];
    static const float m_coefficientsx[5][2];
    static const float m_coefficientsy[5][2];
    static const float m_zenithChromacityx[3][4];
    static const float m_zenithChromacityy[3][4];

    void CalculateSunPosition();
    void PrecomputeCache();

private:
    bool IsSunBelowHorizon() const;
    Colour Ground() const;
    Colour Sky(float theta, float phi) const;

    float latitude_;
    float longitude_;
    float timeOfDay_;
    int dayOfYear_;
    float standardMeridian_;
    float turbidity_;
    float sunZenith_;
    float sunAzimuth_;
    float sunDiscSize_;
    Colour sunColour_;
    Colour groundColour_;
    float intensityMultiplier_;
    float sunIntensityMultiplier_;
    Coefficients perez_[3];
    // Yz, xz, yz.
    float zenith_[3];
};

} // namespace Vorel
