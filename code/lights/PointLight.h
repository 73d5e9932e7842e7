#pragma once

#include "lights/AreaLight.h"
#include "lights/IESProfile.h"
#include "lights/LightTraits.h"
#include "scene/LightPhotonSample.h"
#include "scene/SceneNodeRef.h"

#include <memory>
#include <optional>
#include <string>

namespace Vorel {

namespace Interface {
class PointLight;
}

// An omni-directional light at the origin: optionally one-sided (only towards z <= 0), shaped by
// an IES profile, and sized, in which case a shading point samples its rectangle through an
// area light sample container.
class PointLight : public AreaLight,
                   public LightTrait::AttenuatedLight,
                   public LightTrait::ColouredLight,
                   public LightTrait::PhotonEmittingLight {
public:
    class PointSample;
    class PhotonSample;

    PointLight(const Interface::PointLight& item, SceneNodeMap& map);

    SceneChangeInvalidation HandleMapChange(unsigned slot) override;
    void UpdateColourForPhotons() override;
    void SetNumPhotonSamples(std::uint64_t count) override;
    // Directions follow the profile (when interactive GI is off), else the cosine about -Z for
    // a one-sided light, else the sphere; the origin is a point of the rectangle.
    std::optional<PhotonRay> GetRandomPhotonRay(SampleAllocator& allocator) const override;
    bool GenerateSample(ILightSampleReceiver& receiver) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* newNode) override;
    bool IsPhotonEmitter() const override { return true; }

    // The colour every photon shares: colour x decayStart squared over the number of paths.
    // Each photon sample multiplies it by what its own direction carries.
    Colour CalculateColourForPhotons() const;
    Point GetWorldOrigin() const;
    // The channels for the light-space vector v from the emitting point to the lit point, with
    // the sample's weight (1 over the positions of a sized light).
    LightChannels EvaluateChannels(const Vector& v, const SampleContext* ctx,
                                   const Light::SampleBase& sample, float weight) const;
    // The same for a sample's blocked flag and shadow sample (null for none).
    LightChannels EvaluateChannels(const Vector& v, const SampleContext* ctx, bool isBlocked,
                                   const WorldSpaceSample* shadow, float weight) const;
    // What EvaluateChannels scales the colour by for v of the given length: attenuation,
    // profile and the one-sided cosine. A sized light's container works the lengths of its
    // positions out together before it asks.
    float EmissionFactor(const Vector& v, float distance) const;
    // EmissionFactor of the count vectors (vx[k], vy[k], vz[k]) of lengths distance[k] into
    // factor, a loop per step rather than calls per vector (CornellBench).
    void EmissionFactors(const float* vx, const float* vy, const float* vz, const float* distance,
                         float* factor, std::uint32_t count) const;

    std::uint8_t oneSided = 0;
    std::shared_ptr<const IESProfile::SphericalFunction> iesFunction;
    std::optional<std::string> iesData;
};

// A photon path's record of the point light. A photon carries I / (pi N p): I the direct
// intensity towards its direction (profile and one-sided factor included), N the paths, p the
// density its direction was drawn with; factor is I / (colour decayStart^2 pi p), fixed when
// the path leaves, so a later change of the interactive-GI setting cannot weigh it again.
class PointLight::PhotonSample : public LightPhotonSample {
public:
    PhotonSample(const PointLight& light, const Vector& direction_, float factor_)
        : LightPhotonSample(light), direction(direction_), factor(factor_) {}

    Colour EvaluateColour(const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    // Unit, in light space.
    Vector direction;
    float factor;
};

// The sample of a point light without a size.
class PointLight::PointSample : public LightSample {
public:
    Vector GetWorldDirection(const SampleContext* ctx) const override;
    // From the context's world point, in light space, to the light.
    virtual Vector GetLightSpaceDirection(const SampleContext* ctx) const;
    LightChannels EvaluateLightChannels(const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

private:
    const PointLight& Owner() const { return *static_cast<const PointLight*>(GetLight()); }
};

} // namespace Vorel
