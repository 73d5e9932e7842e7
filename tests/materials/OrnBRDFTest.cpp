/*
 * Checks the BRDF evaluator, its fast square root and its Fresnel term against closed forms,
 * figures worked by hand and numerical integrals. An evaluator is built for one normal, one view
 * and one set of parameters, then asked for the lobes towards several lights, so a changed
 * parameter or view calls for a new evaluator. The sampler tests build on that: they create a
 * sampler from an evaluator and compare its density and its draws with what it should follow. A
 * sampler is made only while the process-wide importance sampling switch is on, so those tests
 * hold the switch with a guard object.
 */
#include "materials/OrnBRDF.h"

#include "core/Globals.h"
#include "core/ThreadRandomGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vorel;

namespace {

// In double, so that the reference figures add no float rounding of their own.
constexpr double Pi = 3.14159265358979323846;

// Sets up a grey diffuse lobe of reflectance rho and roughness sigma and leaves the rest at its
// defaults. Tests that compare the total with the diffuse figure rely on those defaults adding no
// specular, Phong or lacquer part.
OrnBRDFParameters Diffuse(float rho, float sigma, float weight = 1) {
    OrnBRDFParameters p;
    p.diffuseColour = Colour(rho, rho, rho, 1);
    p.roughness = sigma;
    p.diffuseWeight = weight;
    return p;
}

// Unit vector theta degrees off the z axis, turned by phi from the x axis towards y. Spherical(30,
// 180) is about (-0.5, 0, 0.866), the mirror image of Spherical(30, 0) about the normal used in
// these tests.
Vector Spherical(double thetaDegrees, double phiDegrees) {
    const double t = thetaDegrees * Pi / 180, f = phiDegrees * Pi / 180;
    return Vector(float(std::sin(t) * std::cos(f)), float(std::sin(t) * std::sin(f)),
                  float(std::cos(t)));
}

// The evaluator takes the cosine between normal and view as a separate argument. Rounding can push
// the dot product of two unit vectors just above 1, and a later 1 - c * c would then be negative,
// hence the clamp.
OrnBRDFEvaluator Evaluator(const Vector& V, const OrnBRDFParameters& p,
                           const Vector& N = Vector(0, 0, 1)) {
    return OrnBRDFEvaluator(N, V, std::min(std::fabs(Dot(N, V)), 1.0f), p);
}

// Restores the process-wide switch a test turns on.
class ImportanceSampling {
public:
    // Saves the value it finds instead of assuming false, and the destructor puts it back even
    // when a failed ASSERT leaves the test early.
    explicit ImportanceSampling(bool on) : saved_(Globals::importanceSampleBRDF) {
        Globals::importanceSampleBRDF = on;
    }
    ~ImportanceSampling() { Globals::importanceSampleBRDF = saved_; }

private:
    bool saved_;
};

TEST(OrnBRDF, FastSquareRootStaysCloseAndNeverGivesNaN) {
    // The values span nearly the whole range of positive floats, so the checks below compare
    // ratios with 1; one absolute tolerance could not suit both 1e-30 and 3e38.
    for (const float x : {1e-30f, 1e-6f, 0.25f, 2.0f, 1e6f, 3e38f}) {
        SCOPED_TRACE(x);
        // One Newton step leaves a relative error below 1.8e-3.
        EXPECT_NEAR(FastSqrt(x) / std::sqrt(x), 1.0f, 1.8e-3f);
        EXPECT_NEAR(FastInverseSqrt(x) * std::sqrt(x), 1.0f, 1.8e-3f);
    }
    // Zero needs its own check: a root formed as x times the inverse root would be 0 times
    // infinity, which is NaN.
    EXPECT_EQ(FastSqrt(0.0f), 0.0f);
    EXPECT_EQ(FastSqrt(-4.0f), 0.0f) << "a negative argument clamps to 0";
    // Minus zero compares equal to zero, so this accepts a result of either sign.
    EXPECT_EQ(FastSqrt(-0.0f), 0.0f);
    EXPECT_EQ(FastSqrt(std::nanf("")), 0.0f);
    EXPECT_EQ(FastSqrt(std::numeric_limits<float>::infinity()),
              std::numeric_limits<float>::infinity());
}

// The textbook reflectance with exact square roots.
double ExactFresnel(double c, double n1, double n2) {
    // Snell's law gives the sine of the refracted angle. A sine above 1 means that no refracted
    // ray exists and all light is reflected.
    const double sinT = n1 / n2 * std::sqrt(1 - c * c);
    if (sinT > 1)
        return 1;
    const double cosT = std::sqrt(1 - sinT * sinT);
    const double rs = (n2 * c - n1 * cosT) / (n2 * c + n1 * cosT);
    const double rp = (n1 * c - n2 * cosT) / (n1 * c + n2 * cosT);
    // Mean of the two polarisations. Head-on from 1 into 1.5, rs = 0.5 / 2.5 = 0.2 and rp = -0.2,
    // so the result is 0.04, the figure used in the table below.
    return 0.5 * (rs * rs + rp * rp);
}

TEST(OrnBRDF, FresnelTable) {
    struct Case {
        const char* name;
        float c, eta1, eta2, expected, tolerance;
    };
    // A tolerance of 0 asks for the exact value, which suits cases that must end in exactly 0 or
    // 1. The critical cosine out of glass is sqrt(1 - 1 / 2.25) = 0.74536, and 0.74 stays below it
    // even after the shift of 0.2 %.
    const Case cases[] = {
        {"head-on into glass", 1, 1, 1.5f, 0.04f, 1e-5f},
        {"head-on out of glass", 1, 1.5f, 1, 0.04f, 1e-5f},
        {"equal indices", 0.3f, 1.33f, 1.33f, 0, 0},
        {"grazing", 0, 1, 1.5f, 1, 1e-6f},
        // The fast square root moves the critical cosine 0.74536 down by less than 0.2 %.
        {"total reflection below the critical cosine", 0.74f, 1.5f, 1, 1, 0},
        {"total reflection at grazing", 0.1f, 1.5f, 1, 1, 0},
        {"a black map on the specular index", 1, 1, 0, 1, 0},
        {"a negative outside index", 0.5f, -1, 1.5f, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float f = Fresnel(c.c, c.eta1, c.eta2);
        EXPECT_FALSE(std::isnan(f));
        EXPECT_NEAR(f, c.expected, c.tolerance);
    }
    // Together with the 0.74 case this brackets the critical cosine: total reflection has to begin
    // between 0.74 and 0.75.
    EXPECT_LT(Fresnel(0.75f, 1.5f, 1), 1.0f) << "above the critical cosine";
    // Sweeps the cosine from grazing to head-on; the tolerance leaves room for the error of the
    // fast square root.
    for (int i = 0; i <= 100; ++i) {
        const float c = i / 100.0f;
        SCOPED_TRACE(c);
        EXPECT_NEAR(Fresnel(c, 1, 1.5f), ExactFresnel(c, 1, 1.5), 5e-4);
    }
}

TEST(OrnBRDF, SmoothRoughnessIsLambertAndPassesTheFurnace) {
    const float rho = 0.8f, w = 0.75f;
    const OrnBRDFEvaluator brdf = Evaluator(Spherical(40, 10), Diffuse(rho, 0, w));
    // The lights differ in angle and azimuth, yet the value must stay at rho * w / pi = 0.6 / pi,
    // about 0.191.
    for (const Vector& L : {Spherical(0, 0), Spherical(30, 200), Spherical(89, 45)})
        EXPECT_FLOAT_EQ(brdf.Evaluate(L, OrnBRDFEvaluator::Diffuse).diffuse.g,
                        rho * w * 0.31830987f);
    // Albedo: the integral of f cos over the hemisphere, midpoint rule in (cos theta, phi).
    const int n = 200;
    double albedo = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Equal steps in the cosine cover equal solid angles, so no sine weight is needed in
            // the sum.
            const double cosTheta = (i + 0.5) / n, phi = 2 * Pi * (j + 0.5) / n;
            const double sinTheta = std::sqrt(1 - cosTheta * cosTheta);
            const Vector L(float(sinTheta * std::cos(phi)), float(sinTheta * std::sin(phi)),
                           float(cosTheta));
            albedo += brdf.Evaluate(L, OrnBRDFEvaluator::AllLobes).total.r * cosTheta;
        }
    // Each of the n * n cells covers (1 / n) * (2 pi / n) of solid angle.
    albedo *= 2 * Pi / (double(n) * n);
    // A constant 0.6 / pi integrates to 0.6 / pi * 2 pi * 1/2 = 0.6. The midpoint rule is exact
    // for a function linear in the cosine, so the tolerance only has to cover rounding.
    EXPECT_NEAR(albedo, rho * w, 1e-4);
}

TEST(OrnBRDF, RoughDiffuseAtTheNormal) {
    // At L = N, beta = 0: (rho^2 0.17 C + rho (1 - A / 2)) w / pi.
    const OrnBRDFEvaluator brdf = Evaluator(Spherical(50, 0), Diffuse(0.5f, 0.5f));
    const OrnBRDFResult r = brdf.Evaluate(Vector(0, 0, 1), OrnBRDFEvaluator::Diffuse);
    // With sigma^2 = 0.25, A = 0.25 / 0.58 = 0.4310 and C = 0.25 / 0.38 = 0.6579. That gives 0.25
    // * 0.17 * 0.6579 + 0.5 * (1 - 0.2155) = 0.02796 + 0.39224 = 0.42020, and divided by pi
    // 0.133754. The view angle of 50 degrees drops out.
    EXPECT_NEAR(r.diffuse.r, 0.133754f, 1e-6f);
    // cl is the cosine between light and normal, here exactly head-on.
    EXPECT_FLOAT_EQ(r.cl, 1.0f);
    EXPECT_FLOAT_EQ(r.total.r, r.diffuse.r);
}

TEST(OrnBRDF, RoughDiffuseAcrossAzimuths) {
    // View 60 degrees off the normal, light 30 degrees: sigma 0.5, rho 0.5, w 1. Figures worked
    // by hand from the Oren-Nayar terms, the cubic term added on the forward side and subtracted
    // on the backward side.
    struct Case {
        const char* name;
        double lightPhi;
        float expected;
    };
    // Sideways, the terms with cos phi vanish: 0.5 * (0.784483 + 0.004539) + 0.027961 = 0.422472,
    // and divided by pi 0.134477. The forward value is the largest because the cos phi terms then
    // raise the direct part, while on the backward side they lower it.
    const Case cases[] = {{"backward, cos phi -1", 180, 0.1095386f},
                          {"forward, cos phi 1", 0, 0.1602224f},
                          {"sideways, cos phi 0", 90, 0.1344768f}};
    const OrnBRDFEvaluator brdf = Evaluator(Spherical(60, 0), Diffuse(0.5f, 0.5f));
    for (const Case& c : cases)
        EXPECT_NEAR(brdf.Evaluate(Spherical(30, c.lightPhi), OrnBRDFEvaluator::Diffuse).diffuse.r,
                    c.expected, 2e-6f)
            << c.name;
}

TEST(OrnBRDF, DiffuseIsReciprocal) {
    const OrnBRDFParameters p = Diffuse(0.7f, 0.3f);
    const Vector directions[] = {Spherical(10, 0), Spherical(35, 120), Spherical(60, 250),
                                 Spherical(80, 30), Spherical(5, 300)};
    for (const Vector& a : directions)
        for (const Vector& b : directions) {
            // Swapping view and light takes a second evaluator, since the view is fixed when one
            // is built. The tolerance is relative, as the values change with the angles.
            const float ab = Evaluator(a, p).Evaluate(b, OrnBRDFEvaluator::Diffuse).diffuse.r;
            const float ba = Evaluator(b, p).Evaluate(a, OrnBRDFEvaluator::Diffuse).diffuse.r;
            EXPECT_NEAR(ab, ba, 1e-5f * ab);
        }
}

TEST(OrnBRDF, LightsNotAboveTheSurfaceGiveTheFreshResult) {
    // All lobes and an absorbing lacquer are switched on, so any part worked out for such a light
    // would show in the result.
    OrnBRDFParameters p = Diffuse(0.5f, 0.2f);
    p.specularColour = Colour(1, 1, 1, 1);
    p.specularRoughness = 0.1f;
    p.lacquerThickness = 1;
    p.lacquerColour = Colour(0.5f, 0.5f, 0.5f, 1);
    const OrnBRDFEvaluator brdf = Evaluator(Spherical(30, 0), p);
    // The zero vector has no direction, the second light lies in the surface and the third below
    // it; all three count as not above.
    for (const Vector& L : {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 0.3f, -1)}) {
        const OrnBRDFResult r = brdf.Evaluate(L, OrnBRDFEvaluator::AllLobes);
        EXPECT_EQ(r.cl, 0.0f);
        EXPECT_EQ(r.total.r, 0.0f);
        EXPECT_EQ(r.total.a, 1.0f);
        // A lacquer of 1 absorbs nothing. The colour of 0.5 and the thickness of 1 would give less
        // if the absorption had been worked out.
        EXPECT_EQ(r.lacquer.r, 1.0f);
    }
}

