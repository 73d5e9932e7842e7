// Evaluation of the ORN sample: direct light through the BRDF, the light cut's indirect light,
// ambient occlusion, reflections with distance falloff, refraction with the volume tint, emitted
// light and the auxiliary render elements.

#include "materials/ORNSample.h"

#include "core/Pi.h"
#include "materials/LightCutBase.h"
#include "materials/OrnBRDF.h"
#include "scene/Camera.h"
#include "scene/Light.h"
#include "scene/SampleContext.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace Vorel {

namespace {

// A branch is skipped when the path weight times the branch's own factor does not exceed this. At
// a path weight of 0.001 and a kRefl of 0.005 the product is 5e-6, so the reflections are left
// out.
constexpr float MinBranchWeight = 1e-5f;

Element E(unsigned e) {
    return Element(e);
}

Colour Rgb(const Colour& c, float alpha) {
    return Colour(c.r, c.g, c.b, alpha);
}

// The alpha comes from c alone and by.a is ignored, so swapping the arguments changes the result.
Colour TimesRgb(const Colour& c, const Colour& by) {
    return Colour(c.r * by.r, c.g * by.g, c.b * by.b, c.a);
}

Colour ScaledRgb(const Colour& c, float f) {
    return Colour(c.r * f, c.g * f, c.b * f, c.a);
}

// Keeps the alpha of from and does not clamp t; ComputeReflection calls it only with d below fd,
// which keeps t under 1.
Colour Lerp(const Colour& from, const Colour& to, float t) {
    return Colour(from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
                  from.b + (to.b - from.b) * t, from.a);
}

// Adds one light sample's light to the elements. Element 5 and 8 sums are divided later by the
// number of samples seen.
class AddColourForLightFunctor final : public DirectLightVisitor {
public:
    // Everything taken by reference must outlive the functor. The count stays with the caller, who
    // divides by it once the lights have been visited.
    AddColourForLightFunctor(const SampleContext& context, const OrnBRDFEvaluator& evaluator,
                             ElementColours& colours, std::uint32_t mask, bool noCosine,
                             unsigned& count)
        : context_(context), evaluator_(evaluator), colours_(colours), mask_(mask),
          noCosine_(noCosine), count_(count) {}

    // For the light cut's samples, which answer for themselves.
    bool operator()(const Light::SampleBase* sample, const SampleContext*) const {
        // The passed context is ignored: direction and channels are worked out against the
        // functor's own context_.
        const Vector d = sample->GetWorldDirection(&context_);
        const LightChannels channels = sample->EvaluateLightChannels(&context_);
        Add(*sample, d, channels);
        return true;
    }

    void Visit(const Light::SampleBase& sample, const Vector& d,
               const LightChannels& channels) override {
        Add(sample, d, channels);
    }

private:
    // Evaluates the lobes once and spreads the result. Direct light can reach elements 0, 1, 4, 5,
    // 8 and 15, a cut's light 0, 1, 4, 12 and 15.
    void Add(const Light::SampleBase& sample, const Vector& d,
             const LightChannels& channels) const {
        // A cut's samples (noCosine) are indirect light: they stay out of the lacquer and shadow
        // elements and of the count those are averaged over, collapsed or not.
        if (!noCosine_)
            ++count_;
        const Light* light = sample.GetLight();
        const std::uint32_t flags = light ? (light->flags & 3u) : 0u;
        // Bit 4 of the mask passes whatever the light, bits 1 and 2 only where the light's flags
        // have them set. Flags of 1 let bits 4 and 1 through; a sample without a light lets
        // through bit 4 alone.
        OrnBRDFResult r = evaluator_.Evaluate(d, mask_ & (4u | flags));
        if (!noCosine_) {
            r.total = ScaledRgb(r.total, r.cl);
            r.diffuse = ScaledRgb(r.diffuse, r.cl);
            r.specular = ScaledRgb(r.specular, r.cl);
            r.lacquer = ScaledRgb(r.lacquer, r.cl);
        }
        // Only the total is multiplied by channels.lit. Elements 1 and 4 use the unshadowed
        // channels, so they need not add up to element 0.
        const Colour total = TimesRgb(r.total, channels.lit);
        colours_.AddElement(E(0), total);
        colours_.AddElement(E(1), TimesRgb(r.diffuse, channels.unshadowed));
        colours_.AddElement(E(4), TimesRgb(r.specular, channels.unshadowedAgain));
        if (!noCosine_) {
            colours_.AddElement(E(5), r.lacquer);
            // A sample failing this test was still counted above, so it lowers the average: three
            // samples with a shadow amount of 1 and one of these give 3/4.
            if (r.cl > 0.0f)
                colours_.AddElement(E(8), channels.shadowAmount);
        }
        if (noCosine_)
            colours_.AddElement(E(12), total);
        colours_.AddElement(E(15), total);
    }

