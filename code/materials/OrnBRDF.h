#pragma once

#include "core/Colour.h"
#include "core/Stratified2DSampler.h"
#include "core/Vector.h"
#include "scene/BRDFSampler.h"

#include <cstdint>
#include <memory>

namespace Vorel {

// Square roots of the microfacet and Fresnel terms go through the bit-trick inverse square root
// with one Newton step (relative error below 2e-3). The bit pattern is read unsigned; a
// negative or NaN argument gives 0, an infinite one stays infinite.
float FastInverseSqrt(float x);
float FastSqrt(float x);

// Unpolarised reflectance of a dielectric boundary for the cosine c on the side of index eta1
// (where the light comes from) towards index eta2. Equal indices reflect nothing, total internal
// reflection everything; an index of 0 or below (a black map on an index slot) gives the limit
// 1 rather than 0/0.
float Fresnel(float c, float eta1, float eta2);

// The anisotropic effective slope and masking: a the light cosine, b the view cosine, (e, f)
// and (g, h) the light's and the viewer's tangential directions on the two axes, U and W the
// exponents along them, k the roughness (below 1e-5: a smooth lobe, slope 0 and masking 1).
float effective_slope_aniso(float a, float b, float U, float W, float e, float f, float g,
                            float h, float k);
float Smith_S_aniso(float a, float b, float U, float W, float e, float f, float g, float h,
                    float k);

// The view-dependent half of the isotropic effective-slope model, made once per hit so that a
// light costs two powers for the masking and two for the slope.
class OrnShaderHelperIsotropic {
public:
    // A smooth lobe's.
    OrnShaderHelperIsotropic() = default;
    OrnShaderHelperIsotropic(float cv, float U, float k);

    float effective_slope(float a) const;
    float Smith_S(float a) const;

    float k = 0, p = 0, s1 = 0, s16 = 0;
};

// The lobe parameters at one hit, already read through the material's maps.
struct OrnBRDFParameters {
    Colour diffuseColour{0, 0, 0, 1};
    float diffuseWeight = 1;
    float roughness = 0; // sigma of the diffuse lobe
    float specularIndex = 1;
    float outsideIndex = 1;
    float anisotropyU = 1;
    float specularRoughness = 0; // k
    float anisotropyV = 1;
    float anisotropyRotationRadians = 0;
    bool anisotropic = false;
    Colour lacquerColour{1, 1, 1, 1};
    float lacquerThickness = 0;
    Colour specularColour{0, 0, 0, 1};
    float phongExponent = 1;
    float phongWeight = 0;
};

struct OrnBRDFResult {
    Colour total{0, 0, 0, 1};
    Colour diffuse{0, 0, 0, 1};
    Colour specular{0, 0, 0, 1};
    Colour lacquer{1, 1, 1, 1};
    float cl = 0; // the light cosine, at most 1
};

// The ORN reflectance at one hit for any light direction: an Oren-Nayar diffuse lobe with its
// interreflection term (Oren and Nayar, "Generalization of Lambert's reflectance model",
// SIGGRAPH 1994), an empirical effective-slope microfacet lobe, isotropic or in a rotated
// anisotropic frame, blended with a Phong lobe, and a lacquer layer absorbing along a path that
// grows at grazing angles. As in the material's history, the specular lobe is neither energy
// conserving nor reciprocal (F of the view cosine, divided by the light cosine), and the
// Oren-Nayar cubic term is added, not dropped, for cos(phi) >= 0.
class OrnBRDFEvaluator {
public:
    enum Lobes : std::uint32_t { Diffuse = 1, Specular = 2, Lacquer = 4, AllLobes = 7 };

    // N the shading normal on the viewer's side, V towards the viewer, cv the view cosine the
    // caller chose (min(|V.N|, 1)).
    OrnBRDFEvaluator(const Vector& N, const Vector& V, float cv,
                     const OrnBRDFParameters& parameters);

    // L towards the light (any length); nothing for L = 0 or a light not above the surface.
    OrnBRDFResult Evaluate(const Vector& L, std::uint32_t lobes) const;
    // For tabulation over the sphere: L = (cos phi sin theta, sin phi sin theta, cos theta) in
    // world axes with cos theta = 1 - 2v, phi = 2 pi u; the mean of the total's red, green and
    // blue with every lobe.
    float Evaluate(float u, float v) const;

    const Vector& GetNormal() const { return N_; }
    const OrnBRDFParameters& GetParameters() const { return parameters_; }
    float GetFresnel() const { return F_; }

private:
    float DiffuseFactorD(float cl, float cosPhi, float& interreflectionE) const;
    float IsotropicDistribution(float cl, float tan2ThetaH, float& masking) const;
    float AnisotropicDistribution(const Vector& L, const Vector& H, float cl, float tan2ThetaH,
                                  float& masking) const;

    Vector N_;
    Vector V_;
    float cv_;
    OrnBRDFParameters parameters_;
    // The view's tangential direction, set only for a rough diffuse lobe.
    Vector Vt_;
    float thetaR_;
    float F_;
    // Set only for a specular lobe that weighs something.
    OrnShaderHelperIsotropic isotropic_;
    // A lobe whose weight is zero is the same zero for every L (zeroDiffuse_, zeroSpecular_),
    // decided once per hit rather than per light sample.
    bool isDiffuseZero_;
    bool isSpecularZero_;
    Colour zeroDiffuse_;
    Colour zeroSpecular_;
    // A smooth diffuse lobe (roughness 0) reads no angle: its colour is the same for every L.
    Colour smoothDiffuse_;
};

// Draws light directions in proportion to the ORN BRDF tabulated over the whole sphere of
// directions in 256 x 256 cells of (u, v).
class OrnBRDFSampler final : public BRDFSampler {
public:
    // Null when BRDF importance sampling is switched off (Globals::importanceSampleBRDF) or the
    // BRDF is 0 in every cell (black, or no light direction above the surface): then there is
    // nothing to draw from.
    static std::shared_ptr<BRDFSampler> Create(const OrnBRDFEvaluator& evaluator);

    // The density is per steradian: the (u, v) square covers the 4 pi of the sphere. After 64
    // draws below the surface it gives up with density 0.
    float Sample(Vector& direction) const override;
    // The density Sample reports for a direction, 0 below the surface.
    float Density(const Vector& direction) const;

private:
    OrnBRDFSampler(const Vector& normal, Stratified2DSampler table);

    Vector normal_;
    Stratified2DSampler table_;
};

} // namespace Vorel
