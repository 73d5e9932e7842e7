/*
 * A ray that hits a transparent spot is carried on, and the sample answers colour questions with
 * whatever lies behind. Eye and photon rays are continued by the context, shadow rays step by step
 * in GenerateChildRays, and other probe rays not at all. Both routes leave their result in the
 * continuation, to which visits, colours and the background test are then forwarded. When it is
 * null, a default applies, which differs for shadow samples.
 */
#include "materials/CutoutMaterial.h"

#include "scene/Context.h"
#include "scene/ProbeRays.h"
#include "scene/Ray.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <memory>

namespace Vorel {

namespace {

// A run of cut-out spots shows at most 255 surfaces (ray levels 0 to 254), well before the 8-bit
// level could wrap to 0.
constexpr unsigned MaxLevel = 254;

} // namespace

bool CutoutMaterial::Sample::GenerateChildRays(Context& context) {
    if (generated)
        return false;
    generated = true;
    Ray& ray = *context.ray;
    // Each spot continues the ray one level deeper; a long run of spots ends here rather than
    // on a wrapped level (or an overflowing stack).
    if (ray.level >= MaxLevel)
        return false;
    // The second test matters for a photon ray that also counts as a probe ray: it still takes
    // this route.
    if (!ray.IsProbeRay() || ray.IsPhotonRay()) {
        const SavedMaterials saved = PushContext(context);
        context.TraceContinuationRay(this, continuation);
        PopContext(context, saved);
        return true;
    }
    auto* shadow = dynamic_cast<ShadowRay*>(&ray);
    if (!shadow)
        return false;
    const SavedMaterials saved = PushContext(context);
    ShadowRay next = shadow->GetContinuationRay();
    next.parentSample = this;
    next.resultSlot = &continuation;
    // The check above leaves a level of at most 253 here, so the sum is at most 254 and the cast
    // loses nothing.
    next.level = static_cast<std::uint8_t>(ray.level + 1);
    Globals::GetScene()->Intersect(next);
    // This sample is listed as a parent only while the ray behind it is evaluated; the push and
    // the pop must stay paired.
    context.parentSamples.push_back(this);
    WorldSpaceSample* const behind = next.Evaluate(context);
    context.parentSamples.pop_back();
    // The ray also carries the address of the continuation as its result slot, so a null return
    // must not erase what is already stored there.
    if (behind)
        continuation = behind;
    PopContext(context, saved);
    return continuation != nullptr;
}

bool CutoutMaterial::Sample::ApplyToChildren(const Visitor& visit, const SampleContext* ctx) {
    if (!continuation)
        return true;
    if (!ctx)
        return visit(continuation, nullptr);
    const SampleContext context = PushSampleContext(ctx);
    return visit(continuation, &context);
}

bool CutoutMaterial::Sample::ApplyToChildren(const ConstVisitor& visit,
                                             const SampleContext* ctx) const {
    if (!continuation)
        return true;
    if (!ctx)
        return visit(continuation, nullptr);
    const SampleContext context = PushSampleContext(ctx);
    return visit(continuation, &context);
}

Colour CutoutMaterial::Sample::EvaluateColour(const SampleContext* ctx) const {
    if (!continuation)
        return ElementColours().CreateColour(Element(0));
    const SampleContext context = PushSampleContext(ctx);
    return continuation->GetColour(&context);
}

ElementColours CutoutMaterial::Sample::EvaluateColours(const SampleContext* ctx) const {
    if (!continuation)
        return ElementColours();
    const SampleContext context = PushSampleContext(ctx);
    return continuation->GetColours(&context);
}

bool CutoutMaterial::Sample::IsBackground() const {
    // A spot with nothing behind it does not count as background.
    return continuation && continuation->IsBackground();
}

void CutoutMaterial::Sample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("CutoutMaterial::Sample");
}

void CutoutMaterial::Sample::OutputDetails(SampleTreeOutputter& out) const {
    // Gives the outputter a context pushed for this sample, derived from the one it held so far.
    out.SetSampleContext(
        std::make_unique<SampleContext>(PushSampleContext(out.GetSampleContext())));
}

Colour CutoutMaterial::ShadowSample::EvaluateColour(const SampleContext* ctx) const {
    return continuation ? Sample::EvaluateColour(ctx) : Colour(1, 1, 1, 1);
}

ElementColours CutoutMaterial::ShadowSample::EvaluateColours(const SampleContext* ctx) const {
    return continuation ? Sample::EvaluateColours(ctx) : ElementColours(Colour(1, 1, 1, 1));
}

} // namespace Vorel
