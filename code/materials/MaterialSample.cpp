/*
 * Records where a ray met a primitive and derives the shading geometry from it in world space. The
 * constructor settles the facing and whether the ray is leaving a solid, using the nearest
 * material sample among the context's parents. Position and shading normal are worked out on first
 * request and then kept. PushContext and PopContext bracket work that needs this hit's material in
 * the shared context, while PushSampleContext returns a changed copy and needs no undoing.
 */
#include "materials/MaterialSample.h"

#include "core/SampleCounts.h"
#include "scene/Context.h"
#include "scene/Intersectable.h"
#include "scene/Material.h"
#include "scene/Primitive.h"
#include "scene/Ray.h"
#include "scene/RenderSettings.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/SceneGlobals.h"

namespace Vorel {

const MaterialSample* MaterialSample::NearestMaterialSample(const Context& context) {
    for (auto it = context.parentSamples.rbegin(); it != context.parentSamples.rend(); ++it)
        if (*it && (*it)->IsMaterialSample())
            return static_cast<const MaterialSample*>(*it);
    return nullptr;
}

// toWorld_ is reached through primitive_, so primitive_ must be declared before it in the class.
// Only the transform's address is kept: it has to outlive the sample.
MaterialSample::MaterialSample(const Context& context)
    : hitST_(context.ray->hitST), primitive_(context.ray->hitPrimitive),
      toWorld_(&primitive_->GetIntersectable()->TransformToWorldSpace()) {
    const Ray& ray = *context.ray;
    geometricNormal_ = Normalize(primitive_->GetGeometricNormal() * TransformToWorldSpace());
    // A ray travelling along the normal, rather than against it, has hit the surface from behind.
    backFace_ = Dot(geometricNormal_, ray.direction) > 0.0f;
    if (!ray.IsProbeRay() && !ray.IsPhotonRay()) {
        differentialX_ = ray.GetDiffXBaryDelta();
        differentialY_ = ray.GetDiffYBaryDelta();
    }
    if (Globals::GetRenderSettings().IsUsingGeometricNormalTransitions()) {
        exiting = backFace_;
    } else if (const MaterialSample* parent = NearestMaterialSample(context)) {
        if (parent->solidSurface) {
            // A ray leaving against the parent's facing normal passed through that surface, which
            // flips the state; a reflected one keeps it. Entering glass (parent exiting false,
            // went through) gives true at the next hit, and a reflection inside (exiting true, not
            // through) stays true.
            const bool wentThrough = Dot(ray.direction, parent->GetFacingGeometricNormal()) < 0.0f;
            exiting = wentThrough != parent->exiting;
        } else {
            // A surface that bounds no solid changes nothing, so the parent's state carries on.
            exiting = parent->exiting;
        }
    }
}

void MaterialSample::UpdateSampleCount(SampleCounts& counts) const {
    ++counts.materialSamples;
}

const Shader* MaterialSample::GetShader(const SampleContext* ctx) const {
    return PushSampleContext(ctx).material;
}

Point MaterialSample::GetWorldPosition() const {
    if (!isWorldPositionKnown_) {
        worldPosition_ = primitive_->GetPosition(hitST_) * TransformToWorldSpace();
        isWorldPositionKnown_ = true;
    }
    return worldPosition_;
}

float MaterialSample::GetDistanceToPoint(const Point& point) const {
    const Vector between = GetWorldPosition() - point;
    return Length(between);
}

Normal MaterialSample::GetNormal() const {
    if (!isNormalKnown_) {
        normal_ = Normalize(primitive_->GetNormal(hitST_) * TransformToWorldSpace());
        isNormalKnown_ = true;
    }
    return normal_;
}

Normal MaterialSample::GetFacingNormal() const {
    // Turned against the incoming ray by the geometric backFace_, not by the shading normal's own
    // angle to the ray.
    const Normal n = Normalize(GetNormal());
    return backFace_ ? -n : n;
}

Normal MaterialSample::GetFacingGeometricNormal() const {
    const Normal n = Normalize(geometricNormal_);
    return backFace_ ? -n : n;
}

Vector MaterialSample::GetBitangent(unsigned axis) const {
    const Vector tangent =
        Normalize(primitive_->GetTangent(hitST_, axis) * TransformToWorldSpace());
    // Built on the facing normal, so the bitangent changes sign when the surface is hit from
    // behind.
    return Normalize(Cross(AsVector(GetFacingNormal()), tangent));
}

MaterialShadingContext MaterialSample::CreateShadingContext() const {
    return MaterialShadingContext(hitST_, differentialX_, differentialY_, primitive_);
}

MaterialSample::SavedMaterials MaterialSample::PushContext(Context& context) const {
    const SavedMaterials saved{context.material, context.pendingMaterial};
    // A pending material takes precedence over the primitive's own. It is cleared below once used,
    // or the next sample pushed would take it too.
    context.material =
        context.pendingMaterial ? context.pendingMaterial : primitive_->GetMaterial();
    context.pendingMaterial = nullptr;
    return saved;
}

// Needs the value returned by the matching PushContext; nested pushes must be undone in reverse
// order.
void MaterialSample::PopContext(Context& context, const SavedMaterials& saved) {
    context.material = saved.material;
    context.pendingMaterial = saved.pendingMaterial;
}

SampleContext MaterialSample::PushSampleContext(const SampleContext* ctx) const {
    SampleContext context(ctx);
    context.materialSample = this;
    if (context.computeWorldPoint) {
        context.worldPoint = GetWorldPosition();
        // A material already set by the caller is kept. The primitive's own is filled in only when
        // the world point is wanted too, and childMaterial is then cleared with it.
        if (!context.material) {
            context.material = primitive_->GetMaterial();
            context.childMaterial = nullptr;
        }
    }
    return context;
}

void MaterialSample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("MaterialSample");
}

void MaterialSample::OutputDetails(SampleTreeOutputter& out) const {
    const SampleContext* ctx = out.GetSampleContext();
    const Material* material = ctx ? ctx->material : nullptr;
    out.StreamLine() << "Material: " << (material ? material->GetNodeName() : "(none)");
    WorldSpaceSample::OutputDetails(out);
}

} // namespace Vorel