TEST(OrnBRDF, LacquerAbsorbsAlongItsPath) {
    OrnBRDFParameters p = Diffuse(0.5f, 0);
    p.lacquerColour = Colour(0.8f, 0.5f, 0.25f, 1);
    struct Case {
        float thickness;
        double viewTheta, lightTheta;
    };
    // Thickness 1 seen and lit head-on gives a path of 1 / 2, so green lets through 0.5^0.5 =
    // 0.707 and blue 0.25^0.5 = 0.5. Thickness 0 gives a path of 0 and lets everything through.
    const Case cases[] = {{1, 0, 0}, {0.5f, 60, 30}, {2, 80, 85}, {0, 45, 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thickness);
        p.lacquerThickness = c.thickness;
        const OrnBRDFEvaluator brdf = Evaluator(Spherical(c.viewTheta, 0), p);
        const OrnBRDFResult r = brdf.Evaluate(Spherical(c.lightTheta, 90),
                                              OrnBRDFEvaluator::AllLobes);
        const double path =
            c.thickness / (std::cos(c.viewTheta * Pi / 180) + std::cos(c.lightTheta * Pi / 180));
        EXPECT_NEAR(r.lacquer.g, std::pow(0.5, path), 1e-5);
        EXPECT_NEAR(r.lacquer.b, std::pow(0.25, path), 1e-5);
        EXPECT_EQ(r.lacquer.a, 1.0f);
        // The lacquer is already multiplied into the diffuse lobe: in the first case blue is 0.5 /
        // pi * 0.5, about 0.0796.
        EXPECT_NEAR(r.diffuse.b, 0.5 / Pi * std::pow(0.25, path), 1e-6);
    }
}

