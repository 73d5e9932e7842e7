#pragma once

#include "lights/AreaLight.h"
#include "materials/SampledLight.h"
#include "scene/Light.h"

#include <cstdint>
#include <utility>

namespace Vorel {

class PointLight;

// What a sized point light hands a shading point: positions on its rectangle drawn from the
// shared Sobol table at a random base, one shadow ray each, traced at once in packets of four.
// Only the per-position shadow sample and blocked flag are stored; a position's sample is
// rebuilt from the table whenever the container is visited.
class AreaLightSampleContainer : public LightSample, public LightTrait::SampledLight::SampleContainer {
public:
    // Without slots: they are allocated from the context when positions are first drawn, unless
    // the caller sets them.
    AreaLightSampleContainer(std::uint16_t capacity, const PointLight& light);

    // A container whose slots for capacity positions follow it in its own block from the
    // context's allocator: one block per shading point rather than three (CornellBench).
    static AreaLightSampleContainer* Create(Context& context, std::uint16_t capacity,
                                            const PointLight& light);

    // Table point (a, b) of position index, both in [-0.5, 0.5).
    std::pair<float, float> GetSample(std::uint16_t index) const;
    // Draws count further positions and traces their shadow rays; true when a ray was traced.
    // A full container draws no more.
    bool GenerateNewSamples(Context& context, std::uint16_t count,
                            LitMaterial::Sample& sample) override;
    // The lit sample is only read: lights see it through their receiver as const.
    bool GenerateNewSamples(Context& context, std::uint16_t count,
                            const LitMaterial::Sample& sample);
    bool ApplyToSamples(const LitMaterial::Sample::LightSampleVisitor& visit) override;
    bool ApplyToSamples(const LitMaterial::Sample::ConstLightSampleVisitor& visit) const override;
    // Each position as its sample would answer, bit for bit, with what depends only on the
    // container and the lit point (the point in light space, the weight) worked out once.
    void ApplyToDirectLight(const SampleContext& ctx, DirectLightVisitor& visit) const override;

    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override;
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override;
    void Delete(SampleAllocator& allocator) override;
    Vector GetWorldDirection(const SampleContext*) const override { return Vector(0, 0, 0); }
    bool HasArea() const override;
    // The positions speak for themselves, through ApplyToSamples.
    LightChannels EvaluateLightChannels(const SampleContext* ctx) const override;
    // The sum of the positions' colours, each already weighted by 1 over the count.
    Colour EvaluateColour(const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    std::uint16_t GetSampleCount() const { return samples; }
    std::uint16_t GetCapacity() const { return maxSamples; }
    const PointLight& GetPointLight() const;

    std::uint16_t samples = 0;
    const std::uint16_t maxSamples;
    WorldSpaceSample** shadowSamples = nullptr;
    std::uint8_t* blockedFlags = nullptr;
    std::uint16_t sobolBase;

private:
    // What ApplyToDirectLight reads of a position seen from litPoint_: the world unit direction
    // to it and EmissionFactor's answer, worked out where its shadow ray is made rather than
    // once more for the colour (CornellBench).
    struct LitPosition {
        float dx, dy, dz;
        float factor;
    };

    // Set by Create: the slots are part of this sample's block and go with it.
    bool slotsInBlock_ = false;
    // Every drawn position's record was worked out from litPoint_.
    bool isLitRecorded_ = false;
    Point litPoint_{0, 0, 0};
    LitPosition* litPositions_ = nullptr;
};

} // namespace Vorel
