/*
 * Writes a container's single and repeated sampling in terms of each other, and hands its held
 * samples to a direct light visitor.
 */
#include "materials/SampledLight.h"

namespace Vorel::LightTrait {

bool SampledLight::SampleContainer::GenerateNewSample(Context& context,
                                                      LitMaterial::Sample& sample) {
    return GenerateNewSamples(context, 1, sample);
}

bool SampledLight::SampleContainer::GenerateNewSamples(Context& context, std::uint16_t count,
                                                       LitMaterial::Sample& sample) {
    bool anyMade = false;
    // The call stands left of the or, so every round asks for a sample even after an earlier one
    // succeeded.
    for (std::uint16_t i = 0; i < count; ++i)
        anyMade = GenerateNewSample(context, sample) || anyMade;
    return anyMade;
}

void ApplyToEachSample(const SampledLight::SampleContainer& container, const SampleContext& ctx,
                       DirectLightVisitor& visit) {
    // Returning true keeps the walk going.
    container.ApplyToSamples([&ctx, &visit](const Light::SampleBase* sample, const SampleContext*) {
        sample->ApplyToDirectLight(ctx, visit);
        return true;
    });
}

} // namespace Vorel::LightTrait
