#pragma once

#include "core/Colour.h"
#include "core/NormalizedVector.h"
#include "core/Vector.h"
#include "maps/MapHolder.h"
#include "materials/SampledLight.h"
#include "scene/Light.h"
#include "scene/SkyLightBase.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>

namespace Vorel {

namespace Interface {
class SkyLight;
}

class BRDFSampler;
class ColourMap2D;
class ConstantMap;
class LatLongMapSampler;

// The environment light: light from every direction of the sky, from the light's own colour and
// map or from the scene background. An environment that is a bitmap or the analytic sky (a map
// that CanBeImportanceSampled, in spherical mapping) gets a LatLongMapSampler so that shading
// points favour its bright parts; the portals borrow it.
//
// The sky lives in world space: its node transform is ignored and every direction it takes or
// gives is a world direction.
class SkyLight : public SkyLightBase, public MapHolderImpl<1> {
public:
    class Sample;
    class SampleContainer;

    // The most directions a shading point asks for.
    static constexpr int MaxRaysPerSample = 4096;
    static constexpr std::uint64_t RegionBudget = 16384;

    SkyLight(const Interface::SkyLight& item, const SceneNodeMap& map);
    ~SkyLight() override;

    // Receivers are handed over in world space.
    bool GenerateSampleInWorldSpace(ILightSampleReceiver& receiver) const override;
    bool GenerateSample(ILightSampleReceiver& receiver) const override;
    bool IsPhotonEmitter() const override { return false; }
    bool Commit() override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;
    SceneChangeInvalidation HandleMapChange(unsigned slot) override;
    void UpdateGlobalEnvironmentOverride() override;

    // The sky's colour seen along a world direction (need not be unit length).
    Colour GetDirectionalColour(const Vector& direction) const;
    // The density with which the sky itself draws the unit direction v at a point of normal n.
    float GetProbability(const Normal& n, const Vector& v) const;
    // raysPerSample, raised to a power of two while a sampler exists.
    int GetMaxRaysPerSample() const;
    // The directions for one shading point under the context's importance: at least 1.
    std::uint16_t GetNumberOfSamples(const Context& context) const;
    // Builds or drops the sampler as the environment asks; run at commit.
    void SetupSamplePickerAndSkyTexture();

    std::shared_ptr<const LatLongMapSampler> GetSampler() const { return sampler_; }
    float GetMultiplier() const { return multiplier_; }
    bool CastsShadows() const { return castShadows_; }
    bool UsesOwnEnvironment() const { return environmentSource_ != 0; }
    const Colour& GetSkyColour() const { return skyColour_; }

private:
    struct Environment {
        const ColourMap2D* map = nullptr;
        float amount = 0;
        Colour colour;
    };
    Environment GetEnvironment() const;
    // Whether the environment has a map in use (the background's, or slot 0 at an amount).
    bool HasEnvironmentMap() const;
    void ListenToBackgroundMap(ColourMap2D* map);

    Point position_;
    float multiplier_;
    std::uint32_t environmentSource_;
    Colour skyColour_;
    bool castShadows_;
    int raysPerSample_;
    float skyValue1_;
    float skyValue2_;
    bool environmentOverride_;
    std::shared_ptr<const LatLongMapSampler> sampler_;
    const ColourMap2D* skyTexture_ = nullptr;
    SceneNodeRef<ConstantMap> overrideMap_;
    bool rebuildSampler_ = false;
    // A change of the background's map rebuilds the sampler made from it.
    boost::signals2::scoped_connection backgroundMapConnection_;
};

// What the sky hands one shading point: n directions with their colours and densities, traced as
// shadow rays in packets of four. A direction becomes a Sample only while it is visited.
class SkyLight::SampleContainer : public LightSample, public LightTrait::SampledLight::SampleContainer {
public:
    // Directions from the sky's sampler, else the BRDF sampler, else cosine-weighted about
    // normal (cosine) or uniform over the sphere. Arrays come from the context's sample memory.
    SampleContainer(Context& context, std::uint16_t count, const Normal& normal,
                    const SkyLight& light, const BRDFSampler* sampler, bool cosine);

    // Shadow rays for the next count directions; true when one was traced. A full container
    // adds nothing.
    bool GenerateNewSamples(Context& context, std::uint16_t count,
                            LitMaterial::Sample& sample) override;
    bool ApplyToSamples(const LitMaterial::Sample::LightSampleVisitor& visit) override;
    bool ApplyToSamples(const LitMaterial::Sample::ConstLightSampleVisitor& visit) const override;
    void ApplyToDirectLight(const SampleContext& ctx, DirectLightVisitor& visit) const override {
        LightTrait::ApplyToEachSample(*this, ctx, visit);
    }
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override;
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override;
    void Delete(SampleAllocator& allocator) override;
    Vector GetWorldDirection(const SampleContext*) const override { return Vector(0, 0, 0); }
    LightChannels EvaluateLightChannels(const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    const SkyLight& GetSkyLight() const;
    // The visited sample of direction i.
    SkyLight::Sample MakeSample(std::uint16_t i) const;

    std::uint16_t samples = 0;
    std::uint16_t maxSamples;
    NormalizedVector* directions = nullptr;
    // Density per unit solid angle; 0 marks a direction that adds nothing and traces no ray.
    float* probabilities = nullptr;
    Colour* colours = nullptr;
    WorldSpaceSample** shadowSamples = nullptr;
    std::uint8_t* blockedFlags = nullptr;
};

// One sky direction seen as a light sample.
class SkyLight::Sample final : public LightSample {
public:
    Sample(const SampleContainer& owner, std::uint16_t index);

    const WorldSpaceSample* GetShadowSample() const override { return *shadowSlot_; }
    WorldSpaceSample* GetShadowSample() override { return *shadowSlot_; }
    WorldSpaceSample** GetShadowSampleRef() override { return shadowSlot_; }
    void SetBlocked() override { *blockedFlag_ = 1; }
    bool IsBlocked() const override { return *blockedFlag_ != 0; }
    Vector GetWorldDirection(const SampleContext*) const override { return direction_; }
    LightChannels EvaluateLightChannels(const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    float GetProbability() const { return probability_; }

private:
    Colour colour_;
    Vector direction_;
    WorldSpaceSample** shadowSlot_;
    std::uint8_t* blockedFlag_;
    float probability_;
    const SampleContainer* container_;
};

} // namespace Vorel
