#pragma once

#include "materials/LitMaterialSample.h"
#include "materials/MaterialSample.h"
#include "materials/ORNSampleBase.h"
#include "materials/OccludedMaterial.h"

#include <cstdint>

namespace Vorel {

class DisturbedNormalRandomSampler;
class OrnBRDFEvaluator;
class RandomNumberGenerator;
struct OrnBRDFParameters;

// The shading sample of a hit on an ORN surface by an eye, reflection or refraction ray. It
// traces ambient-occlusion rays, gathers direct light, and traces glossy or mirror reflection and
// refraction rays, four at a time when they share the hit as origin; evaluation turns them into
// the render elements.
class ORNShaderMaterial::Sample final : public MaterialSample,
                                        public LitMaterial::Sample,
                                        public OccludedMaterial::Sample,
                                        public SampleBase {
public:
    // From a context whose current ray hit material.
    Sample(Context& context, const ORNShaderMaterial& material);

    // Occlusion rays on every call; direct light, reflection and refraction once.
    bool GenerateChildRays(Context& context) override;
    void Delete(SampleAllocator& allocator) override;
    // Light samples, then refraction (tag 2), reflection (tag 1) and falloff (tag 5) children.
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override;
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override;
    // A glossy branch of n rays weighs each 1/n.
    float GetChildContribution(const Shader::Sample* child) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }
    ElementColours EvaluateColours(const SampleContext* ctx) const override;
    std::shared_ptr<BRDFSampler> CreateBRDFSampler(const Material& material) const override;
    Normal GetBumpShadingNormal(const Material* material) const override;
    const OccludedMaterial* GetOccludedMaterial(const Material& material) const override;
    float ComputeVolumeFactor(const SampleContext* ctx) const override;
    const MaterialSample* GetMaterialSample() const override { return this; }
    MaterialSample* GetMaterialSample() override { return this; }

    void GenerateInitialChildRays(Context& context, const ORNShaderMaterial& material);
    void GenerateReflectionRays(Context& context, const ORNShaderMaterial& material, float kRefl);
    void GenerateRefractionRays(Context& context, const ORNShaderMaterial& material, float kT);
    // 1 for a ray leaving the material, else the material's count under the context's
    // importance.
    int GetAdjustedNumReflectionSamples(const Context& context,
                                        const ORNShaderMaterial& material) const;
    // The reflectance towards the viewer, in [0, 1].
    float ComputeKRefl(const ORNShaderMaterial& material) const;

    // Glossy normals around the reflective shading normal, spread by the mapped glossiness.
    DisturbedNormalRandomSampler GetDisturbedNormalSampler(const ORNShaderMaterial& material,
                                                           RandomNumberGenerator& generator) const;
    // A normal whose mirror direction stays on the incoming side of the geometric normal Ng,
    // within 8 draws; otherwise the eighth draw.
    static Vector RejectionSampledAlteredNormal(DisturbedNormalRandomSampler& sampler,
                                                const Vector& Ng, const Vector& D);

    // The lobe parameters at this hit: the material's own while it maps none of them, else
    // read through the cache.
    static OrnBRDFParameters MappedBRDFParameters(const ORNShaderMaterial& material,
                                                  const MapSampleCache& cache);
    // Always read through the cache.
    static OrnBRDFParameters ReadBRDFParameters(const ORNShaderMaterial& material,
                                                const MapSampleCache& cache);

    std::uint16_t GetReflectionCount() const { return reflectionCount_; }
    std::uint16_t GetFalloffCount() const { return falloffCount_; }
    std::uint16_t GetRefractionCount() const { return refractionCount_; }
    WorldSpaceSample* GetReflection(unsigned i) const { return reflections_[i]; }
    WorldSpaceSample* GetFalloff(unsigned i) const { return falloffs_[i]; }
    WorldSpaceSample* GetRefraction(unsigned i) const { return refractions_[i]; }
    std::uint16_t GetRayLevel() const { return rayLevel_; }

private:
    struct ReflectionColours {
        Colour c0;
        Colour c12;
    };

    // The light-dependent elements: direct light, the light cut, occlusion, diffuse colour.
    void GetColoursForNonGlassMode(const SampleContext& child, ElementColours& colours,
                                   const OrnBRDFEvaluator& evaluator, float kRefl,
                                   const ORNShaderMaterial& material,
                                   const MapSampleCache& cache) const;
    ReflectionColours ComputeReflection(const SampleContext& child, float kRefl,
                                        const Colour& R, const WorldSpaceSample* reflection,
                                        const WorldSpaceSample* falloff,
                                        const ORNShaderMaterial& material,
                                        const MapSampleCache& cache) const;
    WorldSpaceSample** AllocateChildren(Context& context, unsigned count);
    // material as an ORN material, or null. Mostly it is the material that made this sample,
    // known without a dynamic_cast.
    const ORNShaderMaterial* AsOrn(const Material* material) const;

    WorldSpaceSample** reflections_ = nullptr;
    std::uint16_t reflectionCount_ = 0;
    WorldSpaceSample** falloffs_ = nullptr;
    std::uint16_t falloffCount_ = 0;
    WorldSpaceSample** refractions_ = nullptr;
    std::uint16_t refractionCount_ = 0;
    std::uint16_t rayLevel_ = 0;
    const ORNShaderMaterial* maker_;
};

} // namespace Vorel
