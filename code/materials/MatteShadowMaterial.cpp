/*
 * Shows the scene background on a surface and moves it towards a shadow colour where light is
 * blocked. OnIntersection makes a Sample for the rays it accepts; the constructor fetches a miss
 * sample from the background, and GenerateChildRays gathers the occlusion and light samples.
 * EvaluateColours then works from these stored children: it compares the light with and without
 * shadows, adds the effects of transparency and occlusion, and blends background and shadow colour
 * by the resulting fraction s. ApplyToMatteChildren and EvaluateColours reach the same children
 * separately, so the origin tags they use must agree.
 */
#include "materials/MatteShadowMaterial.h"

#include "interface/Materials.h"
#include "maps/Background.h"
#include "materials/LitMaterialSample.h"
#include "materials/MaterialContainer.h"
#include "materials/MaterialSample.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/Scene.h"
#include "scene/SceneBackground.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace Vorel {

// The bases bring the hit, the direct light samples and the occlusion samples. The settings are
// not stored here: EvaluateColours takes them from the material of the pushed sample context.
class MatteShadowMaterial::Sample final : public MaterialSample,
                                          public LitMaterial::Sample,
                                          public OccludedMaterial::Sample {
public:
    explicit Sample(Context& context) : MaterialSample(context) {
        const SceneBackground* background = Globals::GetScene()->GetBackground();
        const auto* eyeRay = dynamic_cast<const EyeRay*>(context.ray);
        // The miss sample is built from an eye ray, so for another kind of ray, or a scene without
        // a background, background_ stays null and the surface shows black instead.
        if (background && eyeRay)
            background_ = background->NewMissSample(*eyeRay, context);
    }

    bool GenerateChildRays(Context& context) override {
        // The child rays must be traced between PushContext and PopContext, while this sample's
        // material is the current one. PopContext puts back the two material pointers but not
        // context.side, which stays 2.
        const SavedMaterials saved = PushContext(context);
        context.side = 2;
        // Both results go into variables first. Written as one || expression, a successful
        // occlusion pass would skip the light samples.
        const bool occlusion = OccludedMaterial::Sample::GenerateChildRays(context);
        const bool lit = LitMaterial::Sample::GenerateChildRays(context);
        SetChildrenGenerated();
        PopContext(context, saved);
        return occlusion || lit;
    }

    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override {
        return ApplyToMatteChildren(*this, background_, visit, ctx);
    }
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override {
        return ApplyToMatteChildren(*this, background_, visit, ctx);
    }

    ElementColours EvaluateColours(const SampleContext* ctx) const override;
    bool IsBackground() const override { return true; }
    // A matte floor's colour reads only its direct samples.
    bool AsksForLightCut() const override { return false; }
    std::shared_ptr<BRDFSampler> CreateBRDFSampler(const Material&) const override {
        return nullptr;
    }
    const OccludedMaterial* GetOccludedMaterial(const Material& material) const override {
        // The cast is to this very class, so a material of another kind yields null even if it has
        // an occlusion part.
        return dynamic_cast<const MatteShadowMaterial*>(&material);
    }
    const MaterialSample* GetMaterialSample() const override { return this; }
    MaterialSample* GetMaterialSample() override { return this; }
    // With several bases, a base pointer need not hold the address where the object begins. This
    // class is final, so its own this pointer does.
    void* PointerForDeletion() override { return this; }

    void OutputType(SampleTreeOutputter& out) const override {
        out.PrintLine("MatteShadowMaterial::Sample");
    }
    void OutputDetails(SampleTreeOutputter& out) const override {
        // The new context is built from the one the outputter holds and then replaces it, so the
        // parts printed below see the context of this sample's children.
        out.SetSampleContext(
            std::make_unique<SampleContext>(PushSampleContext(out.GetSampleContext())));
        LitMaterial::Sample::OutputDetails(out);
        OutputOcclusionDetails(out);
        MaterialSample::OutputDetails(out);
    }

private:
    // The light samples (origin tag 3), then the background (tag 5). With a null context (a tree
    // being freed) every child is handed null and nothing else is read.
    template <class Self, class Visit, class Background>
    static bool ApplyToMatteChildren(Self& self, Background* background, const Visit& visit,
                                     const SampleContext* ctx) {
        if (!ctx)
            return self.LitMaterial::Sample::ApplyToChildren(visit, nullptr) &&
                   (!background || visit(background, nullptr));
        SampleContext child = self.PushSampleContext(ctx);
        // A visitor that returns false ends the walk, so the background is not visited after a
        // light sample has stopped it.
        if (!self.LitMaterial::Sample::ApplyToChildren(visit, &child))
            return false;
        child.originTag = 5;
        return !background || visit(background, &child);
    }

    WorldSpaceSample* background_ = nullptr;
};

