#pragma once

#include "materials/LightSampleReceiver.h"
#include "materials/LitMaterialSample.h"
#include "scene/ProbeRays.h"
#include "scene/RayQuadBuilder.h"

namespace Vorel {

// The receiver a lit sample hands the lights: received samples join the sample's direct list,
// and their shadow rays are traced in octant packets. It lives on the gathering call's stack;
// the gathering flushes it once every light has been asked. Rays still waiting when it goes (a
// trace threw, and tracing while that unwinds could throw again) are dropped untraced.
class LitMaterial::Sample::LightSampleReceiver final : public ::Vorel::LightSampleReceiver {
public:
    // The point and geometric normal are the owner's hit, facing the ray.
    LightSampleReceiver(LitMaterial::Sample& owner, Context& context, const Normal& normal,
                        const BRDFSampler* sampler);
    LightSampleReceiver(const LightSampleReceiver&) = delete;
    LightSampleReceiver& operator=(const LightSampleReceiver&) = delete;

    // The sample (null: ignored) is appended to the direct list; its ray, if any, is queued
    // with the sample as parent and the sample's shadow slot as result.
    void ReceiveSampleAux(Light::SampleBase* sample, ShadowRay* ray) override;
    // Traces the shadow rays still waiting.
    void Flush() { shadowRays_.Flush(); }

private:
    RayQuadBuilder<ShadowRay> shadowRays_;
};

} // namespace Vorel
