#pragma once

#include "lights/LightTraits.h"
#include "scene/LightPhotonSample.h"
#include "scene/LightNode.h"
#include "scene/SceneNodeRef.h"

namespace Vorel {

namespace Interface {
class SpotLight;
}

// A light at the origin shining into a cone (or a pyramid of rectangular section) about -Z:
// full light inside the hotspot, a smooth or exponential falloff to the beam's edge. In its
// beam trait `falloff` is the tangent of the edge's half angle and the hotspot is relative to
// it, so beam coordinates reach 1 at the edge.
class SpotLight : public LightNode,
                  public LightTrait::ShadowableLight,
                  public LightTrait::AttenuatedLight,
                  public LightTrait::DirectionalLight,
                  public LightTrait::ColouredLight,
                  public LightTrait::PhotonEmittingLight {
public:
    class Sample;
    class PhotonSample;

    // Cone angles arrive as full angles in degrees; they are clamped to [0, 180] (NaN to 0) and
    // the tangents taken by size, so a 180 degree spread is a wide beam, not a black one.
    SpotLight(const Interface::SpotLight& item, SceneNodeMap& map);

    SceneChangeInvalidation HandleMapChange(unsigned slot) override;
    void UpdateColourForPhotons() override;
    void SetNumPhotonSamples(std::uint64_t count) override;
    // Directions uniform inside the hotspot cone.
    std::optional<PhotonRay> GetRandomPhotonRay(SampleAllocator& allocator) const override;
    bool GenerateSample(ILightSampleReceiver& receiver) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* newNode) override;
    bool IsPhotonEmitter() const override { return true; }

    // Beam coordinates of a light-space point (1 at the beam's edge) and the distance along -Z.
    Vector NormalisedLightSpace(const Point& p) const;
    LightChannels EvaluateChannels(const Point& p, const SampleContext* ctx,
                                   const Light::SampleBase& sample) const;
    Point GetWorldOrigin() const;

    // Half the hotspot cone's angle, in radians: photons leave inside it.
    float hotspotHalfAngle = 0.0f;
};

// A photon path's record of the spot light. Its direction keeps what the path carries: the
// direct intensity there (beam and the axial decay's 1 / cos^2 included) over pi times the cone's
// density, relative to colour x decayStart^2 / N.
class SpotLight::PhotonSample : public LightPhotonSample {
public:
    PhotonSample(const SpotLight& light, const Vector& direction_, float factor_)
        : LightPhotonSample(light), direction(direction_), factor(factor_) {}

    Colour EvaluateColour(const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    // Unit, in light space.
    Vector direction;
    float factor;
};

class SpotLight::Sample : public LightSample {
public:
    Vector GetWorldDirection(const SampleContext* ctx) const override;
    // The context's world point in light space.
    Point GetLightSpacePosition(const SampleContext* ctx) const;
    LightChannels EvaluateLightChannels(const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

private:
    const SpotLight& Spot() const { return *static_cast<const SpotLight*>(GetLight()); }
};

} // namespace Vorel
