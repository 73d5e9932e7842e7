#pragma once

#include "lights/LightTraits.h"
#include "scene/LightNode.h"

#include <cstdint>

namespace Vorel {

class AreaLightSampleContainer;
class SobolTable;

// The light-node base of lights with a size: they emit from the rectangle of their area trait.
class AreaLight : public LightNode, public LightTrait::AreaLight, public LightTrait::ShadowableLight {
public:
    AreaLight(bool diffuse, bool specular, const LightProperties::Area& area,
              const LightProperties::Shadowing& shadowing);

    SceneChangeInvalidation ReplaceNodeWith(SceneNode* newNode) override;

    // The solid-angle density of choosing `to` uniformly on the rectangle as seen from `from`
    // (both in world space). No absolute value is taken: a point behind the light gets a
    // negative density.
    float GetProbability(const Point& from, const Point& to) const;
    // The same for the rectangle point (u x width, v x height, 0).
    float GetProbability(const Point& from, float u, float v) const;
};

// The positions sized lights sample: 65,536 Sobol points in [-0.5, 0.5)^2, shared by every
// worker and read from a random base per shading point.
const SobolTable& GetAreaSobolTable();

// One position on a sized light's rectangle. It lives only while a container generates its rays
// or hands it to a visitor; its shadow sample and blocked flag are the container's slots.
class AreaLightSample : public LightSample {
public:
    // At no position and without slots until MoveTo places it.
    explicit AreaLightSample(const AreaLightSampleContainer& container);

    const WorldSpaceSample* GetShadowSample() const override { return *shadowSlot; }
    WorldSpaceSample* GetShadowSample() override { return *shadowSlot; }
    WorldSpaceSample** GetShadowSampleRef() override { return shadowSlot; }
    void SetBlocked() override { *blockedSlot = 1; }
    bool IsBlocked() const override { return *blockedSlot != 0; }
    Vector GetWorldDirection(const SampleContext* ctx) const override;
    LightChannels EvaluateLightChannels(const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    Point GetWorldPosition() const;
    // One sample walks a container's positions: building one per position cost a call into the
    // light's base each (CornellBench).
    void MoveTo(const Point& onLight, WorldSpaceSample** shadow, std::uint8_t* blocked) {
        position = onLight;
        shadowSlot = shadow;
        blockedSlot = blocked;
    }
    // From the context's world point (in light space) to the position.
    Vector GetLightSpaceDirection(const SampleContext* ctx) const;

    // On the rectangle, in light space.
    Point position{0, 0, 0};
    WorldSpaceSample** shadowSlot = nullptr;
    std::uint8_t* blockedSlot = nullptr;
    const AreaLightSampleContainer* container;
};

} // namespace Vorel
