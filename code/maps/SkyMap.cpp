/*
 * Computes a daylight sky, its sun disc and the lit ground from the sun's position and the
 * turbidity. The constructor settles the inputs, working out the sun angles when none are given,
 * and PrecomputeCache derives the sun colour, the Perez coefficients and the zenith values from
 * them. A lookup turns its coordinate into a direction, and Evaluate picks ground, night black or
 * sky for it, reading the derived values without changing them. Whenever an input changes, the
 * derived values have to be rebuilt before the next lookup, as ReplaceNodeWith does.
 */
#include "maps/SkyMap.h"

#include "core/ColourMatching.h"
#include "core/CoordinatePoint.h"
#include "core/Pi.h"
#include "interface/Maps.h"

#include <algorithm>
#include <cmath>

namespace Vorel {

namespace {

// 0.1 degree above the horizon and below is ground.
constexpr float GroundFromZenithAngle = 1.569051f;
constexpr float MinTurbidity = 2.0f;
constexpr float MaxTurbidity = 10.0f;
// 380 + 5 * 64 = 700 nm is the last entry. The colour matching table is indexed by the same k, so
// it needs at least this many rows on the same wavelengths.
constexpr int SpectrumSize = 65;

// The sun's spectral radiance outside the atmosphere, 380 nm to 700 nm in 5 nm steps. The last
// two entries repeat the first two, as the table we follow has them.
constexpr float SolAmplitudes[SpectrumSize] = {
    16550, 16390, 16230, 18675, 21120, 23500, 25880, 25850, 25820, 25025, 24230, 25495, 26760,
    28210, 29660, 30100, 30540, 30300, 30060, 30360, 30660, 29745, 28830, 28770, 28710, 28265,
    27820, 27460, 27100, 27165, 27230, 26795, 26360, 25930, 25500, 25280, 25060, 25185, 25310,
    25330, 25350, 25240, 25130, 24880, 24630, 24400, 24170, 23925, 23680, 23445, 23210, 23015,
    22820, 22580, 22340, 22155, 21970, 21750, 21530, 21315, 21100, 20915, 20730, 16550, 16390};

// Ozone absorption on the same wavelengths (again the last two repeat the first two).
constexpr float OzoneAmplitudes[SpectrumSize] = {
    0.002167f,  0.002f,  0.001833f,  0.001667f,  0.0015f, 0.001333f, 0.001167f, 0.001f, 0.0008333f,
    0.0006667f, 0.0005f, 0.0003333f, 0.0001667f, 0.003f,  0.003f,    0.004f,    0.006f, 0.008f,
    0.009f,     0.012f,  0.014f,     0.017f,     0.021f,  0.025f,    0.03f,     0.035f, 0.04f,
    0.045f,     0.048f,  0.057f,     0.063f,     0.07f,   0.075f,    0.08f,     0.085f, 0.095f,
    0.103f,     0.11f,   0.12f,      0.122f,     0.12f,   0.118f,    0.115f,    0.12f,  0.125f,
    0.13f,      0.12f,   0.1125f,    0.105f,     0.0975f, 0.09f,     0.0845f,   0.079f, 0.073f,
    0.067f,     0.062f,  0.057f,     0.0525f,    0.048f,  0.042f,    0.036f,    0.032f, 0.028f,
    0.002167f,  0.002f};

// The solar table is spectral radiance in W/(m^2 sr nm), while the sky's zenith luminance is in
// cd/m^2. For a sun in the sky's units the sum over the table takes its wavelength step, and
// watts become lumens at the photopic peak's 683 lm/W; without them the sun is 3415 times too weak
// against its own sky and casts no visible shadow.
constexpr double WavelengthStepNm = 5.0;
constexpr double LumensPerWatt = 683.0;

// Mixed gases absorb nothing on this table; water vapour only at 690 nm.
constexpr float GasAmplitude = 0.0f;
// 380 + 5 * 62 = 690; the index depends on the table's start and step.
constexpr int WaterVapourEntry = 62;
constexpr float WaterVapourAmplitude = 0.016f;

// Colours outside the sRGB gamut come out with negative channels, so callers pass the result
// through Usable.
Colour XYZToRGB(double X, double Y, double Z) {
    const LinearSRGB<double> rgb = LinearSRGBFromXYZ(X, Y, Z);
    return Colour(float(rgb.r), float(rgb.g), float(rgb.b), 1.0f);
}

float UsableChannel(float value) {
    return std::isfinite(value) && value > 0.0f ? value : 0.0f;
}

// Negative and non-finite channels read 0; alpha is kept.
Colour Usable(const Colour& c) {
    return Colour(UsableChannel(c.r), UsableChannel(c.g), UsableChannel(c.b), c.a);
}

// The model is fitted for turbidities 2 to 10. The protocol's default 0 (a host that never sets
// it) would make the zenith luminance negative and the sky black.
float ModelTurbidity(float turbidity) {
    // Tested before the clamp because a NaN fails both of its comparisons and would come out as
    // NaN. An infinite turbidity also ends at 2, not at 10.
    if (!std::isfinite(turbidity))
        return MinTurbidity;
    return std::clamp(turbidity, MinTurbidity, MaxTurbidity);
}

// Rounding can leave a normalised component just outside -1..1, where acos gives NaN.
float Clamp1(float x) {
    return std::clamp(x, -1.0f, 1.0f);
}

} // namespace

// One row per Perez coefficient, as slope and offset over turbidity. The row order has to match
// the field order of Coefficients, which ExtractCoefficients fills by position.
const float SkyMap::m_coefficientsY[5][2] = {{0.17872f, -1.46303f},
                                             {-0.3554f, 0.42749f},
                                             {-0.02266f, 5.32505f},
                                             {0.12064f, -2.57705f},
                                             {-0.06696f, 0.37027f}};
const float SkyMap::m_coefficientsx[5][2] = {{-0.01925f, -0.25922f},
                                             {-0.06651f, 0.00081f},
                                             {-0.00041f, 0.21247f},
                                             {-0.06409f, -0.89887f},
                                             {-0.00325f, 0.04517f}};
const float SkyMap::m_coefficientsy[5][2] = {{-0.01669f, -0.26078f},
                                             {-0.09495f, 0.00921f},
                                             {-0.00792f, 0.21023f},
                                             {-0.04405f, -1.65369f},
                                             {-0.01092f, 0.05291f}};
// Rows weight the turbidity squared, the turbidity and 1; columns weight the sun's zenith angle
// cubed, squared, to the first power and 1.
const float SkyMap::m_zenithChromacityx[3][4] = {{0.00165f, -0.00374f, 0.00208f, 0.0f},
                                                 {-0.02902f, 0.06377f, -0.03202f, 0.00394f},
                                                 {0.11693f, -0.21196f, 0.06052f, 0.25885f}};
const float SkyMap::m_zenithChromacityy[3][4] = {{0.00275f, -0.0061f, 0.00316f, 0.0f},
                                                 {-0.04214f, 0.0897f, -0.04153f, 0.00515f},
                                                 {0.15346f, -0.26756f, 0.06669f, 0.26688f}};

// The turbidity is stored already limited to the model's range, so a replacement that goes from 0
// to 2 counts as no change.
SkyMap::SkyMap(const Interface::Maps::Sky& sky, const SceneNodeMap&)
    : ColourMap2D(sky), latitude_(sky.latitude), longitude_(sky.longitude),
      timeOfDay_(sky.timeOfDay), dayOfYear_(sky.dayOfYear), standardMeridian_(sky.standardMeridian),
      turbidity_(ModelTurbidity(sky.turbidity)), sunZenith_(sky.sunZenith),
      sunAzimuth_(sky.sunAzimuth), sunDiscSize_(sky.sunRadius), sunColour_(0, 0, 0, 1),
      groundColour_(sky.groundColour), intensityMultiplier_(sky.skyMultiplier),
      sunIntensityMultiplier_(sky.sunMultiplier), perez_{}, zenith_{} {
    // Has to come before PrecomputeCache, which reads the angles. The block's own angles, copied
    // above, are overwritten here.
    if (!sky.useSunAngles)
        CalculateSunPosition();
    PrecomputeCache();
}

// Takes latitude and longitude in degrees and the time in hours, but uses standardMeridian
// unconverted next to a longitude in radians. On day 81 the declination is 0, so at latitude 45
// and solar time 12 the sine of the altitude is cos 45 = 0.707 and the zenith angle is 45 degrees;
// at solar time 6 the sun is on the horizon.
void SkyMap::SunPosition(float latitude, float longitude, float timeOfDay, int dayOfYear,
                         float standardMeridian, float& sunZenith, float& sunAzimuth) {
    const double J = dayOfYear;
    const double l = latitude * DegreesToRadians;
    const double L = longitude * DegreesToRadians;
    // Fifteen degrees of longitude are one hour: a longitude that far above the meridian gives 12
    // * -0.2618 / pi = -1.
    const double solarTime = timeOfDay + 0.17 * std::sin(4 * PiDouble * (J - 80) / 373) -
                             0.129 * std::sin(2 * PiDouble * (J - 8) / 355) +
                             12 * (standardMeridian - L) / PiDouble;
    const double declination = 0.4093 * std::sin(2 * PiDouble * (J - 81) / 368);
    const double hourAngle = PiDouble * solarTime / 12;
    const double sinAltitude = std::sin(l) * std::sin(declination) -
                               std::cos(l) * std::cos(declination) * std::cos(hourAngle);
    sunZenith = float(PiDouble / 2 - std::asin(std::clamp(sinAltitude, -1.0, 1.0)));
    sunAzimuth = float(std::atan(-std::cos(declination) * std::sin(hourAngle) /
                                 (std::cos(l) * std::sin(declination) -
                                  std::sin(l) * std::cos(declination) * std::cos(hourAngle))));
}

void SkyMap::CalculateSunPosition() {
    SunPosition(latitude_, longitude_, timeOfDay_, dayOfYear_, standardMeridian_, sunZenith_,
                sunAzimuth_);
}

// A sun exactly on the horizon still counts as up.
bool SkyMap::IsSunBelowHorizon() const {
    return sunZenith_ > HalfPi;
}

void SkyMap::PrecomputeCache() {
    const float T = turbidity_;
    const float thetaS = sunZenith_;
    if (IsSunBelowHorizon()) {
        // The optical mass raises a negative base to a fractional power past 93.885 degrees.
        sunColour_ = Colour(0, 0, 0, 1);
    } else {
        sunColour_ = AttenuatedSunlight(thetaS, T);
        // The multipliers are baked in here, so Sky can return the disc's colour as it stands.
        sunColour_ *= intensityMultiplier_ * sunIntensityMultiplier_;
        sunColour_ = Usable(sunColour_);
    }
    // Index 0 is the luminance Y, 1 and 2 are the chromaticities x and y; Sky and Ground rely on
    // this order. With the sun down the values are still computed, but Evaluate and Ground return
    // before reading them.
    perez_[0] = ExtractCoefficients(m_coefficientsY, T);
    perez_[1] = ExtractCoefficients(m_coefficientsx, T);
    perez_[2] = ExtractCoefficients(m_coefficientsy, T);
    zenith_[0] = ZenithLuminance(T, thetaS);
    zenith_[1] = ZenithChromacity(m_zenithChromacityx, T, thetaS);
    zenith_[2] = ZenithChromacity(m_zenithChromacityy, T, thetaS);
}

Colour SkyMap::AttenuatedSunlight(float sunZenith, float turbidity) {
    const double thetaS = sunZenith;
    // The relative path length through the air: about 1 for a sun overhead and about 36.5 at 90
    // degrees.
    const double m =
        1.0 / (std::cos(thetaS) + 0.15 * std::pow(93.885 - thetaS * 180.0 / PiDouble, -1.253));
    // Turbidity 2 gives 0.0463. Below about 0.995 this would turn negative and haze would amplify
    // the light, which the turbidity limit rules out.
    const double beta = 0.04608366 * turbidity - 0.04586026;
    double X = 0, Y = 0, Z = 0;
    for (int k = 0; k < SpectrumSize; ++k) {
        // In micrometres, from 0.38 to 0.7; the exponents below expect that unit.
        const double lambda = (380.0 + 5.0 * k) / 1000.0;
        const double tauR = std::exp(-0.008735 * m * std::pow(lambda, -4.08));
        const double tauA = std::exp(-beta * m * std::pow(lambda, -1.3));
        const double tauO = std::exp(-0.35 * m * OzoneAmplitudes[k]);
        const double g = GasAmplitude;
        // An amount of 0 would give exp(0) = 1 anyway; the test just spares the pow.
        const double tauG =
            g == 0 ? 1.0 : std::exp(-1.41 * g * m / std::pow(1 + 118.93 * g * m, 0.45));
        const double w = k == WaterVapourEntry ? WaterVapourAmplitude : 0.0;
        const double tauW =
            w == 0 ? 1.0 : std::exp(-0.2385 * w * 2 * m / std::pow(1 + 20.07 * w * 2 * m, 0.45));
        const double L = SolAmplitudes[k] * tauR * tauA * tauO * tauG * tauW;
        X += XYZ_color_matching[k][0] * L;
        Y += XYZ_color_matching[k][1] * L;
        Z += XYZ_color_matching[k][2] * L;
    }
    const double toSkyUnits = WavelengthStepNm * LumensPerWatt;
    return XYZToRGB(X * toSkyUnits, Y * toSkyUnits, Z * toSkyUnits);
}

float SkyMap::ZenithLuminance(float turbidity, float sunZenith) {
    const float T = turbidity;
    // The first factor is at most 0.428 for turbidities 2 to 10, so a sun overhead gives at most
    // 1.344, below pi / 2, and the tangent stays finite. It falls to 0 with the sun on the
    // horizon.
    const float chi = (4.0f / 9.0f - T / 120.0f) * (Pi - 2.0f * sunZenith);
    return 1000.0f * (4.0453f * T - 4.971f) * std::tan(chi) - 0.2155f * T + 2.4192f;
}

// Evaluates a quadratic in turbidity for each power of the sun's angle. With the sun overhead only
// the last column counts: for x at turbidity 2 that is 0.00394 * 2 + 0.25885 = 0.26673.
float SkyMap::ZenithChromacity(const float (&matrix)[3][4], float turbidity, float sunZenith) {
    const float T = turbidity;
    const float t = sunZenith;
    const float powers[4] = {t * t * t, t * t, t, 1.0f};
    float sum = 0;
    for (int column = 0; column < 4; ++column)
        sum += (matrix[0][column] * T * T + matrix[1][column] * T + matrix[2][column]) *
               powers[column];
    return sum;
}

// Each coefficient is linear in turbidity: the first one for Y at turbidity 2 is 0.17872 * 2 -
// 1.46303 = -1.10559.
SkyMap::Coefficients SkyMap::ExtractCoefficients(const float (&pairs)[5][2], float turbidity) {
    float c[5];
    for (int i = 0; i < 5; ++i)
        c[i] = pairs[i][0] * turbidity + pairs[i][1];
    return {c[0], c[1], c[2], c[3], c[4]};
}

// Theta is the angle from the zenith and gamma the angle from the sun. Theta has to stay below pi
// / 2 because of the division by its cosine; Evaluate's ground cut-off ensures that for lookups. B
// is negative over the model's turbidities, so the exponential fades towards 0 near the horizon
// instead of overflowing.
float SkyMap::PerezFormula(float theta, float gamma, const Coefficients& c) {
    const float cosGamma = std::cos(gamma);
    return (1.0f + c.A * std::exp(c.B / std::cos(theta))) *
           (1.0f + c.C * std::exp(c.D * gamma) + c.E * cosGamma * cosGamma);
}

// Scales the formula by its value at the zenith, where the angle to the sun equals the sun's
// zenith angle. At theta 0 the ratio is therefore 1 and Sky gets exactly the zenith value.
float SkyMap::Distribution(float theta, float gamma, float sunZenith, const Coefficients& c) {
    return PerezFormula(theta, gamma, c) / PerezFormula(0.0f, sunZenith, c);
}

Colour SkyMap::operator()(const ShadingContext& context) const {
    // The mapping type is passed as the channel, which is how an environment context reads it. The
    // coordinate is used as it arrives, without offset, tiling or filtering.
    const UVWParameter p = context.GetUVWParameter(GetCoordinateParams().environmentMapping);
    // v from 0 to 1 spans -pi/2 to pi/2 and u spans -pi to pi, so the centre of the image is
    // latitude 0, longitude 0.
    const float latitude = (p.uvw.v - 0.5f) * Pi;
    const float longitude = (p.uvw.u - 0.5f) * 2.0f * Pi;
    const CoordinatePoint::CartesianPoint3D d(
        CoordinatePoint::SphericalPoint3D(1.0f, latitude, longitude));
    // The point conversion puts the zenith at -z; the sky's own frame has it at +z.
    return Evaluate(Vector(d.x, d.y, -d.z));
}

// The direction may have any length except 0, since it is normalised here.
Colour SkyMap::Evaluate(const Vector& direction) const {
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y +
                                   direction.z * direction.z);
    const float theta = std::acos(Clamp1(direction.z / length));
    // Ground is tested before the night case, so that at night it still returns the ground
    // colour's alpha rather than 1.
    if (theta >= GroundFromZenithAngle)
        return Ground();
    if (IsSunBelowHorizon())
        return Colour(0, 0, 0, 1);
    // Next to the zenith the azimuth is only rounding noise and sin(theta) cancels its effect, so
    // 0 serves.
    const float phi =
        theta >= 0.00001f ? std::atan2(direction.y / length, direction.x / length) : 0.0f;
    return Sky(theta, phi);
}

