/*
 * Lights the scene from the origin of the light's own space along -Z, both directly and with
 * photons. For direct light, GenerateSample sends a shadow ray with a Sample, which later takes
 * the lit world point into light space, where EvaluateChannels applies colour, beam and decay. For
 * photons, GetRandomPhotonRay fixes a geometric factor per ray, while the shared photonColour
 * carries colour and photon count; they are multiplied only on evaluation, so stored photons
 * follow a new photonColour.
 */
#include "lights/SpotLight.h"

#include "core/FiniteOrDefault.h"
#include "core/Pi.h"
#include "interface/Lights.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomSamplers.h"
#include "core/ThreadRandomGen.h"
#include "lights/DirectChannels.h"
#include "scene/ProbeRays.h"
#include "scene/SampleTreeOutputter.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace Vorel {

namespace {

float ClampedDegrees(float degrees) {
    // The negated test also sends NaN to 0, since a comparison with NaN is false.
    if (!(degrees > 0.0f))
        return 0.0f;
    return std::min(degrees, 180.0f);
}

} // namespace

SpotLight::SpotLight(const Interface::SpotLight& item, SceneNodeMap&) {
    flags = static_cast<std::uint8_t>((item.effects.affectsDiffuse ? Diffuse : 0) |
                                      (item.effects.affectsSpecular ? Specular : 0));
    ShadowableLight::SetFrom(item.shadowing);
    AttenuatedLight::SetFrom(item.attenuation);
    colour = FiniteOrDefault(item.attenuation.colour, Interface::ColourAttenuation().colour,
                             "Spot light", item.id, "colour");
    KeepShadowingFinite("Spot light", item.id);
    SetShapeFrom(item.cone);
    // At 180 degrees the single-precision tangent of the half angle is -2.29e7.
    falloff = std::fabs(std::tan(ClampedDegrees(item.cone.falloff) * Pi / 360.0f));
    hotspotHalfAngle = Pi * ClampedDegrees(item.cone.hotspot) / 360.0f;
    // The hotspot is a ratio of tangents, so falloff has to be set first. A 90 degree falloff
    // gives tan 45 = 1 and a 60 degree hotspot tan 30 = 0.577, hence a ratio of 0.577.
    SetHotspot(std::fabs(std::tan(hotspotHalfAngle)) / falloff);
}

SceneChangeInvalidation SpotLight::HandleMapChange(unsigned) {
    return GIUpdate;
}

// Has to run again when colour, decayStart or the photon count changes, as photonColour is derived
// from all three. A decayStart of 40 with 1000 photons scales the colour by 1600 / 1000 = 1.6; a
// count of 0 gives black instead of a division by zero.
void SpotLight::UpdateColourForPhotons() {
    if (photonSampleCount == 0) {
        photonColour = Colour(0, 0, 0, 1);
        return;
    }
    const auto b = static_cast<float>(static_cast<double>(decayStart) * decayStart /
                                      static_cast<double>(photonSampleCount));
    photonColour = Colour(colour.r * b, colour.g * b, colour.b * b, colour.a);
}

void SpotLight::SetNumPhotonSamples(std::uint64_t count) {
    photonSampleCount = count;
    UpdateColourForPhotons();
}

std::optional<PhotonRay> SpotLight::GetRandomPhotonRay(SampleAllocator& allocator) const {
    RandomNumberGenerator& random = GetThreadRandomGen();
    const double cosHotspot = std::cos(static_cast<double>(hotspotHalfAngle));
    const Vector d =
        Normalize(ConicalRandomSampler(random, static_cast<float>(cosHotspot)).getDirection());
    const float cosine = -d.z;
    const Vector beam = NormalisedLightSpace(AsPoint(d));
    const float k = unboundedBeam ? 1.0f : ComputeCollimation(beam.x, beam.y);
    // Density 1 / (2 pi (1 - cos hotspot)) in the cone; the decay along the axis gives the
    // direct intensity its 1 / cos^2.
    const auto factor = static_cast<float>(2.0 * (1.0 - cosHotspot) * k / (cosine * cosine));
    // Drops rays that carry nothing or cannot be scaled: a zero hotspot makes 1 - cos zero, and a
    // direction at right angles to the axis divides by zero. For a 60 degree hotspot and k = 1,
    // the factor on the axis is 2 x (1 - 0.866) = 0.268.
    if (!(factor > 0.0f) || !std::isfinite(factor))
        return std::nullopt;
    PhotonRay ray(Point(0, 0, -0.00003f), d, nullptr);
    ray.source = new (allocator) PhotonSample(*this, d, factor);
    return ray;
}

bool SpotLight::GenerateSample(ILightSampleReceiver& receiver) const {
    const Point& p = receiver.GetPoint();
    const Point origin(0, 0, 0);
    if (receiver.IsShadowed(origin - p))
        return false;
    Context& context = receiver.GetContext();
    auto* sample = new (context) Sample();
    // No beam test here: a point outside the beam gets a sample whose channels come out black.
    ShadowRay ray = GenerateShadowRay(p, origin, receiver.GetGeometricNormal(),
                                      receiver.GetParentSample());
    ray.differentials = DifferentialRays(BasicRay(receiver.GetPointX(), origin - receiver.GetPointX()),
                                         BasicRay(receiver.GetPointY(), origin - receiver.GetPointY()));
    return receiver.ReceiveSample(sample, &ray, *this);
}

