/*
 * Gathers the children of an ORN surface hit and gives shading what it needs from them.
 * GenerateChildRays asks for occlusion samples, then once for light samples, reflections and
 * refractions, dividing the weight between these through ComputeKRefl and the transparency. The
 * traced children land in arrays owned by the sample, which ApplyToChildren walks,
 * GetChildContribution weighs and Delete gives back. ComputeVolumeFactor reads the first child
 * inside the solid, so it depends on the rays having been traced. The remaining methods turn the
 * material's maps into BRDF parameters and normals.
 */
#include "materials/ORNSample.h"

#include "core/DisturbedNormalRandomSampler.h"
#include "core/Globals.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomGeneratorSobol.h"
#include "core/ThreadRandomGen.h"
#include "materials/OrnBRDF.h"
#include "scene/CommonOriginsRayQuadBuilder.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/Intersectable.h"
#include "scene/Primitive.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/Scene.h"
#include "scene/SceneBackground.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Vorel {

namespace {

// Branches that reach the pixel with less weight than this are not followed.
constexpr float MinBranchWeight = 1e-5f;

bool Worth(const Context& context, float weight) {
    return context.importance * context.contribution * weight > MinBranchWeight;
}

// Not turned towards the ray, unlike GetFacingGeometricNormal; code that needs a facing normal
// must turn it itself.
Vector WorldGeometricNormal(const MaterialSample& sample) {
    return AsVector(
        Normalize(sample.GetPrimitive()->GetGeometricNormal() * sample.TransformToWorldSpace()));
}

} // namespace

ORNShaderMaterial::Sample::Sample(Context& context, const ORNShaderMaterial& material)
    : MaterialSample(context), SampleBase(context), rayLevel_(context.ray->level),
      maker_(&material) {
    solidSurface = !material.GetParameters().thinWall;
}

const ORNShaderMaterial* ORNShaderMaterial::Sample::AsOrn(const Material* material) const {
    // A failing dynamic_cast compares type names all the way up; the casts of every hit took
    // 2 % of an area-lit render (CornellBench).
    if (material == maker_)
        return maker_;
    // The material asked about can be another one, for instance a pending override, so the cast
    // remains as the slower way. It gives null for null and for other kinds of material.
    return dynamic_cast<const ORNShaderMaterial*>(material);
}

bool ORNShaderMaterial::Sample::GenerateChildRays(Context& context) {
    const SavedMaterials saved = PushContext(context);
    // This stands outside the guard below, so the occlusion part is asked on each call, while the
    // other children are made once.
    bool traced = OccludedMaterial::Sample::GenerateChildRays(context);
    // Read after PushContext, which may have put an override in place of the material that made
    // this sample.
    const ORNShaderMaterial* material = AsOrn(context.material);
    // Direct light is gathered with the other children, once: a second call would add every
    // light's samples again.
    if (material && !AreChildrenGenerated()) {
        // Light samples count only for the opaque share. With transparency 1 the opacity is 0,
        // Worth fails and no light is sampled.
        const float opacity =
            1.0f - EvaluateMap(TransparencySlot, material->GetParameters().transparency, *material);
        if (Worth(context, opacity)) {
            // The factor must be a named variable: it holds until the end of this block, covering
            // the light samples but not the reflection and refraction rays.
            const ScopedFactor weight = context.PushContributionFactor(opacity);
            GenerateLightSamples(context);
        }
        context.side = 2;
        GenerateInitialChildRays(context, *material);
        SetChildrenGenerated();
        traced = true;
    }
    context.side = 2;
    PopContext(context, saved);
    return traced;
}

void ORNShaderMaterial::Sample::GenerateInitialChildRays(Context& context,
                                                         const ORNShaderMaterial& material) {
    const float kRefl = ComputeKRefl(material);
    const float t = EvaluateMap(TransparencySlot, material.GetParameters().transparency, material);
    // A count of zero means these rays have not been made yet, which keeps a repeated call from
    // replacing the arrays.
    if (reflectionCount_ == 0 && Worth(context, kRefl))
        GenerateReflectionRays(context, material, kRefl);
    if (refractionCount_ == 0) {
        // Refraction gets what reflection leaves over: kRefl = 0.2 and t = 0.5 give 0.4.
        const float kT = (1.0f - kRefl) * t;
        if (Worth(context, kT))
            GenerateRefractionRays(context, material, kT);
    }
}

