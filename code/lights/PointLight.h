#pragma once

#include "lights/AreaLight.h"
#include "lights/IESProfile.h"
#include "lights/LightTraits.h"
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

    PointLight(const Interface::PointLight& item, SceneNodeMap& map);

    SceneChangeInvalidation HandleMapChange(unsigned slot) override;
    void UpdateColourForPhotons() override;
    void SetNumPhotonSamples(std::uint64_t count) override;
    bool GenerateSample(ILightSampleReceiver& receiver) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* newNode) override;
    bool IsPhotonEmitter() const override { return true; }

    // The colour one photon carries: decayStart squared over the number of paths, times the
    // profile's total over 4 pi when the profile shapes the photon directions.
    Colour CalculateColourForPhotons() const;
    Point GetWorldOrigin() const;
    // The channels for the light-space vector v from the emitting point to the lit point, with
    // the sample's weight (1 over the positions of a sized light).
    LightChannels EvaluateChannels(const Vector& v, const SampleContext* ctx,
                                   const Light::SampleBase& sample, float weight) const;

    std::uint8_t oneSided = 0;
    std::shared_ptr<const IESProfile::SphericalFunction> iesFunction;
    std::optional<std::string> iesData;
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
