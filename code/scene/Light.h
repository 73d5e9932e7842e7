#pragma once

#include "core/Colour.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "scene/LitMaterial.h"
#include "scene/PhotonRay.h"
#include "scene/SceneChangeInvalidation.h"
#include "scene/ShaderSample.h"

#include <cstdint>
#include <optional>

namespace Vorel {

class BRDFSampler;
class Context;
class ILightSampleReceiver;
class SampleAllocator;
class ShadowRay;

// What every light is. Lights work in their own space: the origin is the light's position and a
// light with a main direction emits along its local -Z.
class Light : public Shader {
public:
    class SampleBase;

    enum Flags : std::uint8_t { Diffuse = 1, Specular = 2 };

    ~Light() override = default;

    virtual bool GenerateSampleInWorldSpace(ILightSampleReceiver& receiver) const;
    // A photon path's first segment in light space, its light photon sample made from
    // allocator; none for a light that emits no photons or a direction that carries nothing.
    virtual std::optional<PhotonRay> GetRandomPhotonRay(SampleAllocator&) const {
        return std::nullopt;
    }
    virtual void SetNumPhotonSamples(std::uint64_t count) { photonSampleCount = count; }
    // Hands the receiver at most one sample (or one container) in light space; false when the
    // point gets no light from this light.
    virtual bool GenerateSample(ILightSampleReceiver& receiver) const = 0;

    // Copies the shading bits and exchanges scale and enabled with other; GIUpdate per change.
    SceneChangeInvalidation ReplaceWith(Light& other);

    float scale = 1.0f;
    std::uint8_t enabled = 1;
    std::uint64_t photonSampleCount = 0;
    std::uint8_t flags = 0;
};

// The colours a direct light sample evaluates to for one shading context.
struct LightChannels {
    Colour lit;        // light colour x attenuation x shadowing
    Colour unshadowed; // the same without shadowing
    Colour unshadowedAgain;
    Colour shadowAmount; // 1 - shadowing, alpha 1

    // Black except elements 0, 1, 4 and 8, which take the four channels in order.
    ElementColours ToElementColours() const;
};

class DirectLightVisitor;

// What a light adds to a shading point's sample tree. Its only child is the sample its shadow
// ray produced at a transmitting hit, which filters the light.
class Light::SampleBase : public Shader::Sample {
public:
    bool IsLightSample() const override { return true; }
    const Shader* GetShader() const override { return light_; }
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override;
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;

    virtual const WorldSpaceSample* GetShadowSample() const { return shadowSample_; }
    virtual WorldSpaceSample* GetShadowSample() { return shadowSample_; }
    // The shadow ray's result slot.
    virtual WorldSpaceSample** GetShadowSampleRef() { return &shadowSample_; }
    virtual void SetBlocked() { blocked_ = true; }
    // Unit direction from the shading point towards the light sample, in world space.
    virtual Vector GetWorldDirection(const SampleContext* ctx) const = 0;
    virtual bool IsBlocked() const { return blocked_; }
    virtual bool HasArea() const { return false; }
    virtual void SetWorldDirection(const Vector& direction) = 0;
    virtual LightChannels EvaluateLightChannels(const SampleContext* ctx) const = 0;
    virtual bool InvalidatesParent() const { return false; }
    // Hands visit this sample with its world direction and channels at ctx, in that order of
    // evaluation; a container hands each of its samples instead, in its order. A container
    // that knows its samples works them out without a virtual call per sample (CornellBench).
    virtual void ApplyToDirectLight(const SampleContext& ctx, DirectLightVisitor& visit) const;

    // Stores the light with the blocked mark clear and, given a ray, its direction.
    void Set(const Light& light, const ShadowRay* ray);

    const Light* GetLight() const { return light_; }

private:
    WorldSpaceSample* shadowSample_ = nullptr;
    const Light* light_ = nullptr;
    bool blocked_ = false;
};

// What a shading point's colour reads of each direct light sample.
class DirectLightVisitor {
public:
    // direction: unit, from the shading point towards the sample, in world space.
    virtual void Visit(const Light::SampleBase& sample, const Vector& direction,
                       const LightChannels& channels) = 0;

protected:
    ~DirectLightVisitor() = default;
};

// The concrete base of direct-light samples.
class LightSample : public Light::SampleBase {
public:
    void UpdateSampleCount(SampleCounts& counts) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void SetWorldDirection(const Vector&) override {}
    ElementColours EvaluateColours(const SampleContext* ctx) const override;
};

// Through this a light hands its samples and shadow rays to a shading point.
class ILightSampleReceiver {
public:
    // True when the receiver declines light arriving from this direction.
    virtual bool IsShadowed(const Vector& towardsLight) const = 0;
    // Hands over a sample (or none) and its shadow ray (or none); the ray is the caller's local.
    virtual bool ReceiveSample(Light::SampleBase* sample, ShadowRay* ray, const Light& light) = 0;
    virtual const Point& GetPoint() const = 0;
    virtual const Point& GetPointX() const = 0;
    virtual const Point& GetPointY() const = 0;
    virtual const Normal& GetNormal() const = 0;
    virtual const Normal& GetGeometricNormal() const = 0;
    // The material sample being lit.
    virtual const LitMaterial::Sample& GetParentSample() const = 0;
    // The material's BRDF sampler, or null.
    virtual const BRDFSampler* GetSampler() const = 0;
    virtual Context& GetContext() const = 0;

protected:
    ~ILightSampleReceiver() = default;
};

// Moves a receiver into a light's own space for one call: the points and normals are taken in,
// the shadow ray and directions are taken back out to world space.
class TransformedLightSampleReceiver final : public ILightSampleReceiver {
public:
    TransformedLightSampleReceiver(ILightSampleReceiver& inner, const Transform& transform);

    bool IsShadowed(const Vector& towardsLight) const override;
    bool ReceiveSample(Light::SampleBase* sample, ShadowRay* ray, const Light& light) override;
    const Point& GetPoint() const override { return point_; }
    const Point& GetPointX() const override { return pointX_; }
    const Point& GetPointY() const override { return pointY_; }
    const Normal& GetNormal() const override { return normal_; }
    const Normal& GetGeometricNormal() const override { return geometricNormal_; }
    // The BRDF sampler stays in world space: a light that draws from it moves the directions.
    const LitMaterial::Sample& GetParentSample() const override {
        return inner_.GetParentSample();
    }
    const BRDFSampler* GetSampler() const override { return inner_.GetSampler(); }
    Context& GetContext() const override { return inner_.GetContext(); }

private:
    ILightSampleReceiver& inner_;
    const Transform& transform_;
    Point point_;
    Point pointX_;
    Point pointY_;
    Normal normal_;
    Normal geometricNormal_;
};

} // namespace Vorel