// A lacquer colour below 0 (a noise map dips there) absorbs everything in that channel; pow of
// a negative base to a fractional power would be NaN.
TEST(OrnBRDF, ALacquerChannelBelowZeroLetsNothingThrough) {
    OrnBRDFParameters p = Diffuse(0.5f, 0.3f);
    p.specularColour = Colour(1, 1, 1, 1);
    p.specularRoughness = 0.2f;
    p.lacquerColour = Colour(-0.01f, -1, 0.25f, 1);
    // The path is 0.5 / (cos 30 + cos 20), about 0.28, a fractional exponent as described above.
    // Blue stays positive and shows that the other channels do not spoil it.
    p.lacquerThickness = 0.5f;
    const OrnBRDFEvaluator brdf = Evaluator(Spherical(30, 0), p);
    const OrnBRDFResult r = brdf.Evaluate(Spherical(20, 90), OrnBRDFEvaluator::AllLobes);
    EXPECT_EQ(r.lacquer.r, 0.0f);
    EXPECT_EQ(r.lacquer.g, 0.0f);
    EXPECT_GT(r.lacquer.b, 0.0f);
    for (const Colour& c : {r.total, r.diffuse, r.specular}) {
        EXPECT_EQ(c.r, 0.0f);
        EXPECT_EQ(c.g, 0.0f);
        EXPECT_TRUE(std::isfinite(c.b));
    }
    EXPECT_GT(r.total.b, 0.0f);
}