float ORNShaderMaterial::Sample::ComputeKRefl(const ORNShaderMaterial& material) const {
    const Parameters& p = material.GetParameters();
    // Any reflectance times a reflectivity of 0 is 0, or NaN where the reflectance is not
    // finite, and both give 0 below: a matte surface skips the maps and the mapped normal, a
    // twentieth of the point-lit CornellBench's shading.
    if (p.reflectivity == 0.0f)
        return 0.0f;
    const MaterialShadingContext at = CreateShadingContext();
    const MapSampleCache cache(material, at);
    const float c = Dot(GetViewDirection(), AsVector(GetMappedNormal(true, material)));
    float r;
    if (p.customReflectivity) {
        // Linear between the two settings, with |c| = 1 facing and 0 glancing. Facing 0.1,
        // glancing 0.9 and |c| = 0.25 give 0.8 * 0.75 + 0.1 = 0.7.
        r = (p.glancingReflectivity - p.facingReflectivity) * (1.0f - std::abs(c)) +
            p.facingReflectivity;
    } else {
        float eta1 = cache.Scalar(OutsideIndexSlot, p.outsideIndex);
        float eta2 = cache.Scalar(IndexOfRefractionSlot, p.indexOfRefraction);
        // The indices change places for a ray that really travelled inside the material. With a
        // thin wall or an opaque surface the outside index stays first.
        const bool leavingTransparentSolid =
            exiting && !p.thinWall && cache.Scalar(TransparencySlot, p.transparency) != 0.0f;
        if (leavingTransparentSolid)
            std::swap(eta1, eta2);
        // The absolute value makes the result independent of which side the mapped normal points
        // to.
        r = Fresnel(std::abs(c), eta1, eta2);
    }
    const float kRefl = r * p.reflectivity;
    // NaN (a NaN map) counts as no reflection rather than poisoning every weight.
    return kRefl > 0.0f ? std::min(kRefl, 1.0f) : 0.0f;
}

int ORNShaderMaterial::Sample::GetAdjustedNumReflectionSamples(
    const Context& context, const ORNShaderMaterial& material) const {
    // A ray leaving a solid gets a single reflection, which limits how fast rays multiply between
    // inner walls.
    return exiting ? 1 : material.GetAdjustedNumReflSamples(context);
}

DisturbedNormalRandomSampler
ORNShaderMaterial::Sample::GetDisturbedNormalSampler(const ORNShaderMaterial& material,
                                                     RandomNumberGenerator& generator) const {
    const Parameters& p = material.GetParameters();
    Vector N = AsVector(GetMappedNormal(true, material));
    // The normal is turned before the frame is built, so T and B belong to the side that was hit.
    if (IsBackFace())
        N = -N;
    const Normal tangent =
        Normal(GetPrimitive()->GetTangent(GetHitST(), 1)) * TransformToWorldSpace();
    const Vector T = TangentOrPerpendicular(AsVector(tangent), N);
    const Vector B = Cross(N, T);
    const float glossiness =
        std::min(EvaluateMap(ReflectionGlossinessSlot, p.reflectionGlossiness, material), 1.0f);
    // Glossiness 0.6 gives g = 0.1, and 1 or more gives 0. The second spread is scaled by the
    // ratio of the anisotropies: 0.2 over 0.4 halves it to 0.05.
    const float g = (1.0f - glossiness) * 0.25f;
    return DisturbedNormalRandomSampler(generator, N, T, B, g,
                                        g * p.anisotropyU / p.anisotropyV,
                                        p.anisotropyRotationRadians);
}

