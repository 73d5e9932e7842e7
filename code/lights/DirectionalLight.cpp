/*
 * Makes one shadow-ray sample per lit point for a parallel light and later turns that sample into
 * colour channels. GenerateSample works in light space, where the light lies towards +Z, and hands
 * the receiver a Sample holding the lit point together with its ray. When the sample is evaluated,
 * it passes that stored point back to the light's EvaluateChannels, which combines colour, beam
 * shape, shadowing and distance attenuation.
 */
#include "lights/DirectionalLight.h"

#include "core/FiniteOrDefault.h"
#include "interface/Lights.h"
#include "lights/DirectChannels.h"
#include "scene/ProbeRays.h"
#include "scene/SampleTreeOutputter.h"

#include <cmath>
#include <limits>
#include <typeinfo>

namespace Vorel {

DirectionalLight::DirectionalLight(const Interface::DirectionalLight& item, SceneNodeMap&) {
    flags = static_cast<std::uint8_t>((item.effects.affectsDiffuse ? Diffuse : 0) |
                                      (item.effects.affectsSpecular ? Specular : 0));
    ShadowableLight::SetFrom(item.shadowing);
    AttenuatedLight::SetFrom(item.attenuation);
    colour = FiniteOrDefault(item.attenuation.colour, Interface::ColourAttenuation().colour,
                             "Directional light", item.id, "colour");
    KeepShadowingFinite("Directional light", item.id);
    SetShapeFrom(item.cone);
    falloff = item.cone.falloff;
    // The hotspot is kept as a fraction of the falloff, matching NormalisedLightSpace: a falloff
    // of 10 and a hotspot of 4 give 0.4, with the beam's edge at 1.
    SetHotspot(item.cone.hotspot / item.cone.falloff);
}

SceneChangeInvalidation DirectionalLight::HandleMapChange(unsigned) {
    return GIUpdate;
}

bool DirectionalLight::GenerateSample(ILightSampleReceiver& receiver) const {
    const Vector towardsLight(0, 0, 1);
    // Asked before anything is allocated, so a shadowed point costs neither a sample nor a ray.
    if (receiver.IsShadowed(towardsLight))
        return false;
    const Point& p = receiver.GetPoint();
    Context& context = receiver.GetContext();
    auto* sample = new (context) Sample(p);
    // A sun's rays reach past everything; otherwise they end just short of the light's origin
    // point, not its plane.
    const float length = infinite ? std::numeric_limits<float>::max() : Length(AsVector(p));
    ShadowRay ray = GenerateShadowRay(p, towardsLight, receiver.GetGeometricNormal(),
                                      receiver.GetParentSample(), length);
    // The neighbouring points' rays share one direction, so their spacing stays constant along the
    // ray.
    ray.differentials = DifferentialRays(BasicRay(receiver.GetPointX(), towardsLight),
                                         BasicRay(receiver.GetPointY(), towardsLight));
    return receiver.ReceiveSample(sample, &ray, *this);
}

SceneChangeInvalidation DirectionalLight::ReplaceNodeWith(SceneNode* newNode) {
    auto* other = dynamic_cast<DirectionalLight*>(newNode);
    // The cast also accepts derived classes; the typeid test limits the member-wise takeover below
    // to exactly the same type.
    if (!other || other == this || typeid(*other) != typeid(*this))
        return LightNode::ReplaceNodeWith(newNode);
    SceneChangeInvalidation result = LightNode::ReplaceNodeWith(newNode);
    result += ShadowableLight::ReplaceWith(*other);
    result += AttenuatedLight::ReplaceWith(*other);
    result += LightTrait::DirectionalLight::ReplaceWith(*other);
    result += ColouredLight::ReplaceWith(*other);
    return result;
}

// With a falloff of 2 and an aspect of 2, the point (1, 0.5, -3) becomes (0.5, 0.5, 3) for a
// rectangle and (0.5, 0.25, 3) for a circle.
Vector DirectionalLight::NormalisedLightSpace(const Point& p) const {
    const float y = p.y / falloff;
    return Vector(p.x / falloff, shape == Rectangle ? y * aspect : y, -p.z);
}

LightChannels DirectionalLight::EvaluateChannels(const Point& p, const SampleContext* ctx,
                                                 const Light::SampleBase& sample) const {
    const Colour c = GetDirectionalColour(AsVector(p));
    const Vector beam = NormalisedLightSpace(p);
    const float k = ComputeCollimation(beam.x, beam.y);
    float a = 1.0f;
    if (!infinite) {
        const float t = beam.z;
        // A negative t is a point behind the light's plane: a bounded beam leaves it dark, an
        // unbounded one still attenuates it by t.
        a = t < 0.0f && !unboundedBeam ? 0.0f : ComputeAttenuation(t);
    }
    // The collimation goes in through the shadowing, not the factor, so it leaves the unshadowed
    // channels alone.
    return MakeDirectChannels(c, a, BeamShadowing(*this, k, ctx, sample), 1.0f);
}

void DirectionalLight::Sample::SetWorldDirection(const Vector& direction) {
    worldDirection = Normalize(direction);
}

// The position comes from the stored point; ctx is only passed on for the shadowing. A sample
// without a light gives black.
LightChannels DirectionalLight::Sample::EvaluateLightChannels(const SampleContext* ctx) const {
    const auto* light = static_cast<const DirectionalLight*>(GetLight());
    if (!light)
        return NoDirectChannels();
    return light->EvaluateChannels(point, ctx, *this);
}

void DirectionalLight::Sample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("DirectionalLight::Sample");
}

} // namespace Vorel