TEST(OrnBRDF, SmoothSpecularLeavesOnlyPhong) {
    OrnBRDFParameters p;
    p.specularColour = Colour(1, 0.5f, 1, 1);
    p.specularRoughness = 1e-6f; // below 1e-5: a mirror-smooth lobe
    p.specularIndex = 1.5f;
    p.phongWeight = 1;
    p.phongExponent = 8;
    for (const bool anisotropic : {false, true}) {
        SCOPED_TRACE(anisotropic);
        p.anisotropic = anisotropic;
        // Mirror directions, so the half vector is the normal and the cosine raised to the Phong
        // exponent is exactly 1, whatever the exponent.
        const Vector V = Spherical(30, 0), L = Spherical(30, 180);
        const OrnBRDFEvaluator brdf = Evaluator(V, p);
        const OrnBRDFResult r = brdf.Evaluate(L, OrnBRDFEvaluator::Specular);
        // H = N here, so the Phong lobe is 1 / cl; the smooth microfacet lobe adds nothing.
        EXPECT_NEAR(r.specular.r, 1 / std::cos(30 * Pi / 180), 1e-5);
        EXPECT_NEAR(r.specular.g, 0.5 / std::cos(30 * Pi / 180), 1e-5);
        // Without Phong nothing is left, and the result must be exactly 0, not merely small. The
        // weight is put back below so that the second pass of the loop starts like the first.
        p.phongWeight = 0;
        EXPECT_EQ(Evaluator(V, p).Evaluate(L, OrnBRDFEvaluator::Specular).specular.r, 0.0f);
        p.phongWeight = 1;
    }
}

