#include "core/BlackBody.h"

#include "core/ColourMatching.h"

#include <cmath>

namespace Vorel {

namespace {

// First and second radiation constants, 2 pi h c^2 and h c / k.
constexpr float C1 = 3.7469532e-16f;
constexpr float C2 = 0.0143975895f;

constexpr float MinimumKelvin = 1000.0f;

} // namespace

float BlackBody::SpectralRadiance(float wavelengthNm, float temperatureKelvin) {
    const float lambda = wavelengthNm * 1e-9f;
    const float lambda5 = lambda * lambda * lambda * lambda * lambda;
    return C1 / (lambda5 * (std::exp(C2 / (lambda * temperatureKelvin)) - 1.0f));
}

BlackBody::BlackBody(float temperatureKelvin, float intensity) {
    // fmax also turns a NaN temperature into the floor.
    const float t = std::fmax(temperatureKelvin, MinimumKelvin);
    float xyz[3] = {0, 0, 0};
    // Trapezoid rule over the table, whose rows are one per 5 nm from 380 nm.
    for (int row = 0; row < ColourMatchingRows; ++row) {
        const float nm = ColourMatchingFirstNm + ColourMatchingStepNm * float(row);
        const float weight = (row == 0 || row == ColourMatchingRows - 1) ? 0.5f : 1.0f;
        const float m = weight * SpectralRadiance(nm, t);
        for (int i = 0; i < 3; ++i)
            xyz[i] += XYZ_color_matching[row][i] * m;
    }
    const float bigX = ColourMatchingStepNm * xyz[0];
    const float bigY = ColourMatchingStepNm * xyz[1];
    const float bigZ = ColourMatchingStepNm * xyz[2];
    const float largest = std::fmax(bigX, std::fmax(bigY, bigZ));
    const float x = bigX / largest;
    const float y = bigY / largest;
    const float z = bigZ / largest;
    // Left unclamped: a deep red body lies outside the sRGB gamut, and clamping here would
    // shift its hue.
    const LinearSRGB<float> rgb = LinearSRGBFromXYZ(x, y, z);
    colour_ = Colour(rgb.r * 1.17f * intensity, rgb.g * 1.17f * intensity,
                     rgb.b * 1.17f * intensity, 1.0f);
}

} // namespace Vorel
