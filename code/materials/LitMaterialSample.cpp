/*
 * Gathers the direct light arriving at one hit, keeps it as a list of light samples, and lets
 * later shading walk that list. GenerateLightSamples settles the side of the surface first, then
 * sends the lights through one receiver on the stack, which appends samples to directLight_ and
 * queues their shadow rays. Once the flush has traced the waiting rays, the summed direct
 * intensity is used to request a light cut. RegenerateSamplesForLights repeats the gathering for
 * chosen lights, reusing the side found earlier.
 */
#include "materials/LitMaterialSample.h"

#include "core/GIDataBase.h"
#include "core/Globals.h"
#include "materials/LightCutBase.h"
#include "materials/LitMaterialSampleReceiver.h"
#include "materials/MaterialSample.h"
#include "materials/SampledLight.h"
#include "scene/BRDFSampler.h"
#include "scene/Context.h"
#include "scene/LightNode.h"
#include "scene/Primitive.h"
#include "scene/Ray.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <cmath>
#include <functional>
#include <utility>

namespace Vorel {

namespace {

// Keeps the lit sample's material sample on the context's parent stack while its shadow rays
// are traced, so that a blocking hit finds the light sample beneath it; popped however the
// gathering ends.
class PushedParent {
public:
    // Push and pop must stay paired: the destructor removes whatever is on top, so anything pushed
    // during this object's life has to be popped before it ends.
    PushedParent(Context& context, Shader::Sample* parent) : context_(context) {
        context_.parentSamples.push_back(parent);
    }
    ~PushedParent() { context_.parentSamples.pop_back(); }
    PushedParent(const PushedParent&) = delete;
    PushedParent& operator=(const PushedParent&) = delete;

private:
    Context& context_;
};

// Whether the hit is seen from the back. The context may have chosen a side already (a
// double-sided material does before handing the hit to a sub-material); otherwise the world
// geometric normal decides, and grazing (a dot of exactly 0) counts as the front.
bool IsSeenFromBehind(const Context& context, const MaterialSample& sample) {
    // A side of 1 means back and 0 means front; with any other value the geometric test below
    // decides.
    if (context.side == 1)
        return true;
    if (context.side == 0)
        return false;
    const Normal n = sample.GetPrimitive()->GetGeometricNormal() * sample.TransformToWorldSpace();
    const double length2 = double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z;
    const Vector& d = context.ray->direction;
    // A ray direction of (0, 0, -1) against a normal of (0, 0, 1) gives -1, the front; against (0,
    // 0, -1) it gives 1, the back.
    const double dot = n.x * double(d.x) + n.y * double(d.y) + n.z * double(d.z);
    // Squares of floats never overflow a double, so a finite length leaves the dot product's
    // sign as the normalised one's (a zero normal gives 0, not above 0). A non-finite normal
    // would divide to NaN or 0, never above 0: the root and division are never needed.
    return std::isfinite(length2) && dot > 0.0;
}

// The mean of the three channels scaled by alpha: (0.9, 0.6, 0.3) with alpha 0.5 gives 0.6 * 0.5 =
// 0.3.
float Intensity(const Colour& c) {
    return (c.r + c.g + c.b) / 3.0f * c.a;
}

// Sums the intensity of the light samples arriving in front of the surface.
class AccumulateIntensitiesFunctor {
public:
    AccumulateIntensitiesFunctor(const SampleContext& context, float& sum, const Normal& facing)
        : context_(context), sum_(sum), facing_(facing) {}