// A smooth lobe without Phong is 0 / cl times the specular colour for every light direction,
// NaN channels and weights included: the evaluator may know that once per hit, but must give
// what the full formula gives.
TEST(OrnBRDF, ASmoothLobeWithoutPhongGivesTheFormulasZeroForEveryLight) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Colour colour;
        float phongWeight;
        bool anisotropic;
        bool isNaN[3]; // per channel, where 0 times the channel or the weight is NaN
    };
    // A finite negative Phong weight still ends in zero. An infinite or NaN colour channel makes
    // only its own channel NaN, since zero times infinity is NaN, whereas an infinite weight hits
    // all three.
    const Case cases[] = {
        {"plain", Colour(1, 0.5f, 0.25f, 0.75f), 0, false, {false, false, false}},
        {"anisotropic", Colour(1, 0.5f, 0.25f, 0.75f), 0, true, {false, false, false}},
        {"a negative Phong weight", Colour(1, 1, 1, 1), -2, false, {false, false, false}},
        {"a NaN colour channel", Colour(nan, 1, 1, 1), 0, false, {true, false, false}},
        {"an infinite colour channel", Colour(1, inf, 1, 1), 0, false, {false, true, false}},
        {"a Phong weight of minus infinity", Colour(1, 1, 1, 1), -inf, false, {true, true, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrnBRDFParameters p = Diffuse(0.5f, 0);
        p.specularColour = c.colour;
        p.specularRoughness = 0;
        p.specularIndex = 1.5f;
        p.phongWeight = c.phongWeight;
        p.anisotropic = c.anisotropic;
        const OrnBRDFEvaluator brdf = Evaluator(Spherical(30, 0), p);
        // The last light has length 5, so it also checks that the evaluator does not count on a
        // unit vector: used as it stands, its cosine would be 4 instead of 0.8.
        for (const Vector& L : {Spherical(0, 0), Spherical(30, 180), Spherical(60, 45),
                                Spherical(89.9, 270), Vector(0, 3, 4)}) {
            const OrnBRDFResult r = brdf.Evaluate(L, OrnBRDFEvaluator::AllLobes);
            const float specular[3] = {r.specular.r, r.specular.g, r.specular.b};
            const float total[3] = {r.total.r, r.total.g, r.total.b};
            const float diffuse[3] = {r.diffuse.r, r.diffuse.g, r.diffuse.b};
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(k);
                EXPECT_NEAR(diffuse[k], 0.5 / Pi, 1e-7) << "a smooth diffuse lobe is Lambert";
                // NaN compares unequal to everything, itself included, so these channels need
                // isnan in place of an equality check. The total must be NaN as well, because a
                // sum passes NaN on.
                if (c.isNaN[k]) {
                    EXPECT_TRUE(std::isnan(specular[k]));
                    EXPECT_TRUE(std::isnan(total[k]));
                } else {
                    EXPECT_EQ(specular[k], 0.0f);
                    EXPECT_EQ(total[k], diffuse[k]) << "the lobe adds nothing to the total";
                }
            }
            // The alpha of the specular lobe is that of the specular colour, also where the lobe
            // itself is zero.
            EXPECT_EQ(r.specular.a, c.colour.a);
        }
    }
}

