#pragma once

#include "materials/LightSampleReceiver.h"
#include "materials/RayQuadBuilder.h"
#include "scene/LitMaterialSample.h"
#include "scene/ProbeRays.h"

namespace Vorel {

// The receiver a lit sample hands the lights: received samples join the sample's direct list,
// and their shadow rays are traced in octant packets. It lives on the gathering call's stack
// and has traced every shadow ray it was handed once it is gone.
class LitMaterial::Sample::LightSampleReceiver final : public ::Vorel::LightSampleReceiver {
public:
    // The point and geometric normal are the owner's hit, facing the ray.
    LightSampleReceiver(LitMaterial::Sample& owner, Context& context, const Normal& normal,
                        const BRDFSampler* sampler);
    ~LightSampleReceiver();
    LightSampleReceiver(const LightSampleReceiver&) = delete;
    LightSampleReceiver& operator=(const LightSampleReceiver&) = delete;

    // The sample (null: ignored) is appended to the direct list; its ray, if any, is queued
    // with the sample as parent and the sample's shadow slot as result.
    void ReceiveSampleAux(Light::SampleBase* sample, ShadowRay* ray) override;
    // Traces the shadow rays still waiting.
    void Flush() { shadowRays_.Flush(); }

private:
    RayQuadBuilder<ShadowRay> shadowRays_;
    // Exceptions in flight at construction: tracing is left out while one more is unwinding.
    int uncaughtAtStart_;
};

} // namespace Vorel