    const SampleContext& context_;
    const OrnBRDFEvaluator& evaluator_;
    ElementColours& colours_;
    std::uint32_t mask_;
    bool noCosine_;
    unsigned& count_;
};

} // namespace

// The lit part goes first because GetColoursForNonGlassMode scales whole elements by occlusion, 1
// - kRefl and opacity. Refraction, reflection and emission carry their own factors and are added
// afterwards, so that scaling must not reach them.
ElementColours ORNShaderMaterial::Sample::EvaluateColours(const SampleContext* ctx) const {
    ElementColours colours;
    const SampleContext child = PushSampleContext(ctx);
    const ORNShaderMaterial* material = AsOrn(child.material);
    if (!material)
        return colours;
    const Parameters& p = material->GetParameters();
    const MaterialShadingContext at = CreateShadingContext();
    const MapSampleCache cache(*material, at);

    Vector N = AsVector(GetMappedNormal(false, *material));
    if (IsBackFace())
        N = -N;
    // Rounding can lift the dot product of two unit vectors just above 1, hence the upper clamp.
    // The absolute value makes the result the same with or without the flip above.
    const float cv = std::min(std::abs(Dot(GetViewDirection(), N)), 1.0f);
    // With no child samples kRefl stays 0; otherwise the lit part would be dimmed by 1 - kRefl for
    // a reflection that is never added.
    const float kRefl = reflectionCount_ || refractionCount_ ? ComputeKRefl(*material) : 0.0f;

    // At full transparency the opacity would scale elements 0, 12 and 15 to nothing, so the lights
    // are not visited at all. Elements 2, 9, 13 and 14 are then not set either.
    if (!material->IsFullyTransparent()) {
        const OrnBRDFEvaluator evaluator(N, GetViewDirection(), cv,
                                         MappedBRDFParameters(*material, cache));
        GetColoursForNonGlassMode(child, colours, evaluator, kRefl, *material, cache);
    }

    const float m22 = cache.Scalar(TransparencySlot, p.transparency);
    const float weight = child.factors.importance * child.factors.contribution;
    if (refractionCount_ && weight * m22 * (1.0f - kRefl) > MinBranchWeight) {
        // A leaving ray's refraction runs outside: no volume lies on its way.
        const float vf = exiting ? 0.0f : ComputeVolumeFactor(&child);
        const Colour T = cache.ColourRead(TransmissionColourSlot, p.transmissionColour);
        const float k = m22 * (1.0f - kRefl);
        // Each channel runs from 1 at vf 0 to T at vf 1 and is then scaled by k. With T.r 0.4, vf
        // 0.5, m22 0.8 and kRefl 0.25 it is 0.7 * 0.6 = 0.42.
        const Colour tint((T.r * vf + (1.0f - vf)) * k, (T.g * vf + (1.0f - vf)) * k,
                          (T.b * vf + (1.0f - vf)) * k, p.transmissionColour.a);
        SampleContext refraction = child;
        // The tag is set on a copy, so the reflections below, which start from child again, do not
        // inherit it.
        refraction.originTag = 2;
        const float share = 1.0f / float(refractionCount_);
        for (unsigned i = 0; i < refractionCount_; ++i) {
            // A missing refraction still counts in share and so weighs as black: with one of four
            // missing, the other three keep a quarter each.
            if (!refractions_[i])
                continue;
            ElementColours c = refractions_[i]->GetColours(&refraction);
            c *= share;
            const Colour c0 = TimesRgb(c.CreateColour(E(0)), tint);
            colours.AddElement(E(12), TimesRgb(c.CreateColour(E(12)), tint));
            colours.AddElement(E(0), c0);
            colours.AddElement(E(11), c0);
            colours.AddElement(E(15), TimesRgb(c.CreateColour(E(15)), tint));
        }
    }

    if (reflectionCount_ && weight * kRefl > MinBranchWeight) {
        Colour R = cache.ColourRead(ReflectionColourSlot, p.reflectionColour);
        // A negative channel in the parameter or its map would make the reflection take light
        // away.
        R = Colour(std::max(R.r, 0.0f), std::max(R.g, 0.0f), std::max(R.b, 0.0f), R.a);
        Colour sum0(0, 0, 0, 0), sum12(0, 0, 0, 0);
        for (unsigned i = 0; i < reflectionCount_; ++i) {
            // Falloff samples are matched to reflections by index, which holds only when both
            // counts agree. Otherwise ComputeReflection gets null and cannot fade towards a second
            // sample.
            const WorldSpaceSample* falloff =
                falloffCount_ == reflectionCount_ ? falloffs_[i] : nullptr;
            const ReflectionColours c =
                ComputeReflection(child, kRefl, R, reflections_[i], falloff, *material, cache);
            sum0 += c.c0;
            sum12 += c.c12;
        }
        const float share = 1.0f / float(reflectionCount_);
        colours.AddElement(E(12), ScaledRgb(sum12, share));
        const Colour mean0 = ScaledRgb(sum0, share);
        colours.AddElement(E(0), mean0);
        colours.AddElement(E(15), mean0);
        colours.AddElement(E(10), mean0);
    }

    // Directly seen surfaces glow regardless; at deeper ray levels they do so only with
    // visibleInReflections set.
    const float luminance = rayLevel_ == 0 || p.visibleInReflections
                                ? cache.Scalar(LuminanceSlot, p.luminance)
                                : 0.0f;
    // Most surfaces emit nothing, and a luminance of 0 adds nothing.
    if (luminance != 0.0f) {
        const Colour& unit = material->GetBlackBodyColour();
        const Colour k(unit.r * luminance, unit.g * luminance, unit.b * luminance, 1.0f);
        const Colour tint = cache.ColourRead(FilterColourSlot, p.filterColour);
        // Below about 2000 K a black body lies outside the gamut and a channel comes out
        // negative; emission never takes light away, so such a channel emits nothing.
        const auto emitted = [](float kc, float tc) {
            return std::max(kc, 0.0f) * std::max(tc, 0.0f);
        };
        // Emission enters element 0 alone, and its alpha of 0 leaves the summed alpha as it is.
        colours.AddElement(E(0), Colour(emitted(k.r, tint.r), emitted(k.g, tint.g),
                                        emitted(k.b, tint.b), 0.0f));
    }

    colours.SetElement(E(3), 1.0f);
    // Moves each component from [-1, 1] to [0, 1] so that a normal can be stored as a colour: -0.5
    // becomes 0.25.
    colours.SetElement(E(7), Colour((N.x + 1) / 2, (N.y + 1) / 2, (N.z + 1) / 2, 1));
    const Camera* camera = Globals::GetActiveCamera();
    colours.SetElement(E(6), camera ? camera->CalculateZDepth(GetWorldPosition()) : 0.0f);
    return colours;
}