    bool operator()(const Light::SampleBase* sample, const SampleContext*) const {
        const Vector d = sample->GetWorldDirection(&context_);
        const double cosine =
            double(facing_.x) * d.x + double(facing_.y) * d.y + double(facing_.z) * d.z;
        // The cosine only selects and does not weight: a sample in front adds its full intensity,
        // one behind or exactly edge-on adds nothing. As only the sign counts, neither vector
        // needs unit length.
        if (cosine > 0.0)
            sum_ += Intensity(sample->GetColour(&context_));
        return true;
    }

private:
    const SampleContext& context_;
    float& sum_;
    Normal facing_;
};

} // namespace

LitMaterial::Sample::LightSampleReceiver::LightSampleReceiver(LitMaterial::Sample& owner,
                                                              Context& context,
                                                              const Normal& normal,
                                                              const BRDFSampler* sampler)
    : ::Vorel::LightSampleReceiver(owner, owner.GetMaterialSample()->GetWorldPosition(), normal,
                                   owner.GetMaterialSample()->GetFacingGeometricNormal(), context,
                                   sampler),
      shadowRays_(context) {}

void LitMaterial::Sample::LightSampleReceiver::ReceiveSampleAux(Light::SampleBase* sample,
                                                                ShadowRay* ray) {
    if (!sample)
        return;
    // Parent and result slot are set before Add, because the ray belongs to the packet builder's
    // tracing from then on. A sample that comes without a ray skips this but still joins the list
    // below.
    if (ray) {
        ray->parentSample = sample;
        ray->resultSlot = sample->GetShadowSampleRef();
        shadowRays_.Add(*ray);
    }
    parentSample_.directLight_.push_back(sample);
}

// Works for the scene's light list and for a set of lights alike: it needs only size() and
// iteration over light pointers.
template <class Lights>
void LitMaterial::Sample::GatherFrom(Context& context, const Lights& lights,
                                     const BRDFSampler* sampler, const Normal& shadingNormal) {
    LightSampleReceiver receiver(*this, context, shadingNormal, sampler);
    // At most one entry per light: past the room held in the sample, one allocation per
    // shading point rather than one per doubling (DirectLightBench, allocs_per_point 7.9 -> 2.4).
    directLight_.reserve(directLight_.size() + lights.size());
    for (const Light* light : lights)
        GenerateLightSamples(context, receiver, *light);
    // Packets that never filled are still waiting here. The receiver drops such rays when it is
    // destroyed, so without this call their samples would never get a shadow result.
    receiver.Flush();
}

void LitMaterial::Sample::GenerateLightSamples(Context& context) {
    if (gathered_)
        return;
    // Set before any light is asked, so a gathering that throws part-way is not repeated by a
    // later call, which would append duplicates.
    gathered_ = true;
    MaterialSample& materialSample = *GetMaterialSample();
    // Must precede the sampler and the shading normal, since both are built for the side recorded
    // here.
    litBackFace_ = IsSeenFromBehind(context, materialSample);
    // Without a current material the lights receive a null sampler. The shared pointer is held
    // locally because the receiver keeps only the raw pointer.
    const std::shared_ptr<BRDFSampler> sampler =
        context.material ? CreateBRDFSampler(*context.material) : nullptr;
    const Normal shadingNormal = GetBumpShadingNormal(context.material);
    PushedParent pushed(context, &materialSample);
    GatherFrom(context, Globals::GetScene()->GetLights(), sampler.get(), shadingNormal);
    // Comes after the gathering because the cut's permitted coarseness depends on the direct
    // samples. If the published data cannot make cuts, the cast gives null and lightCut_ stays
    // null.
    if (Globals::IsGIGenerated() && AsksForLightCut()) {
        if (auto* source = dynamic_cast<VirtualLightsSource*>(Globals::giData.get())) {
            const float directIntensity = GetDirectLightIntensity(*this);
            lightCut_ = source->GetVirtualLightsSet(*context.ray,
                                                    materialSample.GetWorldPosition(),
                                                    shadingNormal, directIntensity, *this, context);
        }
    }
}

bool LitMaterial::Sample::GenerateLightSamples(Context&, ILightSampleReceiver& receiver,
                                               const Light& light) {
    return light.GenerateSampleInWorldSpace(receiver);
}

bool LitMaterial::Sample::GenerateChildRays(Context& context) {
    GenerateLightSamples(context);
    return false;
}

// New samples come first, then the kept ones: with A, B, C held and B's light given, the list
// becomes B', A, C. A given light that now yields no sample still loses its old one. The light cut
// and the recorded side are left as they were.
void LitMaterial::Sample::RegenerateSamplesForLights(Context& context,
                                                     const std::set<const Light*>& lights) {
    DirectLightSamples old = std::move(directLight_);
    // A moved-from container has no guaranteed contents, so it is emptied explicitly before the
    // new samples are appended.
    directLight_.clear();
    const std::shared_ptr<BRDFSampler> sampler =
        context.material ? CreateBRDFSampler(*context.material) : nullptr;
    const Normal shadingNormal = GetBumpShadingNormal(context.material);
    {
        PushedParent pushed(context, GetMaterialSample());
        GatherFrom(context, lights, sampler.get(), shadingNormal);
    }
    for (Light::SampleBase* sample : old) {
        // The cast relies on the shader of every direct sample being the light that made it, which
        // is the key for the lookup in the set.
        const auto* light = static_cast<const Light*>(sample->GetShader());
        if (lights.count(light))
            sample->DeleteTree(context);
        else
            directLight_.push_back(sample);
    }
}

// Depends on litBackFace_, so before the first gathering it returns the normal unturned. The
// material is ignored here; an override may use it.
Normal LitMaterial::Sample::GetBumpShadingNormal(const Material*) const {
    const Normal n = GetMaterialSample()->GetNormal();
    return litBackFace_ ? -n : n;
}

bool LitMaterial::Sample::ApplyToChildren(const Shader::Sample::Visitor& visit,
                                          const SampleContext* ctx) {
    // Without a context the children are visited with none either. In both branches the first
    // false from the visitor ends the walk and is passed up.
    if (!ctx) {
        for (Light::SampleBase* sample : directLight_)
            if (!visit(sample, nullptr))
                return false;
        return true;
    }
    SampleContext child(ctx);
    child.originTag = 3;
    for (Light::SampleBase* sample : directLight_)
        if (!visit(sample, &child))
            return false;
    return true;
}

bool LitMaterial::Sample::ApplyToChildren(const Shader::Sample::ConstVisitor& visit,
                                          const SampleContext* ctx) const {
    if (!ctx) {
        for (const Light::SampleBase* sample : directLight_)
            if (!visit(sample, nullptr))
                return false;
        return true;
    }
    SampleContext child(ctx);
    child.originTag = 3;
    // The world point is handed down explicitly, so the children are evaluated at the same point
    // as this sample.
    child.worldPoint = ctx->worldPoint;
    for (const Light::SampleBase* sample : directLight_)
        if (!visit(sample, &child))
            return false;
    return true;
}

void LitMaterial::Sample::ApplyToDirectLightSamples(const LightSampleVisitor& visit) {
    for (Light::SampleBase* sample : directLight_) {
        // A container holds several samples in one list entry, so it is opened and its own context
        // is passed on; a plain sample is visited with a null context. The lambda returns true
        // whatever the visitor answers, which keeps the walk going.
        if (auto* container = dynamic_cast<LightTrait::SampledLight::SampleContainer*>(sample))
            container->ApplyToSamples(
                [&visit](Light::SampleBase* s, const SampleContext* c) {
                    visit(s, c);
                    return true;
                });
        else
            visit(sample, nullptr);
    }
}

void LitMaterial::Sample::ApplyToDirectLightSamples(const ConstLightSampleVisitor& visit) const {
    for (const Light::SampleBase* sample : directLight_) {
        if (auto* container =
                dynamic_cast<const LightTrait::SampledLight::SampleContainer*>(sample))
            container->ApplyToSamples(
                [&visit](const Light::SampleBase* s, const SampleContext* c) {
                    visit(s, c);
                    return true;
                });
        else
            visit(sample, nullptr);
    }
}

void LitMaterial::Sample::ApplyToDirectLight(const SampleContext& ctx,
                                             DirectLightVisitor& visit) const {
    for (const Light::SampleBase* sample : directLight_)
        sample->ApplyToDirectLight(ctx, visit);
}

void LitMaterial::Sample::ApplyToIndirectLightSamples(const LightSampleVisitor& visit) {
    // No cut is a normal state: global illumination may not be generated, or the sample may not
    // ask for one.
    if (!lightCut_)
        return;
    for (Light::SampleBase* sample : lightCut_->GetSamples())
        visit(sample, nullptr);
}

void LitMaterial::Sample::ApplyToIndirectLightSamples(const ConstLightSampleVisitor& visit) const {
    if (!lightCut_)
        return;
    for (const Light::SampleBase* sample : lightCut_->GetSamples())
        visit(sample, nullptr);
}

void LitMaterial::Sample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("LitMaterial::Sample");
}

void LitMaterial::Sample::OutputDetails(SampleTreeOutputter& out) const {
    if (lightCut_)
        out.StreamLine() << "Lightcut of size: " << lightCut_->GetSamples().size();
}

float GetDirectLightIntensity(const LitMaterial::Sample& sample) {
    const MaterialSample& materialSample = *sample.GetMaterialSample();
    // There is no parent context here, so the point and material sample are filled in by hand. The
    // functor evaluates each light sample against this context and ignores the one the visit
    // supplies, which is null for plain samples.
    SampleContext context(nullptr);
    context.worldPoint = materialSample.GetWorldPosition();
    context.materialSample = &materialSample;
    float sum = 0.0f;
    // By reference: a copy would not fit std::function's own room and take a heap block.
    const AccumulateIntensitiesFunctor accumulate(context, sum, materialSample.GetFacingNormal());
    sample.ApplyToDirectLightSamples(std::cref(accumulate));
    return sum;
}

} // namespace Vorel