namespace {

// The mean of the three channels scaled by alpha: (1, 0.5, 0) with alpha 1 gives 0.5.
float Intensity(const Colour& c) {
    return (c.r + c.g + c.b) * c.a / 3.0f;
}

// The summed intensity of the light arriving in front of the surface, each sample weighted by
// its cosine, for one light element; notes whether any light that shines is shadowed.
struct LightPass {
    double sum = 0;
    bool shadowed = false;
};

LightPass SumLight(const LitMaterial::Sample& lit, const SampleContext& lights, const Normal& n,
                   Element element) {
    LightPass pass;
    lit.ApplyToDirectLightSamples([&](const Light::SampleBase* sample, const SampleContext*) {
        const Vector d = sample->GetWorldDirection(&lights);
        const double k = double(d.x) * n.x + double(d.y) * n.y + double(d.z) * n.z;
        // Written as a negation so that a NaN cosine is skipped along with lights at or behind the
        // horizon. Returning true goes on to the next sample.
        if (!(k > 0.0))
            return true;
        const float v = Intensity(sample->GetColour(&lights, element));
        pass.sum += k * v;
        // Reached only by lights in front of the surface, so a blocked light behind it, or one
        // that gives nothing, does not cause a second pass.
        if (v > 0.0f && (sample->IsBlocked() || sample->GetShadowSample()))
            pass.shadowed = true;
        return true;
    });
    return pass;
}

// The share of the light that reaches the point: S / U in [0, 1], where 1 or more and NaN
// (no light at all) mean fully lit.
float LightFraction(const LitMaterial::Sample& lit, const SampleContext& lights, const Normal& n) {
    // Element 1 serves as the light without shadows and element 0 as the light with them. If the
    // first pass meets no shadow, the second is saved. With unshadowed parts of 0.6 and 0.4, and
    // the second light black in element 0, the result is 0.6 / 1.0 = 0.6.
    const LightPass unshadowed = SumLight(lit, lights, n, Element(1));
    if (!unshadowed.shadowed)
        return 1.0f;
    const LightPass shadowed = SumLight(lit, lights, n, Element(0));
    const double ratio = shadowed.sum / unshadowed.sum;
    if (!(ratio < 1.0))
        return 1.0f;
    // Negative light could make the ratio negative, so it is held at 0.
    return float(std::max(ratio, 0.0));
}

} // namespace

