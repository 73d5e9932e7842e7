/*
 * Implements lights that emit from a rectangle, and the samples taken on it. The node converts a
 * choice of point on its area into a solid-angle density. A sample holds one point in the light's
 * own space, which MoveTo must place first, and uses the light's transform to relate it to the lit
 * point. Without a lit point in the context, directions are zero and no light is returned.
 */
#include "lights/AreaLight.h"

#include "core/SobolTable.h"
#include "lights/AreaLightSampleContainer.h"
#include "lights/DirectChannels.h"
#include "lights/PointLight.h"
#include "scene/SampleTreeOutputter.h"

#include <typeinfo>

namespace Vorel {

AreaLight::AreaLight(bool diffuse, bool specular, const LightProperties::Area& area,
                     const LightProperties::Shadowing& shadowing) {
    flags = static_cast<std::uint8_t>((diffuse ? Diffuse : 0) | (specular ? Specular : 0));
    LightTrait::AreaLight::SetFrom(area);
    ShadowableLight::SetFrom(shadowing);
}

SceneChangeInvalidation AreaLight::ReplaceNodeWith(SceneNode* newNode) {
    auto* other = dynamic_cast<AreaLight*>(newNode);
    // Traits are taken over only from another node of exactly this class; dynamic_cast alone would
    // also accept a different class derived from AreaLight. Null or the node itself gets just the
    // LightNode handling.
    if (!other || other == this || typeid(*other) != typeid(*this))
        return LightNode::ReplaceNodeWith(newNode);
    SceneChangeInvalidation result = LightNode::ReplaceNodeWith(newNode);
    result += ShadowableLight::ReplaceWith(*other);
    result += LightTrait::AreaLight::ReplaceWith(*other);
    return result;
}

float AreaLight::GetProbability(const Point& from, const Point& to) const {
    const Matrix& toLight = GetWorldTransform().GetInverseMatrix();
    const Vector d = TransformDetail::ApplyToPoint(to, toLight) -
                     TransformDetail::ApplyToPoint(from, toLight);
    const float length = Length(d);
    // Distance squared over area times cosine, where d.z / length is the cosine to the light's z
    // axis. With an identity transform, a 2 x 1 light seen head-on from 2 units away gives 4 / (2
    // * 1 * 1) = 2.
    return length * length / (width * height * (d.z / length));
}

float AreaLight::GetProbability(const Point& from, float u, float v) const {
    // u and v are measured from the centre, so u = 0.5 on a width of 4 is the edge at x = 2.
    const Point onLight(u * width, v * height, 0);
    const Vector d =
        onLight - TransformDetail::ApplyToPoint(from, GetWorldTransform().GetInverseMatrix());
    const float length = Length(d);
    return length * length / (width * height * (d.z / length));
}

const SobolTable& GetAreaSobolTable() {
    static const SobolTable table;
    return table;
}

AreaLightSample::AreaLightSample(const AreaLightSampleContainer& container_)
    : container(&container_) {
    Set(*container_.GetLight(), nullptr);
}

Point AreaLightSample::GetWorldPosition() const {
    // The cast holds because the container is constructed from a PointLight.
    const auto& light = static_cast<const PointLight&>(*GetLight());
    return TransformDetail::ApplyToPoint(position, light.GetWorldTransform().GetMatrix());
}

Vector AreaLightSample::GetWorldDirection(const SampleContext* ctx) const {
    const Point* lit = LitWorldPoint(ctx);
    if (!lit)
        return Vector(0, 0, 0);
    return Normalize(GetWorldPosition() - *lit);
}

Vector AreaLightSample::GetLightSpaceDirection(const SampleContext* ctx) const {
    const Point* lit = LitWorldPoint(ctx);
    if (!lit)
        return Vector(0, 0, 0);
    const auto& light = static_cast<const PointLight&>(*GetLight());
    // Left unnormalised, unlike GetWorldDirection, so its length still carries the distance.
    return position -
           TransformDetail::ApplyToPoint(*lit, light.GetWorldTransform().GetInverseMatrix());
}

LightChannels AreaLightSample::EvaluateLightChannels(const SampleContext* ctx) const {
    if (!LitWorldPoint(ctx) || container->GetSampleCount() == 0)
        return NoDirectChannels();
    const auto& light = static_cast<const PointLight&>(*GetLight());
    // The sum over all positions is an average: with 16 of them each weighs 0.0625. The test above
    // keeps an empty container from dividing by zero.
    const float weight = 1.0f / static_cast<float>(container->GetSampleCount());
    // Negated because EvaluateChannels takes the vector from the light to the lit point.
    return light.EvaluateChannels(-GetLightSpaceDirection(ctx), ctx, *this, weight);
}

void AreaLightSample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("AreaLightSample");
}

} // namespace Vorel
