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
    // Most shadow rays end at their first, opaque hit, so a continuation ray is made only past
    // it: an empty std::optional of one, cleared for every ray, cost 1.1 % of the point-lit
    // CornellBench. Surfaces without material are passed by tracing continuations here, one
    // after the other, rather than through Trace, so a long row of them costs no stack.
    if (!EndsAtHit(context, result)) {
        ShadowRay continuation = GetContinuationRay();
        for (;;) {
            continuation.parentSample = parentSample;
            continuation.resultSlot = resultSlot;
            continuation.level = level;
            Globals::GetScene()->Intersect(continuation);
            if (continuation.EndsAtHit(context, result))
                break;
            continuation = continuation.GetContinuationRay();
        }
    }
    context.ray = previous;
    return result;
}

bool ShadowRay::EndsAtHit(Context& context, WorldSpaceSample*& result) {
    if (!hitPrimitive)
        return true;
    context.ray = this;
    const Material* material = hitPrimitive->GetMaterial();
    if (material && material->IsPassedByShadowRays())
        material = nullptr;
    if (!lightBehind && (blocked || (material && material->IsOpaqueToShadows()))) {
        SetParentLightSampleBlocked(context);
        return true;
    }
    differentials.UpdateDifferentials(*hitPrimitive);
    if (!material)
        return false;
    result = Shade(*material, context);
    return true;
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