Vector ORNShaderMaterial::Sample::RejectionSampledAlteredNormal(
    DisturbedNormalRandomSampler& sampler, const Vector& Ng, const Vector& D) {
    const Vector Nf = Dot(D, Ng) > 0.0f ? -Ng : Ng;
    Vector m;
    for (int attempt = 0; attempt < 8; ++attempt) {
        m = sampler.getRandomSample();
        // Makes m oppose the ray, which holds for the returned normal whether or not it was
        // accepted.
        if (Dot(D, m) > 0.0f)
            m = -m;
        const Vector R = D - m * (2.0f * Dot(D, m));
        if (Dot(R, Nf) >= 0.0f)
            break;
    }
    return m;
}

WorldSpaceSample** ORNShaderMaterial::Sample::AllocateChildren(Context& context,
                                                               unsigned count) {
    auto** children =
        static_cast<WorldSpaceSample**>(context.AllocateSampleMemory(count * sizeof(void*)));
    // A place whose ray is not traced or finds nothing must read as null, because the walks over
    // the children test for that.
    std::fill(children, children + count, nullptr);
    return children;
}

void ORNShaderMaterial::Sample::GenerateReflectionRays(Context& context,
                                                       const ORNShaderMaterial& material,
                                                       float kRefl) {
    const auto* eye = dynamic_cast<const EyeRay*>(context.ray);
    // For a ray that is not an eye ray the count stays 0, which readers take as no reflections.
    if (!eye)
        return;
    // Both factors must live until after Flush: the rays carry the weight kRefl, and each of the n
    // rays an importance of 1 / n.
    const ScopedFactor contribution = context.PushContributionFactor(kRefl);
    const Vector Ng = WorldGeometricNormal(*this);
    const int n = GetAdjustedNumReflectionSamples(context, material);
    const ScopedFactor importance = context.PushImportanceFactor(1.0f / float(n));
    // The array has to exist before the rays are built, since each ray is given the address of its
    // place in it.
    reflections_ = AllocateChildren(context, unsigned(n));
    reflectionCount_ = std::uint16_t(n);
    const bool falloff = material.GetParameters().reflectionFalloff != 0.0f;
    if (falloff) {
        falloffs_ = AllocateChildren(context, unsigned(n));
        falloffCount_ = std::uint16_t(n);
    }
    // The Sobol sequence drives the main normals, while the ordinary generator drives the two
    // companions, so these use up no Sobol points.
    DisturbedNormalRandomSampler sobol = GetDisturbedNormalSampler(material, GetThreadSobolGen());
    DisturbedNormalRandomSampler random =
        GetDisturbedNormalSampler(material, GetThreadRandomGen());

    if (int(eye->level) >= material.GetReflectionDepthLimit()) {
        // Too deep to trace: each place shows the background along its reflected direction.
        const SceneBackground* background = Globals::GetScene()->GetBackground();
        for (int i = 0; i < n; ++i) {
            // No rejection test here: the direction is used for a background lookup, and no
            // falloff place is passed.
            const ReflectionRay ray(*eye, Normal(sobol.getRandomSample()), Normal(Ng), nullptr);
            reflections_[i] = background ? background->NewMissSample(ray, context) : nullptr;
        }
        return;
    }
    Normal dNdx, dNdy;
    eye->GetdNdXdY(dNdx, dNdy);
    const Vector D = eye->direction;
    CommonOriginsRayQuadBuilder<ReflectionRay> builder(context);
    for (int i = 0; i < n; ++i) {
        const Vector m0 = RejectionSampledAlteredNormal(sobol, Ng, D);
        // The companions stand for the neighbouring pixels in x and y: each gets its own draw,
        // shifted by the change of the normal over one pixel.
        const Vector m1 = RejectionSampledAlteredNormal(random, Ng, D) + AsVector(dNdx);
        const Vector m2 = RejectionSampledAlteredNormal(random, Ng, D) + AsVector(dNdy);
        ReflectionRay ray(*eye, Normal(m0), Normal(m1), Normal(m2), Normal(Ng),
                          falloff ? &falloffs_[i] : nullptr);
        ray.parentSample = this;
        ray.resultSlot = &reflections_[i];
        builder.Add(ray);
    }
    // Rays may still be waiting in the builder when the loop ends, so it is flushed while the
    // weight factors are in force.
    builder.Flush();
}