// Sums the direct and indirect light, then averages, then darkens. The multiplications act on
// everything an element holds, so colours must not yet contain refraction, reflection or emission
// when this is called.
void ORNShaderMaterial::Sample::GetColoursForNonGlassMode(const SampleContext& child,
                                                          ElementColours& colours,
                                                          const OrnBRDFEvaluator& evaluator,
                                                          float kRefl,
                                                          const ORNShaderMaterial& material,
                                                          const MapSampleCache& cache) const {
    const Parameters& p = material.GetParameters();
    const float opacity = 1.0f - cache.Scalar(TransparencySlot, p.transparency);

    // The light samples see the context the lit part hands them as children.
    SampleContext lights(&child);
    lights.originTag = 3;
    lights.worldPoint = child.worldPoint;
    unsigned count = 0;
    AddColourForLightFunctor addDirect(lights, evaluator, colours, OrnBRDFEvaluator::AllLobes,
                                       false, count);
    ApplyToDirectLight(lights, addDirect);

    // Without a light cut there is no indirect light, and elements 13 and 14 stay unset.
    if (const LightCutBase* cut = GetLightCut()) {
        const auto addDiffuse = [&](const Colour& L) {
            const OrnBRDFParameters& b = evaluator.GetParameters();
            // A Lambertian surface reflects its colour divided by pi: weight 1, colour 0.5 and an
            // L of pi give 0.5.
            const float w = b.diffuseWeight * InvPi;
            const Colour indirect(L.r * b.diffuseColour.r * w, L.g * b.diffuseColour.g * w,
                                  L.b * b.diffuseColour.b * w, b.diffuseColour.a);
            colours.AddElement(E(12), indirect);
            colours.AddElement(E(0), indirect);
            colours.AddElement(E(15), indirect);
        };
        if (cut->IsCollapsed()) {
            addDiffuse(cut->GetCollapsedColour());
        } else {
            const AddColourForLightFunctor addIndirect(
                lights, evaluator, colours,
                OrnBRDFEvaluator::Diffuse | OrnBRDFEvaluator::Lacquer, true, count);
            // The reference wrapper spares a copy of the functor should the callee take it by
            // value.
            ApplyToIndirectLightSamples(std::cref(addIndirect));
            // The collapsed colour holds the gathered light; an open cut must add it here.
            addDiffuse(cut->GetFinalGatherColour());
        }
        colours.SetElement(E(13), cut->GetSampleRatio());
        colours.SetElement(E(14), cut->GetBudgetUsed());
    }
    // A hit that no direct sample reached has a count of 0 and must not be divided by it.
    if (count != 0) {
        colours.DivideElement(E(8), float(count));
        colours.DivideElement(E(5), float(count));
    }
    // Set before the opacity loop below, which scales element 2 as well.
    colours.SetElement(E(2), evaluator.GetParameters().diffuseColour);

    const float f = material.GetOcclusionFactor();
    if (f > 0.0f) {
        // With f 1.5 and an occluded fraction of 0.8, G is 1.2 and keep is 0. Element 9 stores G
        // itself, so it can exceed 1.
        const float G = f * GetOccludedFraction();
        // A factor above 1 must darken to black, not turn the colour negative.
        const float keep = std::max(1.0f - G, 0.0f);
        colours.MultiplyElement(E(0), keep);
        colours.MultiplyElement(E(15), keep);
        colours.SetElement(E(9), G);
    }
    // Times 1 changes no value, and a matte opaque surface (most of CornellBench) has both.
    if (kRefl != 0.0f)
        for (unsigned e : {0u, 15u, 1u, 4u, 12u})
            colours.MultiplyElement(E(e), 1.0f - kRefl);
    // The refraction added later is scaled by transparency * (1 - kRefl), which completes this
    // split. With kRefl 0.2 and transparency 0.25, element 0 takes 0.6 of the lit part, 0.2 of the
    // refraction and 0.2 of the reflection.
    if (opacity != 1.0f)
        for (unsigned e : {0u, 15u, 12u, 2u, 5u})
            colours.MultiplyElement(E(e), opacity);
}

