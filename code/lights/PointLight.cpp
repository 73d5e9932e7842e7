/*
 * Lights shading points from the light-space origin and sends photons out from there. For direct
 * light, GenerateSample traces one shadow ray and hands over a PointSample or, for a light with a
 * size, fills an area light container; the PointSample later calls EvaluateChannels, which
 * combines colour, emission factor and shadowing. For photons, GetRandomPhotonRay fixes a factor
 * for the direction in a PhotonSample, while the part all photons share stays in photonColour.
 * That is a cached value, to be recomputed whenever the colour, decayStart or the path count
 * changes.
 */
#include "lights/PointLight.h"

#include "core/Pi.h"
#include "interface/Lights.h"
#include "lights/AreaLightSampleContainer.h"
#include "core/FiniteOrDefault.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomSamplers.h"
#include "core/ThreadRandomGen.h"
#include "lights/DirectChannels.h"
#include "scene/Context.h"
#include "scene/ProbeRays.h"
#include "scene/RenderSettings.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace Vorel {

namespace {

// When this is false a profile still counts: the direction is drawn without it and f(d) enters the
// photon's factor instead.
bool ProfileShapesPhotonDirections(const PointLight& light) {
    return light.iesFunction && light.iesFunction->GetDistribution().IsValid() &&
           !Globals::GetRenderSettings().IsInteractiveGIEnabled();
}

bool SameColour(const Colour& a, const Colour& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

} // namespace

PointLight::PointLight(const Interface::PointLight& item, SceneNodeMap&)
    : AreaLight(item.effects.affectsDiffuse, item.effects.affectsSpecular, item.area,
                item.shadowing) {
    AttenuatedLight::SetFrom(item.attenuation);
    // A colour that is not finite gives way to the interface's default, so it cannot spread NaN
    // into the photons and direct channels.
    colour = FiniteOrDefault(item.attenuation.colour, Interface::ColourAttenuation().colour,
                             "Point light", item.id, "colour");
    KeepShadowingFinite("Point light", item.id);
    oneSided = item.lowerHalfOnly;
    if (item.iesData) {
        // The text is kept beside the function built from it so that ReplaceNodeWith can tell
        // whether the profile has changed.
        iesData = item.iesData;
        iesFunction = IESProfile(*item.iesData, item.id).CreateSphericalFunction();
    }
}

SceneChangeInvalidation PointLight::HandleMapChange(unsigned) {
    return GIUpdate;
}

Colour PointLight::CalculateColourForPhotons() const {
    if (photonSampleCount == 0)
        return Colour(0, 0, 0, 1);
    // A decayStart of 2 and 1000 paths give b = 4 / 1000 = 0.004, so a red of 5 becomes 0.02 per
    // photon.
    const float b = decayStart * decayStart / static_cast<float>(photonSampleCount);
    return Colour(colour.r * b, colour.g * b, colour.b * b, colour.a);
}

void PointLight::UpdateColourForPhotons() {
    photonColour = CalculateColourForPhotons();
}

// The count is a divisor in photonColour, so a new count without the update would leave the
// photons' total energy wrong.
void PointLight::SetNumPhotonSamples(std::uint64_t count) {
    photonSampleCount = count;
    UpdateColourForPhotons();
}

std::optional<PhotonRay> PointLight::GetRandomPhotonRay(SampleAllocator& allocator) const {
    RandomNumberGenerator& random = GetThreadRandomGen();
    Vector d;
    float factor;
    if (ProfileShapesPhotonDirections(*this)) {
        float density = 0;
        d = Normalize(iesFunction->GetDistribution().GetDirection(density));
        factor = iesFunction->f(d) / (Pi * density);
        // The profile may draw directions above the light; the clamped cosine gives them a factor
        // of 0, and the test below drops them.
        if (oneSided)
            factor *= std::max(-d.z, 0.0f);
    } else if (oneSided) {
        // Density cos / pi against the one-sided factor cos: the two cancel.
        d = Normalize(CosineHemisphericalRandomSampler(random).getDirection(Vector(0, 0, -1)));
        factor = iesFunction ? iesFunction->f(d) : 1.0f;
    } else {
        // Density 1 / (4 pi).
        d = SphericalRandomSampler(random).getDirection();
        // With the density p = 1 / (4 pi), the factor 1 / (pi p) is 4.
        factor = 4.0f * (iesFunction ? iesFunction->f(d) : 1.0f);
    }
    // A direction the light sends nothing along (above a one-sided light, a dark part of the
    // profile) is not traced; its path still counts among the light's paths.
    if (!(factor > 0.0f) || !std::isfinite(factor))
        return std::nullopt;
    const Vorel::Point origin = HasSize() ? GetRandomPhotonOrigin(random) : Vorel::Point(0, 0, 0);
    PhotonRay ray(origin, d, nullptr);
    ray.source = new (allocator) PhotonSample(*this, d, factor);
    return ray;
}

bool PointLight::GenerateSample(ILightSampleReceiver& receiver) const {
    const Vorel::Point& p = receiver.GetPoint();
    // p is in light space; a point above a one-sided light is refused before any sample or ray is
    // made for it.
    if (oneSided && p.z > 0.0f)
        return false;
    Context& context = receiver.GetContext();
    if (HasSize()) {
        const std::uint32_t n = GetNumberOfSamples(context);
        auto* container =
            AreaLightSampleContainer::Create(context, static_cast<std::uint16_t>(n), *this);
        receiver.ReceiveSample(container, nullptr, *this);
        return container->GenerateNewSamples(context, static_cast<std::uint16_t>(n),
                                             receiver.GetParentSample());
    }
    const Vorel::Point origin(0, 0, 0);
    if (receiver.IsShadowed(origin - p))
        return false;
    auto* sample = new (context) PointSample();
    ShadowRay ray = GenerateShadowRay(p, origin, receiver.GetGeometricNormal(),
                                      receiver.GetParentSample());
    // The rays from the neighbouring points X and Y end at the same origin, so the beam they
    // describe narrows to a point at the light.
    ray.differentials =
        DifferentialRays(BasicRay(receiver.GetPointX(), origin - receiver.GetPointX()),
                         BasicRay(receiver.GetPointY(), origin - receiver.GetPointY()));
    return receiver.ReceiveSample(sample, &ray, *this);
}

SceneChangeInvalidation PointLight::ReplaceNodeWith(SceneNode* newNode) {
    auto* other = dynamic_cast<PointLight*>(newNode);
    // Only a light of exactly this class is taken over value by value; a derived class fails the
    // typeid test as well.
    if (!other || other == this || typeid(*other) != typeid(*this))
        return LightNode::ReplaceNodeWith(newNode);
    SceneChangeInvalidation result;
    bool refreshPhotons = false;
    if (other->iesData) {
        // The same text is not parsed again.
        if (!iesData || *iesData != *other->iesData) {
            iesData = other->iesData;
            iesFunction = IESProfile(*iesData, GetID()).CreateSphericalFunction();
            result += GIUpdate;
            result += GIRegeneration;
        }
    } else if (iesData || iesFunction) {
        iesData.reset();
        iesFunction.reset();
        result += GIUpdate;
        result += GIRegeneration;
    }
    // The comparisons with other come before the replacements below, which take over its values;
    // made afterwards, they would find no difference and the photons would stay stale.
    if (!SameColour(colour, other->colour) || decayStart != other->decayStart)
        refreshPhotons = true;
    // Where photons leave from and where they go: the old photons no longer fit.
    if (oneSided != other->oneSided || width != other->width || height != other->height ||
        depth != other->depth)
        result += GIRegeneration;
    result += AreaLight::ReplaceNodeWith(newNode);
    result += AttenuatedLight::ReplaceWith(*other);
    result += ColouredLight::ReplaceWith(*other);
    result += CompareAndSwap(oneSided, other->oneSided, FullRetrace);
    // This has to follow the replacements, because it reads the colour and decayStart they have
    // just set.
    if (refreshPhotons)
        UpdateColourForPhotons();
    return result;
}

Point PointLight::GetWorldOrigin() const {
    return TransformDetail::ApplyToPoint(Vorel::Point(0, 0, 0), GetWorldTransform().GetMatrix());
}

LightChannels PointLight::EvaluateChannels(const Vector& v, const SampleContext* ctx,
                                           const Light::SampleBase& sample, float weight) const {
    const bool isBlocked = sample.IsBlocked();
    return EvaluateChannels(v, ctx, isBlocked, isBlocked ? nullptr : sample.GetShadowSample(),
                            weight);
}

LightChannels PointLight::EvaluateChannels(const Vector& v, const SampleContext* ctx,
                                           bool isBlocked, const WorldSpaceSample* shadow,
                                           float weight) const {
    const Colour c = GetDirectionalColour(v);
    const float factor = EmissionFactor(v, Length(v));
    const Colour s = ComputeShadowing(ctx, isBlocked, shadow);
    return MakeDirectChannels(c, factor, s, weight);
}

// distance must be the length of v. As v points away from the light, -v.z / distance is the cosine
// with -Z: v = (3, 0, -4) has length 5 and cosine 0.8. A positive v.z would make a one-sided
// factor negative; GenerateSample refuses such points beforehand.
float PointLight::EmissionFactor(const Vector& v, float distance) const {
    float factor = ComputeAttenuation(distance);
    if (iesFunction)
        factor *= iesFunction->f(v);
    // At the emitting point itself the attenuation is 0; the cosine is left out there, since
    // 0/0 would turn every channel into NaN.
    if (oneSided && factor != 0.0f)
        factor *= -v.z / distance;
    return factor;
}

void PointLight::EmissionFactors(const float* vx, const float* vy, const float* vz,
                                 const float* distance, float* factor,
                                 std::uint32_t count) const {
    // factor first receives the attenuations and is then scaled in place, so this call must stay
    // ahead of both loops.
    ComputeAttenuations(distance, factor, count);
    if (iesFunction)
        for (std::uint32_t k = 0; k < count; ++k)
            factor[k] *= iesFunction->f(Vector(vx[k], vy[k], vz[k]));
    if (oneSided)
        for (std::uint32_t k = 0; k < count; ++k)
            if (factor[k] != 0.0f)
                factor[k] *= -vz[k] / distance[k];
}

Vector PointLight::PointSample::GetWorldDirection(const SampleContext* ctx) const {
    const Vorel::Point* lit = LitWorldPoint(ctx);
    if (!lit || !GetLight())
        return Vector(0, 0, 0);
    return Normalize(Owner().GetWorldOrigin() - *lit);
}

// The result is not normalised: its length is the distance the attenuation is worked out from.
Vector PointLight::PointSample::GetLightSpaceDirection(const SampleContext* ctx) const {
    const Vorel::Point* lit = LitWorldPoint(ctx);
    if (!lit || !GetLight())
        return Vector(0, 0, 0);
    const Vorel::Point p =
        TransformDetail::ApplyToPoint(*lit, Owner().GetWorldTransform().GetInverseMatrix());
    return Vorel::Point(0, 0, 0) - p;
}

LightChannels PointLight::PointSample::EvaluateLightChannels(const SampleContext* ctx) const {
    if (!LitWorldPoint(ctx) || !GetLight())
        return NoDirectChannels();
    // EvaluateChannels wants the vector from the light to the lit point, hence the minus. A lit
    // point at (0, 0, -2) in light space gives (0, 0, 2) here and (0, 0, -2) after it.
    return Owner().EvaluateChannels(-GetLightSpaceDirection(ctx), ctx, *this, 1.0f);
}

void PointLight::PointSample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("PointLight::PointSample");
}

// photonColour is read at evaluation, so a changed colour or path count also reaches photons
// recorded earlier; only the factor is fixed.
Colour PointLight::PhotonSample::EvaluateColour(const SampleContext*) const {
    const Colour& c = static_cast<const PointLight&>(GetLight()).photonColour;
    return Colour(c.r * factor, c.g * factor, c.b * factor, c.a);
}

void PointLight::PhotonSample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("PointLight::PhotonSample");
}

} // namespace Vorel
