#include "materials/OrnBRDF.h"

#include "core/Globals.h"
#include "core/Pi.h"
#include "core/Rotation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Vorel {

namespace {

constexpr int TableRate = 256;
constexpr int MostRejections = 64;

// The tangential part of d, normalised when it is long enough to have a direction.
Vector Tangential(const Vector& d, const Vector& n, float dn) {
    const Vector t = d - n * dn;
    return LengthSquared(t) > 1e-6f ? Normalize(t) : t;
}

// Any unit vector perpendicular to the unit n.
Vector Perpendicular(const Vector& n) {
    const Vector helper = std::fabs(n.x) < 0.9f ? Vector(1, 0, 0) : Vector(0, 1, 0);
    return Normalize(Cross(n, helper));
}

// tan(acos(c)) squared, without the two calls that took 5 % of an area-lit render
// (CornellBench). (1 - c)(1 + c) keeps its precision near c = 1, where 1 - c * c would not.
float TanSquaredOfAcos(float c) {
    return (1.0f - c) * (1.0f + c) / (c * c);
}

// The diffuse lobe's colour for the Oren-Nayar factor D and interreflection E.
Colour DiffuseColour(const Colour& rho, float D, float E, float w) {
    return Colour((rho.r * rho.r * E + rho.r * D) * w, (rho.g * rho.g * E + rho.g * D) * w,
                  (rho.b * rho.b * E + rho.b * D) * w, rho.a);
}

Vector DirectionOf(float u, float v) {
    const float cosTheta = 1.0f - 2.0f * v;
    const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
    const float phi = TwoPi * u;
    return Vector(std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, cosTheta);
}

} // namespace

float FastInverseSqrt(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits = 0x5f3759dfu - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof y);
    return y * (1.5f - 0.5f * x * y * y);
}

float FastSqrt(float x) {
    if (!(x > 0.0f))
        return 0.0f;
    if (x == std::numeric_limits<float>::infinity())
        return x;
    return x * FastInverseSqrt(x);
}

float Fresnel(float c, float eta1, float eta2) {
    if (std::fabs(eta1 - eta2) <= 1.1920929e-7f)
        return 0.0f;
    if (!(eta1 > 0.0f) || !(eta2 > 0.0f))
        return 1.0f;
    const float sinI = FastSqrt(1.0f - c * c);
    const float sinT = eta1 / eta2 * sinI;
    if (sinT > 1.0f)
        return 1.0f;
    const float cosT = FastSqrt(1.0f - sinT * sinT);
    const float rs = (eta2 * c - eta1 * cosT) / (eta2 * c + eta1 * cosT);
    const float rp = (eta1 * c - eta2 * cosT) / (eta1 * c + eta2 * cosT);
    return 0.5f * (rs * rs + rp * rp);
}

float effective_slope_aniso(float a, float b, float U, float W, float e, float f, float g,
                            float h, float k) {
    if (k < 1e-5f)
        return 0.0f;
    const float p1 = FastSqrt(e * e * U * U + f * f * W * W) / k;
    const float p2 = FastSqrt(g * g * U * U + h * h * W * W) / k;
    return k * std::pow(1.0f - std::pow(1.0f - a, 1.6f * p1), 0.1f * p1) *
           std::pow(1.0f - std::pow(1.0f - b, 1.6f * p2), 0.1f * p2);
}

float Smith_S_aniso(float a, float b, float U, float W, float e, float f, float g, float h,
                    float k) {
    if (k < 1e-5f)
        return 1.0f;
    const float p1 = FastSqrt(e * e * U * U + f * f * W * W) / k;
    const float p2 = FastSqrt(g * g * U * U + h * h * W * W) / k;
    return (1.0f - std::pow(1.0f - a, p1)) * (1.0f - std::pow(1.0f - b, p2));
}

OrnShaderHelperIsotropic::OrnShaderHelperIsotropic(float cv, float U, float kIn)
    : k(kIn), p(kIn < 1e-5f ? 0.0f : U / kIn) {
    // A smooth lobe (p = 0) raises to the power 0: both are 1 - 1, without the two pow calls
    // per shaded hit.
    if (p == 0.0f) {
        s1 = 0.0f;
        s16 = 0.0f;
        return;
    }
    const float c = std::max(cv, 0.0f);
    s1 = 1.0f - std::pow(1.0f - c, p);
    s16 = 1.0f - std::pow(1.0f - c, 1.6f * p);
}