Colour SkyMap::Ground() const {
    if (IsSunBelowHorizon())
        return Colour(0, 0, 0, groundColour_.a);
    const Coefficients& Y = perez_[0];
    const float c = std::cos(sunZenith_);
    // This is the sky's luminance in the sun's own direction, times the cosine of the sun's zenith
    // angle: the Perez formula with theta at the sun and gamma 0, written out, over its value at
    // the zenith. A change to PerezFormula has to be repeated here.
    const float skyLight =
        c * zenith_[0] * (1.0f + Y.A * std::exp(Y.B / c)) * (1.0f + Y.C + Y.E) /
        ((1.0f + Y.A * std::exp(Y.B)) * (1.0f + Y.C * std::exp(Y.D * sunZenith_) + Y.E * c * c));
    // The mean of the sun's channels, weighted by the disc's size and the sun's height. A disc of
    // size 0 gives 1 - cos 0 = 0, hence no sunlight on the ground.
    const float sunLight = (sunColour_.r + sunColour_.g + sunColour_.b) * sunColour_.a / 3.0f *
                           (1.0f - std::cos(sunDiscSize_)) * c;
    const float light = (skyLight + sunLight) * intensityMultiplier_;
    return Usable(Colour(light * groundColour_.r, light * groundColour_.g, light * groundColour_.b,
                         groundColour_.a));
}