// A lobe whose weight is zero (a black colour, or no Fresnel and no Phong part) is worked out
// once per hit, and must be what the full formula makes of it: 0 times the lobe that a white
// colour shows, for every light, and NaN where a weight or roughness would make NaN of it.
TEST(OrnBRDF, ALobeThatWeighsNothingIsTheFormulasZero) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float diffuse, specular; // grey levels; 0 is black
        float sigma, diffuseWeight, specularIndex, phongWeight;
        bool anisotropic;
        bool isNaN;
    };
    // An infinite weight gives 0 times infinity, and an infinite roughness makes the ratio sigma^2
    // / (sigma^2 + 0.33) infinity over infinity, so both end in NaN although the colour is black.
    // A negative weight may give minus zero, which compares equal to zero.
    const Case cases[] = {
        {"black specular over a rough lobe", 0.5f, 0, 0.3f, 1, 1.5f, 0, false, false},
        {"black anisotropic specular", 0.5f, 0, 0, 1, 1.5f, 0, true, false},
        {"black specular with a Phong part", 0.5f, 0, 0, 1, 1.5f, 0.5f, false, false},
        {"black diffuse, rough", 0, 1, 0.3f, 1, 1.5f, 0, false, false},
        {"black diffuse, negative weight", 0, 1, 0, -1, 1.5f, 0, false, false},
        {"both black", 0, 0, 0.3f, 1, 1.5f, 0.5f, false, false},
        {"black diffuse, infinite weight", 0, 1, 0, inf, 1.5f, 0, false, true},
        {"black diffuse, infinite roughness", 0, 1, inf, 1, 1.5f, 0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference is white where the case is black.
        const float d0 = c.diffuse == 0 ? 1 : c.diffuse, s0 = c.specular == 0 ? 1 : c.specular;
        OrnBRDFParameters p = Diffuse(d0, c.sigma, c.diffuseWeight);
        p.specularColour = Colour(s0, s0, s0, 0.5f);
        p.specularRoughness = 0.5f;
        p.specularIndex = c.specularIndex;
        p.anisotropyU = 5;
        p.anisotropyV = c.anisotropic ? 20 : 5;
        p.anisotropic = c.anisotropic;
        p.phongWeight = c.phongWeight;
        p.phongExponent = 8;
        // A copy in which only the two colours change, so any other difference between the two
        // evaluators comes from the handling of black.
        OrnBRDFParameters black = p;
        black.diffuseColour = Colour(c.diffuse, c.diffuse, c.diffuse, 1);
        black.specularColour = Colour(c.specular, c.specular, c.specular, 0.5f);
        const Vector V = Spherical(40, 10);
        const OrnBRDFEvaluator white = Evaluator(V, p), brdf = Evaluator(V, black);
        for (const Vector& L : {Spherical(0, 0), Spherical(40, 190), Spherical(60, 45),
                                Spherical(89.9, 270), Vector(0, 3, 4)}) {
            const OrnBRDFResult w = white.Evaluate(L, OrnBRDFEvaluator::AllLobes);
            const OrnBRDFResult r = brdf.Evaluate(L, OrnBRDFEvaluator::AllLobes);
            const float wd[3] = {w.diffuse.r, w.diffuse.g, w.diffuse.b};
            const float ws[3] = {w.specular.r, w.specular.g, w.specular.b};
            const float d[3] = {r.diffuse.r, r.diffuse.g, r.diffuse.b};
            const float sp[3] = {r.specular.r, r.specular.g, r.specular.b};
            const float t[3] = {r.total.r, r.total.g, r.total.b};
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(k);
                // Multiplying the white result by zero keeps the rules of float arithmetic in the
                // expectation; writing plain 0 would hide a NaN. A lobe that is not black must
                // equal the reference exactly.
                const float expectedD = c.diffuse == 0 ? 0 * wd[k] : wd[k];
                const float expectedS = c.specular == 0 ? 0 * ws[k] : ws[k];
                // The NaN cases of the table all have a black diffuse lobe, so only that lobe and
                // the total are checked for them.
                if (c.isNaN) {
                    EXPECT_TRUE(std::isnan(d[k]));
                    EXPECT_TRUE(std::isnan(t[k]));
                    continue;
                }
                // Zero times an infinite or NaN reference would be NaN, and the equality checks
                // below could then never hold.
                ASSERT_TRUE(std::isfinite(wd[k]) && std::isfinite(ws[k]));
                EXPECT_EQ(d[k], expectedD);
                EXPECT_EQ(sp[k], expectedS);
                // An exact comparison works because there is no lacquer and the total is the plain
                // sum of the two lobes in float.
                EXPECT_EQ(t[k], d[k] + sp[k]);
            }
            EXPECT_EQ(r.diffuse.a, 1.0f);
            EXPECT_EQ(r.specular.a, 0.5f);
        }
    }
}

// With outside and specular index equal there is no Fresnel reflection: without a Phong part
// the specular lobe is zero for any colour, with one it is the Phong lobe alone.
TEST(OrnBRDF, NoFresnelLeavesThePhongPartAlone) {
    for (const float phongWeight : {0.0f, 0.5f}) {
        SCOPED_TRACE(phongWeight);
        OrnBRDFParameters p = Diffuse(0.5f, 0);
        p.specularColour = Colour(1, 0.5f, 0.25f, 1);
        p.specularRoughness = 0.5f;
        p.specularIndex = 1;
        p.outsideIndex = 1;
        p.phongWeight = phongWeight;
        p.phongExponent = 8;
        const Vector V = Spherical(30, 0);
        const OrnBRDFEvaluator brdf = Evaluator(V, p);
        for (const Vector& L : {Spherical(30, 180), Spherical(50, 170), Spherical(70, 90)}) {
            const OrnBRDFResult r = brdf.Evaluate(L, OrnBRDFEvaluator::AllLobes);
            const Vector H = Normalize(V + L);
            const double cl = L.z / Length(L), nh = H.z;
            // For the first light H is the normal, so a weight of 0.5 gives 0.5 / 0.866 = 0.5774.
            // Green shows half of it, and blue's total is 0.1592 + 0.25 * 0.5774 = 0.3035.
            const double phong = phongWeight * std::pow(nh, 8.0) / cl;
            EXPECT_NEAR(r.specular.r, phong, 1e-5);
            EXPECT_NEAR(r.specular.g, 0.5 * phong, 1e-5);
            EXPECT_NEAR(r.total.b, 0.5 / Pi + 0.25 * phong, 1e-5);
        }
    }
}

