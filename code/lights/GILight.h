#pragma once

#include "core/Colour.h"
#include "core/Vector.h"
#include "scene/Light.h"

#include <cstdint>

namespace Vorel {

class Photon;
class VirtualLightsTreeNode;

// A stored photon seen as a small light on the surface it landed on: a virtual point light. A
// leaf of the virtual-lights tree carries its photon's colour, an inner node the summed colour
// of its cluster placed at a representative photon. Already in world space.
class GILight : public Light {
public:
    class Sample;

    GILight(const Photon& photon, const Colour& colour);

    bool GenerateSampleInWorldSpace(ILightSampleReceiver& receiver) const override {
        return GenerateSample(receiver);
    }
    // One sample with its shadow ray when the photon and the point face each other, else the
    // receiver is handed nothing.
    bool GenerateSample(ILightSampleReceiver& receiver) const override;
    // The same, from a copy of the photon's position and normal that the caller holds, so that
    // neither this light nor its photon is read (LightCutBench).
    bool GenerateSample(ILightSampleReceiver& receiver, const Point& photonPosition,
                        const Normal& photonNormal) const;

    const Photon& GetPhoton() const { return *photon; }

    // Where the shadow ray of a receiver at p with normal n starts: moved off the surface, so
    // that neither the ray nor the facing test starts on it.
    static Point ShadowRayStart(const Point& p, const Normal& n) {
        return p + AsVector(n) * SurfaceOffset;
    }
    // Whether a photon with the given normal, toPhoton away from start, and a receiver with
    // normal n face each other; only then does the light make a sample.
    static bool Faces(const Normal& n, const Vector& toPhoton, const Normal& photonNormal) {
        return Dot(n, toPhoton) > 0.0f && Dot(toPhoton, photonNormal) < 0.0f;
    }

    Colour colour;
    const Photon* photon;

private:
    static constexpr float SurfaceOffset = 1e-5f * 10.0f;
};

// What a virtual light (or the cluster it stands for) sends to one shading point: the light's
// colour x the geometry term x the shadow ray's transmission. The colour is read from the tree
// node at each evaluation, so recolouring the tree recolours cached cuts.
class GILight::Sample : public Light::SampleBase {
public:
    explicit Sample(float geometryTermValue) : geometryTerm(geometryTermValue) {}

    void UpdateSampleCount(SampleCounts& counts) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }
    // The true colour scaled by the clamp factor.
    Colour EvaluateColour(const SampleContext* ctx) const override;
    Vector GetWorldDirection(const SampleContext* ctx) const override;
    void SetWorldDirection(const Vector&) override {}
    // Virtual lights add to the lit channel only.
    LightChannels EvaluateLightChannels(const SampleContext* ctx) const override;

    Colour GetTrueColour(const SampleContext* ctx) const;
    std::uint32_t GetNumPhotons() const;
    const GILight& GetGILight() const { return *static_cast<const GILight*>(GetLight()); }

    // cos at the receiver x cos at the photon / distance squared, possibly clamped.
    float geometryTerm;
    float clampFactor = 1.0f;
    // The cluster this sample stands for; null for a single light.
    const VirtualLightsTreeNode* node = nullptr;
};

} // namespace Vorel
