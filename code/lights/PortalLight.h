#pragma once

#include "core/Colour.h"
#include "core/NormalizedVector.h"
#include "lights/AreaLight.h"
#include "materials/SampledLight.h"
#include "scene/Intersectable.h"
#include "scene/SceneNodeRef.h"

#include <cstdint>
#include <vector>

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
class PortalLight : public AreaLight, public Intersectable {
public:
    class SampleContainer;

    PortalLight(const Interface::PortalLight& item, SceneNodeMap& map);
    ~PortalLight() override;

    bool GenerateSample(ILightSampleReceiver& receiver) const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;
    SceneChangeInvalidation OnTransform() override;
    // Emits no photons yet: as an emitter it would take a share of the paths and shoot none.
    bool IsPhotonEmitter() const override { return false; }
    // Rebuilds the rectangle when the node changed, was moved or resized.
    bool Commit() override;

    bool Intersect(Ray& ray) const override;
    Float4 Intersect(RayQuad& packet) const override;
    BoundingBox GetBoundingBox() const override;
    void BuildAccelerationStructure() override;
    const Transform& TransformToWorldSpace() const override;

    // The scene's sky seen along a world direction; black without a sky light.
    Colour GetColourFromSky(const Vector& direction) const;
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
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override;
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override;
    void Delete(SampleAllocator& allocator) override;
    Vector GetWorldDirection(const SampleContext*) const override { return Vector(0, 0, 0); }
    LightChannels EvaluateLightChannels(const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    const PortalLight& GetPortal() const;
    std::uint16_t GetAreaSampleCount() const { return areaSampleCount; }
    const std::vector<Sample>& GetSamples() const { return stored; }

    std::uint16_t samples = 0;
    std::uint16_t maxSamples;
    WorldSpaceSample** shadowSamples = nullptr;
    std::uint8_t* blockedFlags = nullptr;
    std::uint16_t sobolBase;
    std::uint16_t areaSampleCount;
    // The rectangle samples first, then the sky samples.
    std::vector<Sample> stored;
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

} // namespace Vorel
