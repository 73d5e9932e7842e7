/*
 * Turns a stored photon into the light it sends to a receiver. GenerateSample tests that both
 * surfaces face each other, then hands the receiver a sample holding the unshadowed geometry term,
 * along with the shadow ray. Colour and shadowing are looked up later: EvaluateLightChannels goes
 * through EvaluateColour, which scales the result of GetTrueColour by the clamp factor.
 */
#include "lights/GILight.h"

#include "core/SampleCounts.h"
#include "lights/VirtualLightsTree.h"
#include "materials/LitMaterialSample.h"
#include "materials/MaterialSample.h"
#include "scene/Photon.h"
#include "scene/ProbeRays.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"

#include <cmath>

namespace Vorel {

namespace {

// The photon lies on a surface: a shadow ray that reached it exactly would hit that surface and
// count as blocked about half the time. It stops this much short (relative and absolute), as the
// direct lights' shadow rays stop short of the light.
float ShadowRayLength(float distance) {
    return distance * (1.0f - 1e-4f) - 1e-4f;
}

} // namespace

GILight::GILight(const Photon& photonOfLight, const Colour& colourOfLight)
    : colour(colourOfLight), photon(&photonOfLight) {
    flags = Diffuse | Specular;
}

bool GILight::GenerateSample(ILightSampleReceiver& receiver) const {
    return GenerateSample(receiver, photon->position, photon->normal);
}

bool GILight::GenerateSample(ILightSampleReceiver& receiver, const Point& photonPosition,
                             const Normal& photonNormal) const {
    const Normal& N = receiver.GetNormal();
    const Point start = ShadowRayStart(receiver.GetPoint(), N);
    const Vector D = photonPosition - start;
    // A zero D fails both strict comparisons, so a photon at the start point leaves here before
    // the division by r. The receiver is still called, with nulls, and its answer is passed on.
    if (!Faces(N, D, photonNormal))
        return receiver.ReceiveSample(nullptr, nullptr, *this);
    const float s = Dot(D, D);
    const float r = std::sqrt(s);
    const Vector w = D / r;
    const MaterialSample* behind = receiver.GetParentSample().GetMaterialSample();
    ShadowRay ray(start, w, receiver.GetGeometricNormal(), ShadowRayLength(r),
                  behind ? behind->GetPrimitive() : nullptr);
    Context& context = receiver.GetContext();
    // The photon's normal points against w, so its dot product is negated to give a positive
    // cosine. With both cosines 0.5 and s = 4 the term is 0.5 * 0.5 / 4 = 0.0625.
    auto* sample = new (context) Sample(Dot(N, w) * -Dot(photonNormal, w) / s);
    return receiver.ReceiveSample(sample, &ray, *this);
}

void GILight::Sample::UpdateSampleCount(SampleCounts& counts) const {
    ++counts.giSamples;
}

void GILight::Sample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("GILight::Sample");
}

Colour GILight::Sample::GetTrueColour(const SampleContext* ctx) const {
    // Full transmission stands when the sample is neither blocked nor has a shadow sample. Alpha
    // comes from the transmission alone; the light's colour and the geometry term scale r, g and
    // b.
    Colour T(1, 1, 1, 1);
    if (IsBlocked())
        T = Colour(0, 0, 0, 1);
    else if (const WorldSpaceSample* shadow = GetShadowSample())
        T = shadow->GetColour(ctx);
    const Colour& C = node ? node->light.colour : GetGILight().colour;
    return Colour(T.r * C.r * geometryTerm, T.g * C.g * geometryTerm, T.b * C.b * geometryTerm,
                  T.a);
}

Colour GILight::Sample::EvaluateColour(const SampleContext* ctx) const {
    const Colour c = GetTrueColour(ctx);
    return Colour(c.r * clampFactor, c.g * clampFactor, c.b * clampFactor, c.a);
}

LightChannels GILight::Sample::EvaluateLightChannels(const SampleContext* ctx) const {
    const Colour none(0, 0, 0, 1);
    LightChannels channels;
    channels.lit = EvaluateColour(ctx);
    channels.unshadowed = none;
    channels.unshadowedAgain = none;
    channels.shadowAmount = none;
    return channels;
}

Vector GILight::Sample::GetWorldDirection(const SampleContext* ctx) const {
    if (!ctx || !ctx->worldPoint || !GetLight())
        return Vector(0, 0, 0);
    // Measured from the shading point itself, not from the offset start of the shadow ray.
    // Coinciding points give the zero vector.
    const Vector d = GetGILight().photon->position - *ctx->worldPoint;
    const float length = Length(d);
    return length > 0.0f ? d / length : Vector(0, 0, 0);
}

std::uint32_t GILight::Sample::GetNumPhotons() const {
    return node ? node->photonCount : 1u;
}

} // namespace Vorel
