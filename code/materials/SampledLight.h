#pragma once

#include "materials/LitMaterialSample.h"
#include "scene/Light.h"

#include <cstdint>

namespace Vorel {

class Context;

namespace LightTrait {

// Marks lights that answer a shading point with one container of many samples (sized lights,
// the sky, portals) rather than with one sample.
class SampledLight {
public:
    class SampleContainer;

protected:
    ~SampledLight() = default;
};

// The second base of every sample container, after LightSample. The lit sample keeps the
// container as one entry of its direct list and looks inside it through ApplyToSamples.
class SampledLight::SampleContainer {
public:
    virtual ~SampleContainer() = default;

    // A container overrides at least one of these two: each is written in terms of the other.
    // One more sample for the point; true when one was made.
    virtual bool GenerateNewSample(Context& context, LitMaterial::Sample& sample);
    // count more samples; true when any was made (false for 0).
    virtual bool GenerateNewSamples(Context& context, std::uint16_t count,
                                    LitMaterial::Sample& sample);
    // Every sample the container holds; stops at the first false and returns it.
    virtual bool ApplyToSamples(const LitMaterial::Sample::LightSampleVisitor& visit) = 0;
    virtual bool ApplyToSamples(const LitMaterial::Sample::ConstLightSampleVisitor& visit) const = 0;
    // Every container answers for its samples, so that none is ever visited as one sample of
    // its own: this overrides Light::SampleBase's in the concrete container. A container may
    // hand its samples over through ApplyToEachSample.
    virtual void ApplyToDirectLight(const SampleContext& ctx, DirectLightVisitor& visit) const = 0;
};

// Hands visit each sample container's ApplyToSamples gives, as the sample answers for itself.
void ApplyToEachSample(const SampledLight::SampleContainer& container, const SampleContext& ctx,
                       DirectLightVisitor& visit);

} // namespace LightTrait
} // namespace Vorel