ElementColours MatteShadowMaterial::Sample::EvaluateColours(const SampleContext* ctx) const {
    const SampleContext c = PushSampleContext(ctx);
    const auto* matte = dynamic_cast<const MatteShadowMaterial*>(c.material);
    if (!matte)
        return ElementColours();

    // The light is weighed by intensity, so a coloured light casts a grey shadow: one fraction
    // serves all three channels.
    float s = 1.0f;
    if (matte->ReceivesShadows()) {
        // The same kind of context the light samples get when the tree is walked: a child of this
        // sample's context with tag 3. The world point is copied over by hand.
        SampleContext lights(&c);
        lights.originTag = 3;
        lights.worldPoint = c.worldPoint;
        s = LightFraction(*this, lights, GetFacingGeometricNormal());
    }
    const float t = matte->GetShadowTransparency();
    // Transparency shrinks the missing part of the light: s = 0.25 with t = 0.5 gives 1 - 0.75 *
    // 0.5 = 0.625, and t = 1 removes the light shadows altogether.
    if (t != 0.0f)
        s = 1.0f - (1.0f - s) * (1.0f - t);
    if (matte->IsAmbientOcclusionEnabled()) {
        const float a = matte->GetOcclusionFactor();
        // Occlusion comes after the transparency, so the transparency does not weaken it. With a =
        // 0.8 and half the surroundings occluded, g is 0.6, and s = 0.625 becomes 0.375.
        if (a > 0.0f) {
            const float g = 1.0f - a * GetOccludedFraction();
            // As for chalk: a factor outside [0, 1] must neither brighten nor go negative.
            s *= std::isnan(g) ? 1.0f : std::clamp(g, 0.0f, 1.0f);
        }
    }

    Colour B(0, 0, 0, 0);
    if (background_) {
        // A copy of the pushed context with tag 5, matching what ApplyToMatteChildren hands to the
        // background.
        SampleContext behind = c;
        behind.originTag = 5;
        B = background_->GetColour(&behind);
    }
    const Colour& shadow = matte->GetShadowColour();
    // The opaque setting wins over alpha from shadow. With neither set the alpha is 0; with alpha
    // from shadow, s = 0.375 gives 0.625.
    const float alpha = matte->IsOpaque() ? 1.0f : matte->IsAlphaFromShadow() ? 1.0f - s : 0.0f;
    // A linear blend: a background red of 0.8 with a black shadow and s = 0.375 gives 0.3. The
    // alphas of the background and of the shadow colour play no part.
    const Colour colour(B.r * s + shadow.r * (1.0f - s), B.g * s + shadow.g * (1.0f - s),
                        B.b * s + shadow.b * (1.0f - s), alpha);

    ElementColours result;
    result.SetElement(Element(0), colour);
    result.SetElement(Element(3), alpha);
    // The shadow by itself as a grey value, with occlusion and transparency already in it.
    result.SetElement(Element(8), Colour(1.0f - s, 1.0f - s, 1.0f - s, 1));
    // Element 3 writes the alpha of element 15 too, so 15 goes last to keep its alpha 0.
    const float m = Background::GetPublishedMiddleGrey();
    result.SetElement(Element(15), Colour(m, m, m, 0));
    return result;
}

MatteShadowMaterial::MatteShadowMaterial(const Interface::Materials::MatteShadow& item,
                                         const SceneNodeMap&)
    : Material(item.id), OccludedMaterial(1, 1.0f, 1.0f, false), opaque_(item.opaqueAlpha),
      receiveShadows_(item.receivesShadows), alphaFromShadow_(item.shadowAlpha),
      shadowTransparency_(std::isnan(item.shadowBrightness)
                              ? 0.0f
                              : std::clamp(item.shadowBrightness, 0.0f, 1.0f)),
      shadowColour_(item.shadowColour) {
    const Colour& c = shadowColour_;
    // One bad channel replaces the whole colour. An infinite channel would do harm even in full
    // light, where s = 1 makes the blend compute infinity times 0, which is NaN.
    if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a))
        shadowColour_ = Colour(0, 0, 0, 1);
}

WorldSpaceSample* MatteShadowMaterial::OnIntersection(Context& context) const {
    // Shadow rays pass without asking (IsPassedByShadowRays) and occlusion rays never ask.
    if (context.ray->IsPhotonRay() || context.ray->IsProbeRay())
        return nullptr;
    return new (context) Sample(context);
}

SceneChangeInvalidation MatteShadowMaterial::ReplaceNodeWith(SceneNode* other) {
    if (other == this)
        return NoChanges;
    auto* same = dynamic_cast<MatteShadowMaterial*>(other);
    // The typeid test also turns away a class derived from this one, so the member-by-member
    // exchange below runs between objects of exactly the same type.
    if (!same || typeid(*same) != typeid(*this))
        return ReplaceByOtherMaterial(*this, other);
    // The results are added up, so one changed setting is enough to ask for a retrace. A setting
    // added to the class needs its own line here, or an edit to it would go unnoticed.
    SceneChangeInvalidation result = SceneNode::ReplaceNodeWith(other);
    result += CompareAndSwap(opaque_, same->opaque_, FullRetrace);
    result += CompareAndSwap(receiveShadows_, same->receiveShadows_, FullRetrace);
    result += CompareAndSwap(alphaFromShadow_, same->alphaFromShadow_, FullRetrace);
    result += CompareAndSwap(shadowTransparency_, same->shadowTransparency_, FullRetrace);
    result += CompareAndSwap(shadowColour_, same->shadowColour_, FullRetrace);
    return result;
}

SceneChangeInvalidation MatteShadowMaterial::HandleMapChange(unsigned) {
    return FullRetrace;
}

} // namespace Vorel