float OrnShaderHelperIsotropic::effective_slope(float a) const {
    if (k < 1e-5f)
        return 0.0f;
    return k * std::pow((1.0f - std::pow(1.0f - a, 1.6f * p)) * s16, 0.1f * p);
}

float OrnShaderHelperIsotropic::Smith_S(float a) const {
    if (k < 1e-5f)
        return 1.0f;
    return (1.0f - std::pow(1.0f - a, p)) * s1;
}

OrnBRDFEvaluator::OrnBRDFEvaluator(const Vector& N, const Vector& V, float cv,
                                   const OrnBRDFParameters& parameters)
    : N_(N), V_(V), cv_(cv), parameters_(parameters),
      thetaR_(parameters.roughness == 0.0f ? 0.0f : std::acos(cv)),
      F_(std::clamp(Fresnel(cv, parameters.outsideIndex, parameters.specularIndex), 0.0f, 1.0f)) {
    // Each lobe is its weight times a finite factor: a black colour (or, for the specular lobe,
    // no Fresnel and no Phong part, or a smooth lobe without Phong part) makes it the same zero
    // for every L, worked out here once rather than per light sample: the rough lobe's powers
    // and exponentials were a fifth of the area-lit CornellBench with the host's default
    // material. A weight or roughness that would make a NaN of the zero keeps the full path.
    const Colour& rho = parameters.diffuseColour;
    const float sigma = parameters.roughness;
    const float w = parameters.diffuseWeight * InvPi;
    isDiffuseZero_ = rho.r == 0.0f && rho.g == 0.0f && rho.b == 0.0f &&
                     std::isfinite(sigma * sigma);
    zeroDiffuse_ = Colour(0.0f * w, 0.0f * w, 0.0f * w, rho.a);
    if (sigma == 0.0f) {
        float E = 0.0f;
        const float D = DiffuseFactorD(1.0f, 0.0f, E);
        smoothDiffuse_ = DiffuseColour(rho, D, E, w);
    }

    const float P = parameters.phongWeight;
    const Colour& c = parameters.specularColour;
    const bool isFinite = P * 0.0f == 0.0f && F_ * 0.0f == 0.0f;
    const bool isSmooth = parameters.specularRoughness < 1e-5f && !(P > 0.0f);
    const bool isUnreflected = F_ == 0.0f && P == 0.0f;
    const bool isBlack = c.r == 0.0f && c.g == 0.0f && c.b == 0.0f;
    isSpecularZero_ = isFinite && (isSmooth || isUnreflected || isBlack);
    zeroSpecular_ = Colour(0.0f * c.r, 0.0f * c.g, 0.0f * c.b, c.a);

    // Only what the lobes left will read: a smooth diffuse lobe reads no azimuth, and a specular
    // lobe that weighs nothing no masking. The host's default material took two powers and a
    // square root per hit here for nothing (CornellBench).
    if (sigma != 0.0f)
        Vt_ = Tangential(V, N, Dot(V, N));
    if (!isSpecularZero_)
        isotropic_ = OrnShaderHelperIsotropic(cv, parameters.anisotropyU,
                                              parameters.specularRoughness);
}

float OrnBRDFEvaluator::DiffuseFactorD(float cl, float cosPhi, float& interreflectionE) const {
    const float sigma = parameters_.roughness;
    if (sigma == 0.0f) {
        interreflectionE = 0.0f;
        return 1.0f;
    }
    const float sigma2 = sigma * sigma;
    const float A = sigma2 / (sigma2 + 0.33f);
    const float B = sigma2 / (sigma2 + 0.09f);
    const float C = sigma2 / (sigma2 + 0.13f);
    const float thetaI = std::acos(cl);
    const float alpha = std::max(thetaI, thetaR_);
    const float beta = std::min(thetaI, thetaR_);
    const float twoBetaOverPi = 2.0f * beta / Pi;
    const float s = cosPhi >= 0.0f ? 1.0f : -1.0f;
    const float c3 = 4.0f * alpha * beta / (Pi * Pi);
    interreflectionE = 0.17f * C * (1.0f - cosPhi * twoBetaOverPi * twoBetaOverPi);
    return 1.0f - 0.5f * A +
           cosPhi * 0.45f * B * (std::sin(alpha) + s * twoBetaOverPi * twoBetaOverPi * twoBetaOverPi) *
               std::tan(beta) +
           (1.0f - std::fabs(cosPhi)) * 0.125f * B * c3 * c3 * std::tan((alpha + beta) / 2.0f);
}