TEST(OrnBRDF, GrazingViewsAndDegenerateFramesGiveNoNaN) {
    OrnBRDFParameters p = Diffuse(0.5f, 0.4f);
    p.specularColour = Colour(1, 1, 1, 1);
    p.specularRoughness = 0.1f;
    p.anisotropyU = 50;
    p.anisotropyV = 0.5f;
    p.specularIndex = 1.5f;
    p.lacquerThickness = 0.3f;
    for (const bool anisotropic : {false, true}) {
        p.anisotropic = anisotropic;
        // A view in the tangent plane, and a normal along the anisotropic reference axis.
        const OrnBRDFEvaluator grazing(Vector(0, 0, 1), Vector(1, 0, 0), 0.0f, p);
        const Vector R = Normalize(Vector(0.09950372f, 0, 0.9950372f));
        // Normal and view are the same vector here, so the half vector and the frame are tested in
        // their most degenerate position.
        const OrnBRDFEvaluator alongReference(R, R, 1.0f, p);
        // The last light is just above the first surface, with a cosine of 0.0017, but below the
        // tilted one, where its cosine is about -0.098; there the result is the one for a light
        // below the surface.
        for (const Vector& L : {Spherical(0, 0), Spherical(45, 90), Spherical(89.9, 180)}) {
            const Colour a = grazing.Evaluate(L, OrnBRDFEvaluator::AllLobes).total;
            const Colour b = alongReference.Evaluate(L, OrnBRDFEvaluator::AllLobes).total;
            for (const float x : {a.r, a.g, a.b, b.r, b.g, b.b})
                EXPECT_TRUE(std::isfinite(x)) << "anisotropic " << anisotropic;
        }
    }
}

TEST(OrnBRDF, AnisotropicLobeFollowsItsFrame) {
    OrnBRDFParameters p;
    p.specularColour = Colour(1, 1, 1, 1);
    p.specularRoughness = 0.2f;
    p.specularIndex = 1.5f;
    const Vector V = Spherical(40, 20);
    const Vector lights[] = {Spherical(50, 190), Spherical(20, 150), Spherical(60, 260)};
    // Builds a new evaluator for each call and returns one channel; the colour is white, so the
    // others add no information.
    const auto specular = [&](float u, float v, float rotation, bool anisotropic,
                              const Vector& L) {
        OrnBRDFParameters q = p;
        q.anisotropyU = u;
        q.anisotropyV = v;
        q.anisotropyRotationRadians = rotation;
        q.anisotropic = anisotropic;
        return Evaluator(V, q).Evaluate(L, OrnBRDFEvaluator::Specular).specular.r;
    };
    for (const Vector& L : lights) {
        // Equal exponents make the frame irrelevant: the isotropic lobe, up to the fast square
        // root's 1.8e-3 in the exponents (the powers are of order 20, so about 4 %).
        const float isotropic = specular(4, 4, 0, false, L);
        // The tolerances below are relative, so lobes of zero would make the next checks pass
        // without testing anything.
        ASSERT_GT(isotropic, 0.0f);
        EXPECT_NEAR(specular(4, 4, 0.7f, true, L), isotropic, 0.04f * isotropic);
        // A quarter turn of the frame swaps the two axes.
        EXPECT_NEAR(specular(8, 2, float(Pi / 2), true, L), specular(2, 8, 0, true, L),
                    1e-4f * specular(2, 8, 0, true, L));
        // Guards the check before it: an evaluator that ignored the frame altogether would pass
        // the swap test, but not this one.
        EXPECT_NE(specular(8, 2, 0, true, L), specular(2, 8, 0, true, L));
    }
}

// Shared by the sampler tests: a rough diffuse lobe under a glossy one, so the density is far from
// uniform and both lobes take part in it.
OrnBRDFParameters GlossyRough() {
    OrnBRDFParameters p = Diffuse(0.6f, 0.5f);
    p.specularColour = Colour(0.8f, 0.8f, 0.8f, 1);
    p.specularRoughness = 0.3f;
    p.anisotropyU = 5;
    p.specularIndex = 1.5f;
    return p;
}

TEST(OrnBRDFSampler, MadeOnlyWhenAskedForAndSomethingCanBeDrawn) {
    const OrnBRDFEvaluator glossy = Evaluator(Spherical(45, 0), GlossyRough());
    {
        // The guard lives in its own block, so the switch is back at its earlier value before the
        // next guard turns it on.
        ImportanceSampling off(false);
        EXPECT_EQ(OrnBRDFSampler::Create(glossy), nullptr);
    }
    ImportanceSampling on(true);
    EXPECT_NE(OrnBRDFSampler::Create(glossy), nullptr);
    // The lobes sum to zero in all directions, so there is no total by which a density could be
    // normalised.
    EXPECT_EQ(OrnBRDFSampler::Create(Evaluator(Spherical(45, 0), Diffuse(0, 0))), nullptr)
        << "a black BRDF has nothing to draw";
}

