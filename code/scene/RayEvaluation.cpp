#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/Material.h"
#include "scene/OcclusionCounter.h"
#include "scene/PhotonRay.h"
#include "scene/Primitive.h"
#include "scene/ProbeRays.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <cassert>
#include <optional>

namespace Vorel {

namespace {

WorldSpaceSample* Shade(const Material& material, Context& context) {
    WorldSpaceSample* const sample = material.OnIntersection(context);
    if (sample && context.generateChildRays)
        sample->GenerateChildRays(context);
    return sample;
}

WorldSpaceSample* MakeBackgroundSample(const EyeRay& ray, Context& context) {
    const SceneBackground* background = Globals::GetScene()->GetBackground();
    return background ? background->NewMissSample(ray, context) : nullptr;
}

} // namespace

WorldSpaceSample* EyeRay::Evaluate(Context& context) {
    Ray* const previous = context.ray;
    context.ray = this;
    WorldSpaceSample* result = nullptr;
    if (hitPrimitive) {
        differentials.UpdateDifferentials(*hitPrimitive);
        if (const Material* material = hitPrimitive->GetMaterial())
            result = Shade(*material, context);
    } else {
        result = MakeBackgroundSample(*this, context);
    }
    context.ray = previous;
    return result;
}

WorldSpaceSample* ReflectionRay::Evaluate(Context& context) {
    Ray* const previous = context.ray;
    context.ray = this;
    WorldSpaceSample* result = nullptr;
    const Material* material = nullptr;
    if (hitPrimitive) {
        differentials.UpdateDifferentials(*hitPrimitive);
        material = hitPrimitive->GetMaterial();
    }
    if (material) {
        result = Shade(*material, context);
        if (result && backgroundSlot) {
            // The slot may still hold a sample from an earlier trace; it must not be lost.
            if (*backgroundSlot)
                (*backgroundSlot)->Delete(context);
            *backgroundSlot = MakeBackgroundSample(*this, context);
        }
    } else {
        result = MakeBackgroundSample(*this, context);
    }
    context.ray = previous;
    return result;
}

WorldSpaceSample* ShadowRay::Evaluate(Context& context) {
    Ray* const previous = context.ray;
    WorldSpaceSample* result = nullptr;
    // Surfaces without material are passed by tracing continuations here, one after the other,
    // rather than through Trace, so a long row of them costs no stack. Most shadow rays end at
    // their first, opaque hit: the continuation is made, and the differentials moved to the
    // hit, only past that check (1.5 % of the point-lit CornellBench).
    std::optional<ShadowRay> continuation;
    ShadowRay* segment = this;
    while (segment->hitPrimitive) {
        context.ray = segment;
        const Material* material = segment->hitPrimitive->GetMaterial();
        if (material && material->IsPassedByShadowRays())
            material = nullptr;
        if (!segment->lightBehind &&
            (segment->blocked || (material && material->IsOpaqueToShadows()))) {
            SetParentLightSampleBlocked(context);
            break;
        }
        segment->differentials.UpdateDifferentials(*segment->hitPrimitive);
        if (material) {
            result = Shade(*material, context);
            break;
        }
        continuation = segment->GetContinuationRay();
        continuation->parentSample = parentSample;
        continuation->resultSlot = resultSlot;
        continuation->level = level;
        Globals::GetScene()->Intersect(*continuation);
        segment = &*continuation;
    }
    context.ray = previous;
    return result;
}

ShadowRay ShadowRay::GetContinuationRay() const {
    ShadowRay next(origin + direction * hitDistance, direction, Normal(), farDistance - hitDistance,
                   hitPrimitive);
    next.differentials = differentials;
    next.hitsBothSides = hitsBothSides;
    // The light still lies behind the shading point: dropping the flag would let the first
    // opaque surface past a material-less one shadow what is lit.
    next.lightBehind = lightBehind;
    return next;
}

WorldSpaceSample* OcclusionRay::Evaluate(Context& context) {
    assert(parentSample && "occlusion rays are shot only by occluding material samples");
    (void)context;
    // Surfaces that are not opaque are passed in a loop rather than through Trace, so a long
    // row of them costs no stack.
    OcclusionRay continuation(*this);
    const OcclusionRay* segment = this;
    while (segment->hitPrimitive) {
        const Material* material = segment->hitPrimitive->GetMaterial();
        if (segment->blocked || (material && material->IsOpaqueToShadows())) {
            // The counter is found through the parent's dynamic type: a parent that counts
            // nothing is left alone.
            if (auto* counter = dynamic_cast<OcclusionCounter*>(parentSample))
                counter->CountOccludedRay();
            break;
        }
        continuation = segment->GetContinuationRay();
        continuation.parentSample = parentSample;
        continuation.level = level;
        Globals::GetScene()->Intersect(continuation);
        segment = &continuation;
    }
    return nullptr;
}

OcclusionRay OcclusionRay::GetContinuationRay() const {
    return OcclusionRay(origin + direction * hitDistance, Normal(), direction,
                        farDistance - hitDistance, hitPrimitive);
}

WorldSpaceSample* PhotonRay::Evaluate(Context& context) {
    Ray* const previous = context.ray;
    context.ray = this;
    WorldSpaceSample* result = nullptr;
    if (hitPrimitive) {
        if (const Material* material = hitPrimitive->GetMaterial()) {
            result = Shade(*material, context);
            if (result)
                result->AddPhoton(context);
        }
    }
    context.ray = previous;
    return result;
}

} // namespace Vorel
