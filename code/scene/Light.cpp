/*
 * Holds what lights share: taking over another light's settings, exposing a sample's shadow child
 * to tree walks, and moving between world and light space. A light reads its shading point through
 * a receiver and hands samples back through the same object. TransformedLightSampleReceiver wraps
 * a world-space receiver for that exchange, converting points and normals on construction and rays
 * as they are handed over.
 */
#include "scene/Light.h"

#include "core/SampleCounts.h"
#include "scene/ProbeRays.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"

#include <utility>

namespace Vorel {

// Passes the receiver through unchanged, so light space is taken to be world space here; LightNode
// overrides this to wrap the receiver first.
bool Light::GenerateSampleInWorldSpace(ILightSampleReceiver& receiver) const {
    return GenerateSample(receiver);
}

SceneChangeInvalidation Light::ReplaceWith(Light& other) {
    SceneChangeInvalidation result;
    // Only these two bits are copied, and other keeps its own. With flags 1 here and 2 in other,
    // the first pass clears Diffuse and the second sets Specular, leaving 2 and adding GIUpdate
    // twice.
    for (const std::uint8_t bit : {Diffuse, Specular}) {
        if ((flags & bit) != (other.flags & bit)) {
            flags = static_cast<std::uint8_t>((flags & ~bit) | (other.flags & bit));
            result += GIUpdate;
        }
    }
    if (scale != other.scale) {
        std::swap(scale, other.scale);
        result += GIUpdate;
    }
    if (enabled != other.enabled) {
        std::swap(enabled, other.enabled);
        result += GIUpdate;
    }
    return result;
}

ElementColours LightChannels::ToElementColours() const {
    ElementColours colours;
    colours.SetElement(Element(0), lit);
    colours.SetElement(Element(1), unshadowed);
    colours.SetElement(Element(4), unshadowedAgain);
    colours.SetElement(Element(8), shadowAmount);
    return colours;
}

bool Light::SampleBase::ApplyToChildren(const Visitor& visit, const SampleContext* ctx) {
    if (!shadowSample_)
        return true;
    if (!ctx)
        return visit(shadowSample_, nullptr);
    // The child gets its own context, so the tag never reaches the caller's. It lives on this
    // stack frame, so the visitor must not keep the pointer.
    SampleContext context(ctx);
    context.originTag = 4;
    return visit(shadowSample_, &context);
}

bool Light::SampleBase::ApplyToChildren(const ConstVisitor& visit,
                                        const SampleContext* ctx) const {
    if (!shadowSample_)
        return true;
    if (!ctx)
        return visit(shadowSample_, nullptr);
    SampleContext context(ctx);
    context.originTag = 4;
    return visit(shadowSample_, &context);
}

void Light::SampleBase::ApplyToDirectLight(const SampleContext& ctx,
                                           DirectLightVisitor& visit) const {
    // Separate statements fix the order of the two calls, which function arguments would leave
    // open.
    const Vector direction = GetWorldDirection(&ctx);
    const LightChannels channels = EvaluateLightChannels(&ctx);
    visit.Visit(*this, direction, channels);
}

void Light::SampleBase::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("Light::SampleBase");
}

void Light::SampleBase::OutputDetails(SampleTreeOutputter& out) const {
    if (IsBlocked())
        out.PrintLine("[blocked]");
    else if (!GetShadowSample())
        out.PrintLine("[unshadowed]");
    Shader::Sample::OutputDetails(out);
}

// Keeps only a pointer, so the light must outlive its use through this sample. The shadow sample
// is left as it was.
void Light::SampleBase::Set(const Light& light, const ShadowRay* ray) {
    light_ = &light;
    blocked_ = false;
    if (ray)
        SetWorldDirection(ray->direction);
}

void LightSample::UpdateSampleCount(SampleCounts& counts) const {
    ++counts.lightSamples;
}

void LightSample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("LightSample");
}

ElementColours LightSample::EvaluateColours(const SampleContext* ctx) const {
    return EvaluateLightChannels(ctx).ToElementColours();
}

TransformedLightSampleReceiver::TransformedLightSampleReceiver(ILightSampleReceiver& inner,
                                                               const Transform& transform)
    : inner_(inner), transform_(transform) {
    using namespace TransformDetail;
    const Matrix& inverse = transform.GetInverseMatrix();
    const Matrix& forward = transform.GetMatrix();
    point_ = ApplyToPoint(inner.GetPoint(), inverse);
    pointX_ = ApplyToPoint(inner.GetPointX(), inverse);
    pointY_ = ApplyToPoint(inner.GetPointY(), inverse);
    // Normals going from world to light space take the transpose of the forward matrix, not the
    // inverse, to stay perpendicular to their surface. If the transform doubles x, normal (1, 1,
    // 0) maps to (2, 1, 0) and tangent (1, -1, 0) to (0.5, -1, 0), whose dot product is still 0.
    normal_ = ApplyTransposedToNormal(inner.GetNormal(), forward);
    geometricNormal_ = ApplyTransposedToNormal(inner.GetGeometricNormal(), forward);
}

bool TransformedLightSampleReceiver::IsShadowed(const Vector& towardsLight) const {
    return inner_.IsShadowed(TransformDetail::ApplyToVector(towardsLight, transform_.GetMatrix()));
}

bool TransformedLightSampleReceiver::ReceiveSample(Light::SampleBase* sample, ShadowRay* ray,
                                                   const Light& light) {
    // The caller's ray is rewritten in place, so it is in world space afterwards and must not be
    // handed over twice. This has to precede the forwarding, because the inner receiver works in
    // world space.
    if (ray) {
        ray->differentials *= transform_;
        ray->origin = TransformDetail::ApplyToPoint(ray->origin, transform_.GetMatrix());
        ray->direction = TransformDetail::ApplyToVector(ray->direction, transform_.GetMatrix());
    }
    return inner_.ReceiveSample(sample, ray, light);
}

} // namespace Vorel
