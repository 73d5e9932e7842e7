#pragma once

#include "lights/LightTraits.h"
#include "scene/LightNode.h"
#include "scene/SceneNodeRef.h"

namespace Vorel {

namespace Interface {
class DirectionalLight;
}

// Parallel light travelling along -Z, limited by a circular or rectangular beam about the Z axis
// whose radius (falloff) and hotspot are lengths. With `infinite` set it is a sun: no distance
// attenuation and shadow rays of unbounded length. It emits no photons.
class DirectionalLight : public LightNode,
                         public LightTrait::ShadowableLight,
                         public LightTrait::AttenuatedLight,
                         public LightTrait::DirectionalLight,
                         public LightTrait::ColouredLight {
public:
    class Sample;

    DirectionalLight(const Interface::DirectionalLight& item, SceneNodeMap& map);

    SceneChangeInvalidation HandleMapChange(unsigned slot) override;
    bool GenerateSample(ILightSampleReceiver& receiver) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* newNode) override;
    bool IsPhotonEmitter() const override { return false; }

    // Beam coordinates of a light-space point: 1 at the beam's edge, and the distance in front
    // of the light's plane as the third.
    Vector NormalisedLightSpace(const Point& p) const;
    // The channels of a sample made at the light-space point p.
    LightChannels EvaluateChannels(const Point& p, const SampleContext* ctx,
                                   const Light::SampleBase& sample) const;
};

class DirectionalLight::Sample : public LightSample {
public:
    explicit Sample(const Point& lightSpacePoint) : point(lightSpacePoint) {}

    // The direction the shadow ray took, whatever the context: all rays of the light are parallel.
    Vector GetWorldDirection(const SampleContext*) const override { return worldDirection; }
    // Kept unit length: under a scaled light the shadow ray's direction is not.
    void SetWorldDirection(const Vector& direction) override;
    LightChannels EvaluateLightChannels(const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    Vector worldDirection{0, 0, 0};
    // The lit point in light space, recorded when the sample was made.
    Point point;
};

} // namespace Vorel
