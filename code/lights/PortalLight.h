#pragma once

#include "core/Colour.h"
#include "lights/AreaLight.h"
#include "materials/SampledLight.h"
#include "scene/Intersectable.h"
#include "scene/LightPhotonSample.h"
#include "scene/SceneNodeRef.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Vorel {

namespace Interface {
class PortalLight;
}

class PolygonMesh;
class SkyLight;

// A rectangle in a window or opening through which the sky lights an interior. Points on its lit
// side (light-space z <= 0) get the sky seen through the opening, sampled both over the
// rectangle and over the sky's own directions and combined by the balance heuristic (Veach and
// Guibas 1995). The rectangle is also geometry: every ray passes it except the shadow rays of the
// sky light's own samples, which it stops, so that light through the opening counts once.
//
// The rectangle's mesh is the portal's own, held here and never in the scene graph, so a ray
// meets the window once, through the portal as an Intersectable.
//
// The portal also shoots the sky's photons into the interior (the sky light shoots none): from a
// random point of the rectangle, along a sky direction drawn by the sky's sampler (else
// cosine-weighted), carrying the flux through the window over pi, as every emitter's photons do.
class PortalLight : public AreaLight, public Intersectable {
public:
    class SampleContainer;
    class PhotonSample;

    PortalLight(const Interface::PortalLight& item, SceneNodeMap& map);
    ~PortalLight() override;

    bool GenerateSample(ILightSampleReceiver& receiver) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;
    SceneChangeInvalidation OnTransform() override;
    // In light space; none where the drawn sky direction cannot pass the window inwards.
    std::optional<PhotonRay> GetRandomPhotonRay(SampleAllocator& allocator) const override;
    bool IsPhotonEmitter() const override { return true; }
    // Rebuilds the rectangle when the node changed, was moved or resized.
    bool Commit() override;

    bool Intersect(Ray& ray) const override;
    Float4 Intersect(RayQuad& packet) const override;
    BoundingBox GetBoundingBox() const override;
    void BuildAccelerationStructure() override;
    const Transform& TransformToWorldSpace() const override;

    // The scene's sky seen along a world direction; black without a sky light.
    Colour GetColourFromSky(const Vector& direction) const;
    // The rectangle's area in world space.
    float GetWorldArea() const;
    // Whether the ray from P along v crosses the rectangle: the density of that direction under
    // uniform sampling of the rectangle (0 for a miss) and the crossing point.
    float GetProbabilityAndPosition(const Point& P, const Normal& n, const Vector& v,
                                    Point& crossing) const;

    Colour colour;
    float dimmer;

private:
    void RebuildMesh();

    SceneNodeRef<PolygonMesh> mesh_;
    bool meshStale_ = true;
};

// A photon path's record of the portal: the world sky direction its light comes from and
// cos / (pi p), the cosine to the window over the density the direction was drawn with (1 for a
// cosine-weighted direction). Its power, area x dimmer x weight x sky colour / N, follows the sky,
// so a change of the sky recolours the photons in place. The portal's tint stays out of it.
class PortalLight::PhotonSample : public LightPhotonSample {
public:
    PhotonSample(const PortalLight& light, const Vector& direction_, float weight_)
        : LightPhotonSample(light), direction(direction_), weight(weight_) {}

    Colour EvaluateColour(const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    Vector direction;
    float weight;
};

// What a portal hands one shading point: half its samples at points of the rectangle, half along
// sky directions that pass through it, each weighted by the combined density of both strategies.
class PortalLight::SampleContainer : public LightSample,
                                     public LightTrait::SampledLight::SampleContainer {
public:
    class Sample;

    SampleContainer(std::uint16_t count, const PortalLight& light);

    // Makes every sample at once; a second call adds nothing.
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

    // The samples made so far, the rectangle samples first.
    struct SampleList {
        const Sample* first;
        std::size_t count;
        const Sample* begin() const { return first; }
        const Sample* end() const;
        std::size_t size() const { return count; }
        const Sample& operator[](std::size_t i) const;
    };

    const PortalLight& GetPortal() const;
    std::uint16_t GetAreaSampleCount() const { return areaSampleCount; }
    SampleList GetSamples() const { return {stored, storedCount}; }

    std::uint16_t samples = 0;
    std::uint16_t maxSamples;
    WorldSpaceSample** shadowSamples = nullptr;
    std::uint8_t* blockedFlags = nullptr;
    std::uint16_t sobolBase;
    std::uint16_t areaSampleCount;
    // Room for maxSamples samples in the context's sample memory, the first storedCount made:
    // a shading point takes nothing from the general heap.
    Sample* stored = nullptr;
    std::uint16_t storedCount = 0;
};

// One portal sample: a point on the rectangle (an area sample) or a sky direction.
class PortalLight::SampleContainer::Sample final : public LightSample {
public:
    Sample(const SampleContainer& owner, std::uint16_t slot, bool isArea, const Point& worldPoint,
           const Vector& skyDirection);

    const WorldSpaceSample* GetShadowSample() const override;
    WorldSpaceSample* GetShadowSample() override;
    WorldSpaceSample** GetShadowSampleRef() override;
    void SetBlocked() override;
    bool IsBlocked() const override;
    Vector GetWorldDirection(const SampleContext* ctx) const override;
    LightChannels EvaluateLightChannels(const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    bool IsAreaSample() const { return isArea_; }

    // The combined density; 0 marks a sky direction that misses the window and adds nothing.
    float probability = 0;

private:
    const SampleContainer* container_;
    std::uint16_t slot_;
    bool isArea_;
    // An area sample's point on the rectangle in world space.
    Point worldPoint_;
    Vector direction_;
};

inline const PortalLight::SampleContainer::Sample*
PortalLight::SampleContainer::SampleList::end() const {
    return first + count;
}

inline const PortalLight::SampleContainer::Sample&
PortalLight::SampleContainer::SampleList::operator[](std::size_t i) const {
    return first[i];
}

} // namespace Vorel