void ORNShaderMaterial::Sample::GenerateRefractionRays(Context& context,
                                                       const ORNShaderMaterial& material,
                                                       float kT) {
    const auto* eye = dynamic_cast<const EyeRay*>(context.ray);
    if (!eye)
        return;
    const Parameters& p = material.GetParameters();
    if (!material.IsFullyTransparent()) {
        const float t = EvaluateMap(TransparencySlot, p.transparency, material);
        // Negated so that a NaN transparency also ends here. With full detail a transparency above
        // 0 is enough, however small.
        if (!(t > MinBranchWeight || (context.fullDetail && t > 0.0f)))
            return;
    }
    const bool entering = solidSurface && !exiting;
    // For a thin wall solidSurface is false and these two values go unused, because e keeps its
    // value of 1 below.
    const float eta1 = entering ? p.outsideIndex : p.indexOfRefraction;
    const float eta2 = entering ? p.indexOfRefraction : p.outsideIndex;
    // Unlike reflections, refractions beyond the depth limit get no background sample; the count
    // stays 0.
    if (int(eye->level) >= material.GetRefractionDepthLimit())
        return;
    int n = 1;
    // A ratio of 1 sends the ray straight on, as a thin wall needs.
    float e = 1.0f;
    if (!p.thinWall) {
        e = eta1 / eta2;
        // Several rays are spent only on entering a denser medium. A leaving ray or a thin wall
        // gets one.
        if (e < 1.0f && !exiting)
            n = GetAdjustedNumReflectionSamples(context, material);
    }
    const ScopedFactor importance = context.PushImportanceFactor(1.0f / float(n));
    refractions_ = AllocateChildren(context, unsigned(n));
    refractionCount_ = std::uint16_t(n);
    const ScopedFactor contribution = context.PushContributionFactor(kT);

    DisturbedNormalRandomSampler sobol = GetDisturbedNormalSampler(material, GetThreadSobolGen());
    DisturbedNormalRandomSampler random =
        GetDisturbedNormalSampler(material, GetThreadRandomGen());
    Normal dNdx, dNdy;
    eye->GetdNdXdY(dNdx, dNdy);
    const Vector Ng = WorldGeometricNormal(*this);
    const Vector D = eye->direction;
    CommonOriginsRayQuadBuilder<TransmissionRay> builder(context);
    for (int i = 0; i < n; ++i) {
        const Vector m0 = RejectionSampledAlteredNormal(sobol, Ng, D);
        const Vector m1 = RejectionSampledAlteredNormal(random, Ng, D) + AsVector(dNdx);
        const Vector m2 = RejectionSampledAlteredNormal(random, Ng, D) + AsVector(dNdy);
        // With e = 1.5 and c = -0.5 the test gives 1 - 0.75 * 2.25 = -0.6875, so there is no
        // refracted ray. The place stays null but is still counted in n.
        const float c = Dot(D, m0);
        // Beyond the critical angle the place stays empty: the light is all reflected.
        if (1.0f - (1.0f - c * c) * e * e < 0.0f)
            continue;
        TransmissionRay ray(*eye, Normal(m0), Normal(m1), Normal(m2), Normal(Ng), e);
        ray.parentSample = this;
        ray.resultSlot = &refractions_[i];
        builder.Add(ray);
    }
    builder.Flush();
}

void ORNShaderMaterial::Sample::Delete(SampleAllocator& allocator) {
    // Only the arrays are handed back here, not the samples they point to. It happens before the
    // base Delete, while the members can still be read.
    for (WorldSpaceSample** children : {reflections_, falloffs_, refractions_})
        if (children)
            allocator.Delete(children);
    Shader::Sample::Delete(allocator);
}

