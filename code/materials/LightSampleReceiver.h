#pragma once

#include "core/Vector.h"
#include "materials/LitMaterialSample.h"
#include "scene/Light.h"

namespace Vorel {

class BRDFSampler;
class Context;
class ShadowRay;

// The material side of a shading point that lights hand their samples to: the point, its two
// neighbours one pixel step away, the normals, the context and the BRDF sampler. What becomes
// of a received sample is the deriving receiver's ReceiveSampleAux.
class LightSampleReceiver : public ILightSampleReceiver {
public:
    // The neighbouring points are the parent's hit moved by its ray differentials.
    LightSampleReceiver(LitMaterial::Sample& parentSample, const Point& point,
                        const Normal& normal, const Normal& geometricNormal, Context& context,
                        const BRDFSampler* sampler);

    bool IsShadowed(const Vector&) const override { return false; }
    // Links the sample to its light (and direction), hands both on to ReceiveSampleAux, and
    // answers whether a sample came with its shadow ray.
    bool ReceiveSample(Light::SampleBase* sample, ShadowRay* ray, const Light& light) override;
    const Point& GetPoint() const override { return point_; }
    const Point& GetPointX() const override { return pointX_; }
    const Point& GetPointY() const override { return pointY_; }
    const Normal& GetNormal() const override { return normal_; }
    const Normal& GetGeometricNormal() const override { return geometricNormal_; }
    const LitMaterial::Sample& GetParentSample() const override { return parentSample_; }
    const BRDFSampler* GetSampler() const override { return sampler_; }
    Context& GetContext() const override { return context_; }

    // Either may be null.
    virtual void ReceiveSampleAux(Light::SampleBase* sample, ShadowRay* ray) = 0;

protected:
    ~LightSampleReceiver() = default;

    LitMaterial::Sample& parentSample_;

private:
    Point point_;
    Point pointX_;
    Point pointY_;
    Normal normal_;
    Normal geometricNormal_;
    Context& context_;
    const BRDFSampler* sampler_;
};

} // namespace Vorel
