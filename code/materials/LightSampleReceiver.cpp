/*
 * Fixes the data of one shading point before lights are asked, then links each answer to its light
 * and passes it to the deriving receiver's ReceiveSampleAux.
 */
#include "materials/LightSampleReceiver.h"

#include "materials/MaterialSample.h"
#include "scene/Primitive.h"

namespace Vorel {

namespace {

// The differential is added in the primitive's st coordinates before the position is evaluated: st
// (0.5, 0.5) with (0.01, 0) evaluates (0.51, 0.5).
Point NeighbourPoint(const MaterialSample& sample, const Point2& differential) {
    const Point2 st(sample.GetHitST().x + differential.x, sample.GetHitST().y + differential.y);
    return sample.GetPrimitive()->GetPosition(st) * sample.TransformToWorldSpace();
}

} // namespace

LightSampleReceiver::LightSampleReceiver(LitMaterial::Sample& parentSample, const Point& point,
                                         const Normal& normal, const Normal& geometricNormal,
                                         Context& context, const BRDFSampler* sampler)
    : parentSample_(parentSample), point_(point),
      pointX_(NeighbourPoint(*parentSample.GetMaterialSample(),
                             parentSample.GetMaterialSample()->GetDifferentialX())),
      pointY_(NeighbourPoint(*parentSample.GetMaterialSample(),
                             parentSample.GetMaterialSample()->GetDifferentialY())),
      normal_(normal), geometricNormal_(geometricNormal), context_(context), sampler_(sampler) {}

bool LightSampleReceiver::ReceiveSample(Light::SampleBase* sample, ShadowRay* ray,
                                        const Light& light) {
    // Linking comes first, so ReceiveSampleAux gets a sample that already knows its light.
    if (sample)
        sample->Set(light, ray);
    ReceiveSampleAux(sample, ray);
    return sample && ray;
}

} // namespace Vorel
