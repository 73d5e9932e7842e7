#pragma once

#include "core/Vector.h"
#include "scene/Light.h"
#include "scene/LitMaterial.h"
#include "scene/ShaderSample.h"

#include <boost/container/small_vector.hpp>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace Vorel {

class BRDFSampler;
class Context;
class LightCutBase;
class Material;
class MaterialSample;
class SampleContext;
class SampleTreeOutputter;

// The part of a material's shading sample that gathers direct light at a hit: one sample from
// every light, their shadow rays traced in packets of four, and the light cut of the point once
// global illumination has been generated. A derived sample is also a MaterialSample and
// overrides the tree operations this part shares with it, calling this part's versions.
class LitMaterial::Sample {
public:
    class LightSampleReceiver;

    // Held in the sample for the usual one or two lights: a heap block per shading point took
    // 2.5 % of the point-lit CornellBench in malloc and free.
    using DirectLightSamples = boost::container::small_vector<Light::SampleBase*, 2>;
    using LightSampleVisitor = std::function<bool(Light::SampleBase*, const SampleContext*)>;
    using ConstLightSampleVisitor =
        std::function<bool(const Light::SampleBase*, const SampleContext*)>;

    Sample() = default;
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;
    virtual ~Sample() = default;

    // Replaces the samples of the given lights by new ones, keeping the others in their order.
    virtual void RegenerateSamplesForLights(Context& context,
                                            const std::set<const Light*>& lights);
    // The MaterialSample part of the same sample (the shape OccludedMaterial::Sample's has, so
    // one override answers both).
    virtual const MaterialSample* GetMaterialSample() const = 0;
    virtual MaterialSample* GetMaterialSample() = 0;
    // For lights that draw directions by the BRDF; may be empty.
    virtual std::shared_ptr<BRDFSampler> CreateBRDFSampler(const Material& material) const = 0;
    // The normal light samples are evaluated against: the material sample's normal, turned
    // round on the back face. material is the context's current one and may be null.
    virtual Normal GetBumpShadingNormal(const Material* material) const;
    // Whether the point's colour reads indirect light; a kind whose colour reads only its
    // direct samples answers false and gets no light cut built for it.
    virtual bool AsksForLightCut() const { return true; }
    // The direct light samples as children (origin tag 3); the light cut's samples are not.
    virtual bool ApplyToChildren(const Shader::Sample::Visitor& visit, const SampleContext* ctx);
    virtual bool ApplyToChildren(const Shader::Sample::ConstVisitor& visit,
                                 const SampleContext* ctx) const;
    virtual void OutputType(SampleTreeOutputter& out) const;
    virtual void OutputDetails(SampleTreeOutputter& out) const;

    // One sample from every light of the scene, with every shadow ray traced, then the light
    // cut when global illumination has been generated. Only the first call gathers: a sample
    // traces its children once, and gathering again would add a second set of samples.
    void GenerateLightSamples(Context& context);
    // Asks one light for its sample through receiver; false when the point gets none.
    bool GenerateLightSamples(Context& context, ILightSampleReceiver& receiver,
                              const Light& light);
    // Gathers the direct light; traces no child rays of its own, so false.
    bool GenerateChildRays(Context& context);

    // Every direct light sample, the samples inside sample containers included; the visitor's
    // answers are ignored.
    void ApplyToDirectLightSamples(const LightSampleVisitor& visit);
    void ApplyToDirectLightSamples(const ConstLightSampleVisitor& visit) const;
    // Every direct light sample with its direction and channels at ctx, the samples inside
    // sample containers included, in the order ApplyToDirectLightSamples visits them.
    void ApplyToDirectLight(const SampleContext& ctx, DirectLightVisitor& visit) const;
    // Every sample of the attached light cut, in its order; nothing without a cut.
    void ApplyToIndirectLightSamples(const LightSampleVisitor& visit);
    void ApplyToIndirectLightSamples(const ConstLightSampleVisitor& visit) const;

    const DirectLightSamples& GetDirectLightSamples() const { return directLight_; }
    // The light cut of the point, or null. The per-thread GI buffer owns it.
    LightCutBase* GetLightCut() const { return lightCut_; }
    // Set when the hit is seen from the back: the shading normal and the BRDF sampler are then
    // built for the flipped side.
    bool IsLitBackFace() const { return litBackFace_; }

private:
    friend class LightSampleReceiver;

    // What both gatherings share: every light asked through one receiver, and every shadow ray
    // traced when this returns. The caller has pushed the parent sample.
    template <class Lights>
    void GatherFrom(Context& context, const Lights& lights, const BRDFSampler* sampler,
                    const Normal& shadingNormal);

    // Samples in arrival order. They are children in the shading tree and go with it; only the
    // array is this sample's own.
    DirectLightSamples directLight_;
    LightCutBase* lightCut_ = nullptr;
    bool litBackFace_ = false;
    bool gathered_ = false;
};

// The summed intensity of the direct light arriving in front of the surface: the light cut's
// reference for how much a cluster of virtual lights may be off.
float GetDirectLightIntensity(const LitMaterial::Sample& sample);

} // namespace Vorel
