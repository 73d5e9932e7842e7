/*
 * Carries a shadow ray through a transparent surface in two passes. GenerateChildRays comes first:
 * where the surface may let light through, it either sends the ray on or marks the parent's light
 * sample as blocked. EvaluateColour then multiplies this surface's tint by the colour its
 * continuation returns, so a row of surfaces resolves recursively. Both passes ask
 * BackFaceIntersection whether the hit is just the back of the surface being lit, which neither
 * weakens nor tints the light.
 */
#include "materials/ORNShadowSample.h"

#include "scene/Context.h"
#include "scene/Primitive.h"
#include "scene/ProbeRays.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"

#include <memory>

namespace Vorel {

namespace {

// A row of transparent surfaces ends after 255 of them (levels 0 to 254), before the ray's 8-bit
// level could wrap to 0 and the row go on for ever.
constexpr unsigned MaxShadowSurfaceLevel = 254;

} // namespace

// The cast is unchecked, so the context's current ray must really be a ShadowRay.
ORNShaderMaterial::ShadowSample::ShadowSample(const Context& context,
                                              const ORNShaderMaterial& material)
    : MaterialSample(context), SampleBase(context),
      backSide(static_cast<const ShadowRay*>(context.ray)->lightBehind) {
    solidSurface = !material.GetParameters().thinWall;
}

bool ORNShaderMaterial::ShadowSample::GenerateChildRays(Context& context) {
    if (AreChildrenGenerated())
        return false;
    SetChildrenGenerated();
    const SavedMaterials saved = PushContext(context);
    const auto* material = dynamic_cast<const ORNShaderMaterial*>(context.material);
    // backSide lets in even a material of transparency 0, because a ray leaving the back of its
    // own surface passes with g = 1.
    if (material && (material->GetSlotMap(TransparencySlot) ||
                     material->GetParameters().transparency > 0.0f || backSide)) {
        const float g = BackFaceIntersection(backSide, NearestMaterialSample(context))
                            ? 1.0f
                            : EvaluateMap(TransparencySlot, material->GetParameters().transparency,
                                          *material);
        // Without fullDetail, too weak a light counts as blocked: importance 1, contribution 0.01
        // and g 0.0005 give 5e-6, so no ray is added.
        if (context.fullDetail || context.importance * context.contribution * g > 1e-5f) {
            // Named so that it lasts until the ray has been added; an unnamed temporary would end
            // with this statement.
            const ScopedFactor weight = context.PushContributionFactor(g);
            if (context.ray->level < MaxShadowSurfaceLevel)
                AddShadowRayToContext(context);
        } else {
            SetParentLightSampleBlocked(context);
        }
    }
    // Pairs with PushContext above, so nothing in between may return early.
    PopContext(context, saved);
    return false;
}

Colour ORNShaderMaterial::ShadowSample::EvaluateColour(const SampleContext* ctx) const {
    SampleContext context = PushSampleContext(ctx);
    Colour tint(1, 1, 1, 1);
    const bool sameSurface =
        backSide && BackFaceIntersection(backSide, context.GetParentMaterialSample());
    const auto* material = dynamic_cast<const ORNShaderMaterial*>(context.material);
    if (!sameSurface && material) {
        const Parameters& p = material->GetParameters();
        const MaterialShadingContext at = CreateShadingContext();
        const MapSampleCache cache(*material, at);
        const float vf = ComputeVolumeFactor(&context);
        const Colour T = cache.ColourRead(TransmissionColourSlot, p.transmissionColour);
        const float m22 = cache.Scalar(TransparencySlot, p.transparency);
        // Blends from white to T by vf, then scales by the transparency: T.r = 0.2, vf = 0.5 and
        // m22 = 0.8 give (0.1 + 0.5) * 0.8 = 0.48.
        tint = Colour((T.r * vf + (1.0f - vf)) * m22, (T.g * vf + (1.0f - vf)) * m22,
                      (T.b * vf + (1.0f - vf)) * m22, p.transmissionColour.a);
    }
    if (continuation) {
        context.originTag = 4;
        const Colour behind = continuation->GetColour(&context);
        // Alpha is left out, so the result keeps the one tint already has.
        tint.r *= behind.r;
        tint.g *= behind.g;
        tint.b *= behind.b;
    }
    return tint;
}

// Only a segment inside a solid is tinted by the volume: the ray enters at one surface and this
// sample is where it leaves. A ray entering here has crossed no volume yet.
float ORNShaderMaterial::ShadowSample::ComputeVolumeFactor(const SampleContext* ctx) const {
    const auto* material = ctx ? dynamic_cast<const ORNShaderMaterial*>(ctx->material) : nullptr;
    if (!material || material->GetParameters().thinWall)
        return 1.0f;
    if (!exiting)
        return 0.0f;
    const float vr = EvaluateMap(VolumeRangeSlot, material->GetParameters().volumeRange, *material);
    // Written as a negation to catch a NaN range too; it also keeps the division below from
    // meeting a 0.
    if (!(vr > 0.0f) || !ctx->parent || !ctx->parent->worldPoint)
        return 1.0f;
    const float d = GetDistanceToPoint(*ctx->parent->worldPoint);
    // Rises linearly with the distance and stops at 1: vr = 4 and d = 1 give 1 - 3/4 = 0.25, and d
    // = 4 or more gives 1.
    return 1.0f - std::max(vr - d, 0.0f) / vr;
}

bool ORNShaderMaterial::ShadowSample::BackFaceIntersection(bool flag,
                                                            const MaterialSample* other) const {
    if (!flag || !other)
        return false;
    // Compares materials, not primitives, so two objects that share a material count as the same
    // surface.
    if (other->GetPrimitive()->GetMaterial() != GetPrimitive()->GetMaterial())
        return false;
    // A shadow sample as the other one means the ray has already passed a surface on its way.
    return !other->IsShadowSample();
}

void ORNShaderMaterial::ShadowSample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("ORNShaderMaterial::ShadowSample");
}

void ORNShaderMaterial::ShadowSample::OutputDetails(SampleTreeOutputter& out) const {
    out.SetSampleContext(
        std::make_unique<SampleContext>(PushSampleContext(out.GetSampleContext())));
    OutputBaseDetails(out);
}

} // namespace Vorel