namespace {

template <class Visit, class Children>
bool VisitChildren(const Visit& visit, Children* const* children, unsigned count,
                   const SampleContext* ctx) {
    for (unsigned i = 0; i < count; ++i)
        if (children[i] && !visit(children[i], ctx))
            return false;
    return true;
}

template <class Self, class Visit>
bool ApplyToORNChildren(Self& self, const Visit& visit, const SampleContext* ctx,
                        WorldSpaceSample* const* refractions, unsigned refractionCount,
                        WorldSpaceSample* const* reflections, unsigned reflectionCount,
                        WorldSpaceSample* const* falloffs, unsigned falloffCount) {
    // Without a context nothing is pushed, and the children are visited in the same order with
    // null.
    if (!ctx) {
        return self.LitMaterial::Sample::ApplyToChildren(visit, nullptr) &&
               VisitChildren(visit, refractions, refractionCount, nullptr) &&
               VisitChildren(visit, reflections, reflectionCount, nullptr) &&
               VisitChildren(visit, falloffs, falloffCount, nullptr);
    }
    const SampleContext pushed = self.PushSampleContext(ctx);
    if (!self.LitMaterial::Sample::ApplyToChildren(visit, &pushed))
        return false;
    // One copy serves the three groups, with the tag changed before each: 2 for refractions, 1 for
    // reflections, 5 for falloffs.
    SampleContext child = pushed;
    child.originTag = 2;
    if (!VisitChildren(visit, refractions, refractionCount, &child))
        return false;
    child.originTag = 1;
    if (!VisitChildren(visit, reflections, reflectionCount, &child))
        return false;
    child.originTag = 5;
    return VisitChildren(visit, falloffs, falloffCount, &child);
}

} // namespace

bool ORNShaderMaterial::Sample::ApplyToChildren(const Visitor& visit, const SampleContext* ctx) {
    return ApplyToORNChildren(*this, visit, ctx, refractions_, refractionCount_, reflections_,
                              reflectionCount_, falloffs_, falloffCount_);
}

bool ORNShaderMaterial::Sample::ApplyToChildren(const ConstVisitor& visit,
                                                const SampleContext* ctx) const {
    return ApplyToORNChildren(*this, visit, ctx, refractions_, refractionCount_, reflections_,
                              reflectionCount_, falloffs_, falloffCount_);
}

float ORNShaderMaterial::Sample::GetChildContribution(const Shader::Sample* child) const {
    for (unsigned i = 0; i < reflectionCount_; ++i)
        if (reflections_[i] == child)
            return 1.0f / float(reflectionCount_);
    for (unsigned i = 0; i < falloffCount_; ++i)
        if (falloffs_[i] == child)
            return 1.0f / float(reflectionCount_);
    // Light samples and refractions end up here with full weight.
    return 1.0f;
}

std::shared_ptr<BRDFSampler>
ORNShaderMaterial::Sample::CreateBRDFSampler(const Material& material) const {
    if (!Globals::importanceSampleBRDF)
        return nullptr;
    const ORNShaderMaterial* orn = AsOrn(&material);
    if (!orn)
        return nullptr;
    // The sampler is built around the shading normal without the normal map, whereas
    // GetBumpShadingNormal returns the mapped one. Both are turned by the same IsLitBackFace test.
    Vector N = AsVector(GetNormal());
    if (IsLitBackFace())
        N = -N;
    // Rounding can push the product of two unit vectors slightly above 1, so the cosine is capped.
    const float cv = std::min(std::abs(Dot(N, GetViewDirection())), 1.0f);
    const OrnBRDFEvaluator evaluator(N, GetViewDirection(), cv,
                                     MappedBRDFParameters(*orn, MapSampleCache(*orn, CreateShadingContext())));
    return OrnBRDFSampler::Create(evaluator);
}

Normal ORNShaderMaterial::Sample::GetBumpShadingNormal(const Material* material) const {
    const ORNShaderMaterial* orn = AsOrn(material);
    if (!orn)
        return LitMaterial::Sample::GetBumpShadingNormal(material);
    const Normal n = GetMappedNormal(false, *orn);
    return IsLitBackFace() ? -n : n;
}

const OccludedMaterial*
ORNShaderMaterial::Sample::GetOccludedMaterial(const Material& material) const {
    if (&material == maker_)
        return maker_;
    // Wider than AsOrn: another kind of material is accepted here if it has an occlusion part.
    return dynamic_cast<const OccludedMaterial*>(&material);
}

