/*
 * Lets a shadow ray go on behind a surface it has hit and gives tree walks access to the sample
 * found there. AddShadowRayToContext hands continuation to the trace; while it is null the sample
 * has no child, and both ApplyToChildren overloads return true without calling the visitor.
 */
#include "materials/ShadowMaterial.h"

#include "scene/Context.h"
#include "scene/ProbeRays.h"
#include "scene/RenderSettings.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/SceneGlobals.h"

#include <cstdint>

namespace Vorel {

void ShadowMaterial::Sample::AddShadowRayToContext(Context& context) {
    // Any other kind of ray gives null and is not continued.
    auto* ray = dynamic_cast<ShadowRay*>(context.ray);
    if (!ray)
        return;
    // Unsigned on purpose: a maximum of 0 gives the largest limit, that is none.
    const std::uint32_t limit = Globals::GetRenderSettings().GetMaxShadowRayLevel() - 1u;
    // With a maximum of 3 the limit is 2: rays of level 0 and 1 go on, a ray of level 2 stops
    // here.
    if (!(std::uint32_t(ray->level) < limit))
        return;
    ShadowRay next = ray->GetContinuationRay();
    context.Trace(next, this, continuation);
}

bool ShadowMaterial::Sample::ApplyToChildren(const Visitor& visit, const SampleContext* ctx) {
    if (!continuation)
        return true;
    if (!ctx)
        return visit(continuation, nullptr);
    SampleContext context = PushSampleContext(ctx);
    context.originTag = 4;
    return visit(continuation, &context);
}

bool ShadowMaterial::Sample::ApplyToChildren(const ConstVisitor& visit,
                                             const SampleContext* ctx) const {
    if (!continuation)
        return true;
    if (!ctx)
        return visit(continuation, nullptr);
    SampleContext context = PushSampleContext(ctx);
    context.originTag = 4;
    return visit(continuation, &context);
}

void ShadowMaterial::Sample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("ShadowMaterial::Sample");
}

} // namespace Vorel