float OrnBRDFEvaluator::IsotropicDistribution(float cl, float tan2ThetaH, float& masking) const {
    masking = isotropic_.Smith_S(cl);
    const float E = isotropic_.effective_slope(cl);
    if (E == 0.0f)
        return 0.0f;
    const float s = E / std::max(parameters_.anisotropyU, 1e-4f);
    const float sum = cv_ + cl;
    return std::exp(-tan2ThetaH / std::max(4.0f * s * s, 1e-4f)) /
           std::max(16.0f * s * s * sum * sum, 1e-4f);
}

float OrnBRDFEvaluator::AnisotropicDistribution(const Vector& L, const Vector& H, float cl,
                                                float tan2ThetaH, float& masking) const {
    const Vector R(0.09950372f, 0, 0.9950372f);
    const Vector r = R - N_ * Dot(N_, R);
    // A normal along the reference leaves no tangent to start from; any perpendicular will do,
    // as the rotation then sets the frame.
    const Vector T0 = LengthSquared(r) > 1e-12f ? Normalize(r) : Perpendicular(N_);
    const Vector T = T0 * Rotation(N_, parameters_.anisotropyRotationRadians);
    const Vector B = Normalize(Cross(N_, T));
    struct Pair {
        float b, t;
    };
    const auto onAxes = [&](const Vector& d) {
        const Vector tangential = d - N_ * Dot(N_, d);
        if (!(LengthSquared(tangential) > 1e-6f))
            return Pair{1.0f, 0.0f};
        const Vector unit = Normalize(tangential);
        return Pair{Dot(unit, B), Dot(unit, T)};
    };
    const Pair h = onAxes(H), l = onAxes(L), v = onAxes(V_);
    const float U = parameters_.anisotropyU, W = parameters_.anisotropyV;
    const float k = parameters_.specularRoughness;
    masking = Smith_S_aniso(cl, cv_, U, W, l.b, l.t, v.b, v.t, k);
    const float E = effective_slope_aniso(cl, cv_, U, W, l.b, l.t, v.b, v.t, k);
    // A smooth lobe has no spread: as in the isotropic lobe it reflects nothing, rather than a
    // spike of 1e4 where H meets N.
    if (E == 0.0f)
        return 0.0f;
    const float su = E / std::max(U, 1e-4f);
    const float sv = E / std::max(W, 1e-4f);
    const float sum = cv_ + cl;
    return std::exp(-0.25f * tan2ThetaH *
                    (h.b * h.b / std::max(su * su, 1e-4f) + h.t * h.t / std::max(sv * sv, 1e-4f))) /
           std::max(sum * sum * 16.0f * su * sv, 1e-4f);
}