Colour SkyMap::Sky(float theta, float phi) const {
    // The cosine of the angle between two directions given by zenith angle and azimuth. Rounding
    // can carry it past 1 or -1, so the next line settles those cases without acos.
    const float cosGamma = std::cos(sunAzimuth_ - phi) * std::sin(sunZenith_) * std::sin(theta) +
                           std::cos(sunZenith_) * std::cos(theta);
    const float gamma = cosGamma > 1.0f ? 0.0f : cosGamma < -1.0f ? Pi : std::acos(cosGamma);
    // The comparison is strict, so a disc size of 0 shows no sun.
    if (gamma < sunDiscSize_)
        return sunColour_;
    const float Y = zenith_[0] * Distribution(theta, gamma, sunZenith_, perez_[0]);
    const float x = zenith_[1] * Distribution(theta, gamma, sunZenith_, perez_[1]);
    const float y = zenith_[2] * Distribution(theta, gamma, sunZenith_, perez_[2]);
    // From chromaticity and luminance to XYZ: x = y = 1/3 gives X = Y = Z. A y of 0 yields
    // non-finite values, which Usable turns into 0 at the end.
    const double X = double(x) * Y / y;
    const double Z = (1.0 - x - y) * double(Y) / y;
    Colour rgb = XYZToRGB(X, Y, Z);
    rgb *= intensityMultiplier_;
    return Usable(rgb);
}

