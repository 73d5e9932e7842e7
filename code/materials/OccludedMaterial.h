#pragma once

#include "core/AtomicU32.h"
#include "scene/MaterialTrait.h"
#include "scene/OcclusionCounter.h"
#include "scene/SceneChangeInvalidation.h"

#include <cstdint>

namespace Vorel {

class Context;
class Material;
class MaterialSample;
class SampleTreeOutputter;

// Ambient-occlusion settings of a material: its own, or the render settings' defaults.
class OccludedMaterial : public virtual MaterialTrait {
public:
    class Sample;

    OccludedMaterial(std::uint16_t samples, float maxDistance, float factor,
                     bool useMaterialSettings);

    bool IsAmbientOcclusionEnabled() const;
    std::uint16_t GetNoOcclusionSamples() const;
    float GetOcclusionFactor() const;
    float GetMaxOcclusionDistance() const;
    bool UsesMaterialSettings() const { return useMaterialSettings_; }

    // Takes other's settings where they differ, a FullRetrace each; other gets the old ones.
    SceneChangeInvalidation ReplaceWith(OccludedMaterial& other);

protected:
    ~OccludedMaterial() = default;

private:
    std::uint16_t occlusionSamples_;
    float maxOcclusionDistance_;
    bool useMaterialSettings_;
    float occlusionFactor_;
};

// The occlusion part of a sample: traces the rays its material's settings still ask for, in
// common-origin packets of four, and counts those that something opaque stops.
class OccludedMaterial::Sample : public OcclusionCounter {
public:
    // The owning kind calls it from its own GenerateChildRays, with its context pushed. Each call
    // traces only the rays the current sample count still asks for; false when it traced none.
    bool GenerateChildRays(Context& context);

    virtual const OccludedMaterial* GetOccludedMaterial(const Material& material) const = 0;
    virtual const MaterialSample* GetMaterialSample() const = 0;
    virtual MaterialSample* GetMaterialSample() = 0;

    void CountOccludedRay() override { occluded_.Increment(); }
    // occluded / traced, 0 before any ray.
    float GetOccludedFraction() const;
    std::uint32_t GetTraced() const { return traced_; }
    std::uint32_t GetOccluded() const { return occluded_; }
    // "Occlusion: 0.25 (1/4)".
    void OutputOcclusionDetails(SampleTreeOutputter& out) const;

protected:
    ~Sample() = default;

private:
    std::uint32_t traced_ = 0;
    AtomicU32 occluded_;
};

} // namespace Vorel