SceneChangeInvalidation SpotLight::ReplaceNodeWith(SceneNode* newNode) {
    auto* other = dynamic_cast<SpotLight*>(newNode);
    if (!other || other == this || typeid(*other) != typeid(*this))
        return LightNode::ReplaceNodeWith(newNode);
    // Both comparisons have to come before the merges below, which can change the fields they
    // read.
    const bool refreshPhotons = colour.r != other->colour.r || colour.g != other->colour.g ||
                                colour.b != other->colour.b || colour.a != other->colour.a ||
                                decayStart != other->decayStart ||
                                hotspotHalfAngle != other->hotspotHalfAngle;
    // Each photon carries the beam factor where it left, so recolouring stored photons cannot
    // follow a new beam: they must be emitted again.
    const bool beamChanged = GetHotspot() != other->GetHotspot() || falloff != other->falloff ||
                             unboundedBeam != other->unboundedBeam || shape != other->shape ||
                             aspect != other->aspect ||
                             exponentialFalloff != other->exponentialFalloff;
    SceneChangeInvalidation result = LightNode::ReplaceNodeWith(newNode);
    result += ShadowableLight::ReplaceWith(*other);
    result += AttenuatedLight::ReplaceWith(*other);
    result += LightTrait::DirectionalLight::ReplaceWith(*other);
    result += ColouredLight::ReplaceWith(*other);
    result += CompareAndSwap(hotspotHalfAngle, other->hotspotHalfAngle, GIRegeneration);
    if (beamChanged)
        result += GIRegeneration;
    // Comes after the merges because it reads this node's colour and decayStart.
    if (refreshPhotons)
        UpdateColourForPhotons();
    return result;
}

Vector SpotLight::NormalisedLightSpace(const Point& p) const {
    float x = p.x;
    float y = p.y;
    // Sharing the aspect between the axes keeps the section's area: an aspect of 4 halves x and
    // doubles y, so the beam reaches twice as far in x and half as far in y.
    if (shape == Rectangle) {
        const float root = std::sqrt(aspect);
        x /= root;
        y *= root;
    }
    // The floor avoids a division by zero in the plane of the light. As the size of z is used, a
    // point behind the light gets the same x and y as its mirror image in front; the sign of the
    // returned -p.z tells them apart.
    const float o = std::max(1e-6f, std::fabs(p.z));
    return Vector(x / o / falloff, y / o / falloff, -p.z);
}

LightChannels SpotLight::EvaluateChannels(const Point& p, const SampleContext* ctx,
                                          const Light::SampleBase& sample) const {
    const Colour c = GetDirectionalColour(AsVector(p));
    const Vector beam = NormalisedLightSpace(p);
    const float k = ComputeCollimation(beam.x, beam.y);
    const float t = beam.z;
    // Decay follows the distance along the axis, not the straight one: (5, 0, -10) is attenuated
    // at 10, not 11.18. Points behind a bounded beam need the test on t, because their mirrored
    // coordinates can give a k above 0.
    const float a = !unboundedBeam && (t < 0.0f || k == 0.0f) ? 0.0f : ComputeAttenuation(t);
    return MakeDirectChannels(c, a, BeamShadowing(*this, k, ctx, sample), 1.0f);
}

Point SpotLight::GetWorldOrigin() const {
    return TransformDetail::ApplyToPoint(Point(0, 0, 0), GetWorldTransform().GetMatrix());
}

Vector SpotLight::Sample::GetWorldDirection(const SampleContext* ctx) const {
    const Point* lit = LitWorldPoint(ctx);
    if (!lit || !GetLight())
        return Vector(0, 0, 0);
    return Normalize(Spot().GetWorldOrigin() - *lit);
}

Point SpotLight::Sample::GetLightSpacePosition(const SampleContext* ctx) const {
    const Point* lit = LitWorldPoint(ctx);
    if (!lit || !GetLight())
        return Point(0, 0, 0);
    return TransformDetail::ApplyToPoint(*lit, Spot().GetWorldTransform().GetInverseMatrix());
}

LightChannels SpotLight::Sample::EvaluateLightChannels(const SampleContext* ctx) const {
    // Tested here too, because GetLightSpacePosition answers a missing point with the origin,
    // which would pass for a real position.
    if (!LitWorldPoint(ctx) || !GetLight())
        return NoDirectChannels();
    return Spot().EvaluateChannels(GetLightSpacePosition(ctx), ctx, *this);
}

void SpotLight::Sample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("SpotLight::Sample");
}

Colour SpotLight::PhotonSample::EvaluateColour(const SampleContext*) const {
    const Colour& c = static_cast<const SpotLight&>(GetLight()).photonColour;
    return Colour(c.r * factor, c.g * factor, c.b * factor, c.a);
}

void SpotLight::PhotonSample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("SpotLight::PhotonSample");
}

} // namespace Vorel
