/*
 * Chooses the ambient-occlusion settings in force and traces a sample's occlusion rays by them.
 * One flag switches count, factor and distance together, so a material's own values never mix with
 * the render settings' defaults. The sample keeps a running total of traced rays, which lets
 * GenerateChildRays be called again and add just the shortfall; the occluded fraction is taken
 * over that total.
 */
#include "materials/OccludedMaterial.h"

#include "core/RandomGeneratorSobol.h"
#include "core/RandomSamplers.h"
#include "core/ThreadRandomGen.h"
#include "materials/MaterialSample.h"
#include "scene/CommonOriginsRayQuadBuilder.h"
#include "scene/Context.h"
#include "scene/Material.h"
#include "scene/ProbeRays.h"
#include "scene/RenderSettings.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/SceneGlobals.h"

#include <cmath>

namespace Vorel {

// Values are stored unchecked; GenerateChildRays rejects an unusable distance.
OccludedMaterial::OccludedMaterial(std::uint16_t samples, float maxDistance, float factor,
                                   bool useMaterialSettings)
    : occlusionSamples_(samples), maxOcclusionDistance_(maxDistance),
      useMaterialSettings_(useMaterialSettings), occlusionFactor_(factor) {}

// With its own settings a material counts as enabled even at 0 samples; GenerateChildRays then
// traces nothing.
bool OccludedMaterial::IsAmbientOcclusionEnabled() const {
    return useMaterialSettings_ || Globals::GetRenderSettings().GetDefaultNoOcclusionSamples() != 0;
}

std::uint16_t OccludedMaterial::GetNoOcclusionSamples() const {
    return useMaterialSettings_ ? occlusionSamples_
                                : Globals::GetRenderSettings().GetDefaultNoOcclusionSamples();
}

float OccludedMaterial::GetOcclusionFactor() const {
    return useMaterialSettings_ ? occlusionFactor_
                                : Globals::GetRenderSettings().GetDefaultOcclusionFactor();
}

float OccludedMaterial::GetMaxOcclusionDistance() const {
    return useMaterialSettings_ ? maxOcclusionDistance_
                                : Globals::GetRenderSettings().GetDefaultMaxOcclusionDistance();
}

// Own values are compared even while the flag is off, so a difference in a value not in use still
// asks for a retrace.
SceneChangeInvalidation OccludedMaterial::ReplaceWith(OccludedMaterial& other) {
    SceneChangeInvalidation result;
    result += CompareAndSwap(occlusionSamples_, other.occlusionSamples_, FullRetrace);
    result += CompareAndSwap(maxOcclusionDistance_, other.maxOcclusionDistance_, FullRetrace);
    result += CompareAndSwap(occlusionFactor_, other.occlusionFactor_, FullRetrace);
    result += CompareAndSwap(useMaterialSettings_, other.useMaterialSettings_, FullRetrace);
    return result;
}

bool OccludedMaterial::Sample::GenerateChildRays(Context& context) {
    if (!context.material)
        return false;
    const OccludedMaterial* settings = GetOccludedMaterial(*context.material);
    if (!settings)
        return false;
    // Signed: a count lowered since the last call must not wrap into a huge one.
    const long long wanted = settings->GetNoOcclusionSamples();
    // With 16 rays traced, a setting raised to 24 leaves 8 to do, and one lowered to 8 gives -8,
    // which stops below.
    const long long count = wanted - static_cast<long long>(traced_);
    const float distance = settings->GetMaxOcclusionDistance();
    // The negated comparison also turns away a NaN distance. Leaving here keeps traced_ as it was,
    // so a later call can still catch up.
    if (count <= 0 || !(distance > 0.0f) || !std::isfinite(distance))
        return false;

    MaterialSample* sample = GetMaterialSample();
    CosineHemisphericalRandomSampler directions(GetThreadSobolGen());
    const Point origin = sample->GetWorldPosition();
    const Normal normal = sample->GetFacingNormal();
    CommonOriginsRayQuadBuilder<OcclusionRay> packets(context);
    for (long long i = 0; i < count; ++i) {
        OcclusionRay ray(origin, normal,
                         directions.getDirection(Vector(normal.x, normal.y, normal.z)), distance,
                         sample->GetPrimitive());
        // Ties the ray to this sample, and must be set before the ray is handed to the packets.
        ray.parentSample = sample;
        packets.Add(ray);
    }
    // The cast loses nothing: count is positive here and at most 65535, the largest 16-bit
    // setting.
    traced_ += static_cast<std::uint32_t>(count);
    // Sends off a last packet that is not full, such as the final 2 of 6 rays; traced_ already
    // includes them.
    packets.Flush();
    return true;
}

// Without the test for 0, a sample with no rays would give 0/0, a NaN.
float OccludedMaterial::Sample::GetOccludedFraction() const {
    return traced_ == 0 ? 0.0f : float(std::uint32_t(occluded_)) / float(traced_);
}

// Reads the occluded counter twice, so the fraction and the counts agree only once no more rays
// are being counted.
void OccludedMaterial::Sample::OutputOcclusionDetails(SampleTreeOutputter& out) const {
    out.StreamLine() << "Occlusion: " << GetOccludedFraction() << " (" << std::uint32_t(occluded_)
                     << "/" << traced_ << ")";
}

} // namespace Vorel