OrnBRDFResult OrnBRDFEvaluator::Evaluate(const Vector& L, std::uint32_t lobes) const {
    OrnBRDFResult result;
    const float clRaw = Dot(N_, L);
    if (!(clRaw > 0.0f))
        return result; // also L = 0
    const float cl = std::min(clRaw, 1.0f);
    result.cl = cl;

    // Summed in locals and stored once: stored into the result and read back, the total
    // stalled every light sample on the store (CornellBench).
    Colour total = result.total;
    Colour diffuse = result.diffuse;
    Colour specular = result.specular;
    if ((lobes & Diffuse) && isDiffuseZero_) {
        diffuse = zeroDiffuse_;
        total = diffuse;
    } else if ((lobes & Diffuse) && parameters_.roughness == 0.0f) {
        diffuse = smoothDiffuse_;
        total = diffuse;
    } else if (lobes & Diffuse) {
        float E = 0.0f;
        const float cosPhi = Dot(Vt_, Tangential(L, N_, clRaw));
        const float D = DiffuseFactorD(cl, cosPhi, E);
        diffuse = DiffuseColour(parameters_.diffuseColour, D, E,
                                parameters_.diffuseWeight * InvPi);
        total = diffuse;
    }
    if ((lobes & Specular) && isSpecularZero_) {
        specular = zeroSpecular_;
        total += specular;
    } else if (lobes & Specular) {
        const Vector H = Normalize(V_ + L);
        const float nh = std::clamp(Dot(N_, H), -1.0f, 1.0f);
        const float tan2ThetaH = TanSquaredOfAcos(nh);
        float G = 0.0f;
        const float D = parameters_.anisotropic
                            ? AnisotropicDistribution(L, H, cl, tan2ThetaH, G)
                            : IsotropicDistribution(cl, tan2ThetaH, G);
        const float P = parameters_.phongWeight;
        const float g = P > 0.0f && nh > 0.0f ? std::pow(nh, parameters_.phongExponent) : 0.0f;
        // At a grazing view (cv = 0) the masking is 0 too; the microfacet term is then nothing,
        // not 0/0.
        const float microfacet = D * G * F_;
        const float facet = microfacet == 0.0f ? 0.0f : (1.0f - P) * microfacet / (Pi * cv_);
        const float spec = (facet + P * g) / cl;
        const Colour& c = parameters_.specularColour;
        specular = Colour(spec * c.r, spec * c.g, spec * c.b, c.a);
        total += specular;
    }
    if ((lobes & Lacquer) && parameters_.lacquerThickness != 0.0f) {
        const float e = parameters_.lacquerThickness / std::max(std::fabs(cv_) + cl, 1e-6f);
        // A map that dips below 0 (noise does) would give pow a negative base and NaN; below 0
        // the lacquer lets nothing through.
        const Colour& c = parameters_.lacquerColour;
        const Colour lac(std::pow(std::max(c.r, 0.0f), e), std::pow(std::max(c.g, 0.0f), e),
                         std::pow(std::max(c.b, 0.0f), e), 1.0f);
        total *= lac;
        diffuse *= lac;
        specular *= lac;
        result.lacquer = lac;
    }
    result.total = total;
    result.diffuse = diffuse;
    result.specular = specular;
    return result;
}

float OrnBRDFEvaluator::Evaluate(float u, float v) const {
    const Colour total = Evaluate(DirectionOf(u, v), AllLobes).total;
    return (total.r + total.g + total.b) / 3.0f;
}

std::shared_ptr<BRDFSampler> OrnBRDFSampler::Create(const OrnBRDFEvaluator& evaluator) {
    if (!Globals::importanceSampleBRDF)
        return nullptr;
    try {
        Stratified2DSampler table(TableRate, 0, 1, 0, 1, [&evaluator](float u, float v) {
            return evaluator.Evaluate(u, v);
        });
        return std::shared_ptr<BRDFSampler>(
            new OrnBRDFSampler(evaluator.GetNormal(), std::move(table)));
    } catch (const std::invalid_argument&) {
        // The table's way of saying that every cell weighs 0: a black BRDF has nothing to draw.
        return nullptr;
    }
}

OrnBRDFSampler::OrnBRDFSampler(const Vector& normal, Stratified2DSampler table)
    : normal_(normal), table_(std::move(table)) {}

float OrnBRDFSampler::Sample(Vector& direction) const {
    for (int rejections = 0; rejections < MostRejections; ++rejections) {
        float q = 0.0f;
        const Point2 uv = table_.GenerateSample(q);
        const Vector L = DirectionOf(uv.x, uv.y);
        if (Dot(normal_, L) < 0.0f)
            continue;
        direction = L;
        return q / FourPi;
    }
    return 0.0f;
}

float OrnBRDFSampler::Density(const Vector& direction) const {
    const Vector L = Normalize(direction);
    if (Dot(normal_, L) < 0.0f)
        return 0.0f;
    float phi = std::atan2(L.y, L.x);
    if (phi < 0.0f)
        phi += TwoPi;
    const float u = std::min(phi / TwoPi, 1.0f);
    const float v = std::clamp((1.0f - L.z) / 2.0f, 0.0f, 1.0f);
    return table_.GetDensity(Point2(u, v)) / FourPi;
}

} // namespace Vorel