TEST(OrnBRDFSampler, DensityIntegratesToOneOverTheSphere) {
    ImportanceSampling on(true);
    const auto sampler = OrnBRDFSampler::Create(Evaluator(Spherical(45, 0), GlossyRough()));
    ASSERT_NE(sampler, nullptr);
    // Create hands out the sampler through a general type; the cast reaches Density, which these
    // tests call on the concrete class.
    const auto& orn = static_cast<const OrnBRDFSampler&>(*sampler);
    // Midpoint rule over (u, v) at four points per table cell; d omega = 4 pi du dv.
    const int n = 1024;
    double integral = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double u = (i + 0.5) / n, v = (j + 0.5) / n;
            // The height is linear in v, from 1 at v = 0 to -1 at v = 1, so equal steps in (u, v)
            // cover equal areas of the sphere. This loop includes the lower half, where any stray
            // density would raise the integral.
            const double cosTheta = 1 - 2 * v, sinTheta = std::sqrt(1 - cosTheta * cosTheta);
            const Vector L(float(sinTheta * std::cos(2 * Pi * u)),
                           float(sinTheta * std::sin(2 * Pi * u)), float(cosTheta));
            integral += orn.Density(L);
        }
    integral *= 4 * Pi / (double(n) * n);
    // Cumulative sums of 65,536 cells in float: a few 1e-4 at most.
    EXPECT_NEAR(integral, 1.0, 1e-3);
}

TEST(OrnBRDFSampler, DrawsFollowTheBRDF) {
    ImportanceSampling on(true);
    const OrnBRDFEvaluator brdf = Evaluator(Spherical(45, 0), GlossyRough());
    const auto sampler = OrnBRDFSampler::Create(brdf);
    ASSERT_NE(sampler, nullptr);
    const auto& orn = static_cast<const OrnBRDFSampler&>(*sampler);

    // Bins over the upper hemisphere in (u, v): 16 in u, 8 in v in [0, 0.5].
    constexpr int Bu = 16, Bv = 8;
    std::vector<double> expected(Bu * Bv, 0.0);
    const int fine = 32; // quadrature points per bin side
    double total = 0;
    for (int b = 0; b < Bu * Bv; ++b) {
        // Rows run along v with 16 bins of u each, the same layout that the draws are counted in
        // below.
        const int bu = b % Bu, bv = b / Bu;
        for (int i = 0; i < fine; ++i)
            for (int j = 0; j < fine; ++j) {
                const float u = (bu + (i + 0.5f) / fine) / Bu;
                // The factor 0.5 keeps v in the upper hemisphere: v = 0 is the normal and v = 0.5
                // the horizon.
                const float v = 0.5f * (bv + (j + 0.5f) / fine) / Bv;
                expected[b] += brdf.Evaluate(u, v);
            }
        total += expected[b];
    }

    // A fixed seed gives the same draws on each run, so the statistical check at the end cannot
    // fail by chance on one run and pass on the next.
    GlobalResetRandomSeeds(1234u);
    const int draws = 40000;
    std::vector<int> observed(Bu * Bv, 0);
    int otherCell = 0;
    for (int k = 0; k < draws; ++k) {
        Vector L;
        const float density = sampler->Sample(L);
        // A caller divides by the density, so a draw with density 0 would be of no use; the test
        // stops at once.
        ASSERT_GT(density, 0.0f);
        ASSERT_GE(L.z, 0.0f) << "only directions above the surface";
        // Only a draw within rounding of a cell's edge reads back as its neighbour.
        if (std::fabs(density - orn.Density(L)) > 1e-4f * density)
            ++otherCell;
        // atan2 gives angles from -pi to pi; the negative ones move up by a full turn so that the
        // bins start at 0.
        double phi = std::atan2(L.y, L.x);
        if (phi < 0)
            phi += 2 * Pi;
        const int bu = std::min(int(phi / (2 * Pi) * Bu), Bu - 1);
        // A draw on the horizon has L.z = 0, which gives 0.5 / 0.5 * 8 = 8, one past the last bin,
        // so it is counted in bin 7. The clamp for u does the same where phi rounds up to a full
        // turn.
        const int bv = std::min(int((1 - L.z) / 2 / 0.5 * Bv), Bv - 1);
        ++observed[bv * Bu + bu];
    }
    double chiSquare = 0;
    for (int b = 0; b < Bu * Bv; ++b) {
        // The bin's share of the total, scaled to 40000 draws. It stands in the denominator below,
        // so each bin must have a positive expectation.
        const double e = expected[b] / total * draws;
        chiSquare += (observed[b] - e) * (observed[b] - e) / e;
    }
    // 127 degrees of freedom: the 0.1 % critical value is 181.
    EXPECT_LT(chiSquare, 181.0);
    // Fewer than 400 of the 40000 draws may read back with a different density.
    EXPECT_LT(otherCell, draws / 100);
}

} // namespace