OrnBRDFParameters
ORNShaderMaterial::Sample::MappedBRDFParameters(const ORNShaderMaterial& material,
                                                const MapSampleCache& cache) {
    // If the material offers ready parameters, they are returned as they are and the cache is not
    // read.
    if (const OrnBRDFParameters* unmapped = material.GetUnmappedBRDFParameters())
        return *unmapped;
    return ReadBRDFParameters(material, cache);
}

OrnBRDFParameters
ORNShaderMaterial::Sample::ReadBRDFParameters(const ORNShaderMaterial& material,
                                              const MapSampleCache& cache) {
    const Parameters& p = material.GetParameters();
    OrnBRDFParameters b;
    // Each value comes from its map slot, with the plain setting passed along. The cache must have
    // been made for this same material. The anisotropic flag has no slot and is copied directly.
    b.diffuseColour = cache.ColourRead(DiffuseColourSlot, p.diffuseColour);
    b.diffuseWeight = cache.Scalar(DiffuseWeightSlot, p.diffuseWeight);
    b.roughness = cache.Scalar(RoughnessSlot, p.roughness);
    b.specularIndex = cache.Scalar(SpecularIndexSlot, p.specularIndex);
    b.outsideIndex = cache.Scalar(OutsideIndexSlot, p.outsideIndex);
    b.anisotropyU = cache.Scalar(AnisotropyUSlot, p.anisotropyU);
    b.specularRoughness = cache.Scalar(SpecularRoughnessSlot, p.specularRoughness);
    b.anisotropyV = cache.Scalar(AnisotropyVSlot, p.anisotropyV);
    b.anisotropyRotationRadians = cache.Scalar(AnisotropyRotationSlot, p.anisotropyRotationRadians);
    b.anisotropic = p.anisotropicSpecular;
    b.lacquerColour = cache.ColourRead(LacquerColourSlot, p.lacquerColour);
    b.lacquerThickness = cache.Scalar(LacquerThicknessSlot, p.lacquerThickness);
    b.specularColour = cache.ColourRead(SpecularColourSlot, p.specularColour);
    b.phongExponent = cache.Scalar(PhongExponentSlot, p.phongExponent);
    b.phongWeight = cache.Scalar(PhongWeightSlot, p.phongWeight);
    return b;
}

// The first child on the inside of the material is where the segment inside ends: an internal
// reflection of a leaving ray, or the refraction of an entering one.
float ORNShaderMaterial::Sample::ComputeVolumeFactor(const SampleContext* ctx) const {
    const ORNShaderMaterial* material = ctx ? AsOrn(ctx->material) : nullptr;
    if (!material || material->GetParameters().thinWall)
        return 1.0f;
    const WorldSpaceSample* inside = nullptr;
    // This looks forward to a child, where the photon sample looks back to the previous hit.
    // Without a traced child inside, for instance after total reflection on entry, the factor is
    // 1.
    if (exiting)
        inside = reflectionCount_ ? reflections_[0] : nullptr;
    else
        inside = refractionCount_ ? refractions_[0] : nullptr;
    if (!inside)
        return 1.0f;
    const float vr =
        EvaluateMap(VolumeRangeSlot, material->GetParameters().volumeRange, *material);
    // Also catches a NaN range, and keeps the division below from dividing by zero.
    if (!(vr > 0.0f))
        return 1.0f;
    const float d = inside->GetDistanceToPoint(GetWorldPosition());
    // Range 4 and distance 1 give 1 - 3 / 4 = 0.25; a segment as long as the range or longer gives
    // 1.
    return 1.0f - std::max(vr - d, 0.0f) / vr;
}

void ORNShaderMaterial::Sample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("ORNShaderMaterial::Sample");
}

void ORNShaderMaterial::Sample::OutputDetails(SampleTreeOutputter& out) const {
    // The outputter's context is replaced before the parts print, so they see the one this
    // sample's children receive.
    out.SetSampleContext(
        std::make_unique<SampleContext>(PushSampleContext(out.GetSampleContext())));
    LitMaterial::Sample::OutputDetails(out);
    OutputOcclusionDetails(out);
    out.PrintLine(exiting ? "View Direction: [I->O]" : "View Direction: [O->I]");
    OutputBaseDetails(out);
    MaterialSample::OutputDetails(out);
}

} // namespace Vorel