// Compares the inputs one by one and rebuilds the derived values only if something differs.
SceneChangeInvalidation SkyMap::ReplaceNodeWith(SceneNode* other) {
    SkyMap* same = SameKind(*this, other);
    if (!same)
        return ColourMap2D::ReplaceNodeWith(other);
    SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
    // The inputs, not the derived sun colour: a night sky's would be compared for nothing, and a
    // NaN there would never compare equal and restart every render.
    change += CompareAndSwap(latitude_, same->latitude_, FullRetrace);
    change += CompareAndSwap(longitude_, same->longitude_, FullRetrace);
    change += CompareAndSwap(timeOfDay_, same->timeOfDay_, FullRetrace);
    change += CompareAndSwap(dayOfYear_, same->dayOfYear_, FullRetrace);
    change += CompareAndSwap(standardMeridian_, same->standardMeridian_, FullRetrace);
    change += CompareAndSwap(turbidity_, same->turbidity_, FullRetrace);
    change += CompareAndSwap(sunAzimuth_, same->sunAzimuth_, FullRetrace);
    change += CompareAndSwap(sunZenith_, same->sunZenith_, FullRetrace);
    change += CompareAndSwap(sunDiscSize_, same->sunDiscSize_, FullRetrace);
    change += CompareAndSwap(groundColour_, same->groundColour_, FullRetrace);
    change += CompareAndSwap(intensityMultiplier_, same->intensityMultiplier_, FullRetrace);
    change += CompareAndSwap(sunIntensityMultiplier_, same->sunIntensityMultiplier_, FullRetrace);
    // Covers the base class's changes as well, since they were added to the same sum.
    if (change.HasNoChanges())
        return NoChanges;
    // The sun angles need no recalculation: the other node's constructor has already settled them,
    // and they were compared above like the other inputs. Only what depends on them is rebuilt.
    PrecomputeCache();
    return ReportChange(change);
}

} // namespace Vorel