// Returns elements 0 and 12 of one reflection after fading, tinting and volume absorption, in that
// order. The caller averages them over all reflections.
ORNShaderMaterial::Sample::ReflectionColours ORNShaderMaterial::Sample::ComputeReflection(
    const SampleContext& child, float kRefl, const Colour& R, const WorldSpaceSample* reflection,
    const WorldSpaceSample* falloff, const ORNShaderMaterial& material,
    const MapSampleCache& cache) const {
    // A missing reflection enters the caller's average as black.
    if (!reflection)
        return {Colour(0, 0, 0, 1), Colour(0, 0, 0, 1)};
    const Parameters& p = material.GetParameters();
    SampleContext context = child;
    context.originTag = 1;
    // A background already in the context wins, then the map in this material's environment slot,
    // then the global override.
    if (!context.backgroundMap) {
        context.backgroundMap = material.GetMap(EnvironmentSlot).map;
        if (!context.backgroundMap)
            context.backgroundMap = Globals::globalEnvironmentOverride.get();
    }
    // The factor needs a name to live until the function returns; an unnamed temporary would be
    // gone before the reflection is evaluated.
    const ScopedFactor weight = context.PushContributionFactor(kRefl);
    const ElementColours seen = reflection->GetColours(&context);
    Colour c0 = seen.CreateColour(E(0));
    Colour c12 = seen.CreateColour(E(12));

    const float fd = p.reflectionFalloff;
    const bool hasFalloffColour = p.falloffColour.a != 0.0f;
    if (fd != 0.0f) {
        if (falloff) {
            Colour to0, to12;
            if (hasFalloffColour) {
                to0 = Rgb(p.falloffColour, 1.0f);
                to12 = Colour(0, 0, 0, 1);
            } else {
                SampleContext behind = context;
                behind.originTag = 5;
                const ElementColours far = falloff->GetColours(&behind);
                to0 = far.CreateColour(E(0));
                to12 = far.CreateColour(E(12));
            }
            // With fd 200 and d 50 the blend is 0.25, so a c0 of 1 fading to 0.2 becomes 0.8. From
            // fd onwards the target replaces the reflection entirely.
            const float d = reflection->GetDistanceToPoint(GetWorldPosition());
            if (d >= fd) {
                c0 = to0;
                c12 = to12;
            } else {
                c0 = Lerp(c0, to0, d / fd);
                c12 = Lerp(c12, to12, d / fd);
            }
        } else if (hasFalloffColour) {
            c0 = Rgb(p.falloffColour, 1.0f);
        }
    }
    const Colour tint = ScaledRgb(R, kRefl);
    c0 = TimesRgb(c0, tint);
    c12 = TimesRgb(c12, tint);
    // On a leaving ray the reflection is the part that stays inside, so it takes the volume tint
    // that the refraction goes without.
    if (exiting) {
        const float vf = ComputeVolumeFactor(&child);
        const Colour T = cache.ColourRead(TransmissionColourSlot, p.transmissionColour);
        const Colour volume(T.r * vf + (1.0f - vf), T.g * vf + (1.0f - vf),
                            T.b * vf + (1.0f - vf), 1.0f);
        c0 = TimesRgb(c0, volume);
        c12 = TimesRgb(c12, volume);
    }
    return {c0, c12};
}

} // namespace Vorel
