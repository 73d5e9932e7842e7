/*
 * Carries a photon ray's weight through one hit. The constructor takes the weight and light from
 * the ray, StorePhoton scales that weight by the albedo, and AddPhoton hands the resulting photon
 * to the context. StorePhoton must therefore run before AddPhoton, which otherwise returns without
 * storing. GetChildWeight gives the weight for the path's next segment, whose sample hangs in
 * child_.
 */
#include "materials/MaterialPhotonSample.h"

#include "core/FiniteOrDefault.h"
#include "scene/Context.h"
#include "scene/LightPhotonSample.h"
#include "scene/Photon.h"
#include "scene/PhotonRay.h"

#include <cassert>
#include <cmath>

namespace Vorel {

namespace {

const PhotonRay& PhotonRayOf(const Context& context) {
    // The static_cast below checks nothing, and the assert disappears when NDEBUG is defined, so
    // callers must pass a context whose ray is a photon ray.
    assert(context.ray && context.ray->IsPhotonRay());
    return static_cast<const PhotonRay&>(*context.ray);
}

} // namespace

MaterialPhotonSample::MaterialPhotonSample(const Context& context)
    : MaterialSample(context), incomingWeight_(PhotonRayOf(context).weight),
      lightSample_(PhotonRayOf(context).source) {}

void MaterialPhotonSample::StorePhoton(const Colour& albedo) {
    storePhoton_ = true;
    photonWeight_ = Colour(incomingWeight_.r * albedo.r, incomingWeight_.g * albedo.g,
                           incomingWeight_.b * albedo.b, incomingWeight_.a);
}

// Dividing by probability makes up for the paths that did not make this choice: weight 0.8, chosen
// 0.5 and probability 0.5 give 0.8 again. probability must not be zero.
Colour MaterialPhotonSample::GetChildWeight(const Colour& chosen, float probability) const {
    return Colour(incomingWeight_.r * chosen.r / probability,
                  incomingWeight_.g * chosen.g / probability,
                  incomingWeight_.b * chosen.b / probability, incomingWeight_.a);
}

void MaterialPhotonSample::AddPhoton(Context& context) {
    if (!storePhoton_ || !lightSample_)
        return;
    const Colour& w = photonWeight_;
    // A NaN would make the order of the photon pairing undefined; a black photon lights nothing.
    if (!IsFinite(w) || (w.r == 0 && w.g == 0 && w.b == 0))
        return;
    const Normal n = GetFacingGeometricNormal();
    // Written as a negated comparison so that a NaN length is rejected along with zero; Normalize
    // needs a usable length.
    if (!(LengthSquared(n) > 0) || !isfinite(n))
        return;
    const Normal unit = Normalize(n);
    // Lifts the photon 0.01 off the surface, towards the side the ray came from.
    const Point position = GetWorldPosition() + AsVector(unit) * 0.01f;
    context.AddPhoton(new Photon(position, unit, w, *lightSample_));
}

bool MaterialPhotonSample::ApplyToChildren(const Visitor& visit, const SampleContext* ctx) {
    if (!child_)
        return true;
    if (!ctx)
        return visit(child_, nullptr);
    const SampleContext context = PushSampleContext(ctx);
    return visit(child_, &context);
}

bool MaterialPhotonSample::ApplyToChildren(const ConstVisitor& visit,
                                           const SampleContext* ctx) const {
    if (!child_)
        return true;
    if (!ctx)
        return visit(child_, nullptr);
    const SampleContext context = PushSampleContext(ctx);
    return visit(child_, &context);
}

Colour MaterialPhotonSample::EvaluateColour(const SampleContext*) const {
    if (!lightSample_)
        return Colour(0, 0, 0, 1);
    const Colour light = lightSample_->GetColour(static_cast<const SampleContext*>(nullptr));
    return Colour(light.r * photonWeight_.r, light.g * photonWeight_.g, light.b * photonWeight_.b,
                  photonWeight_.a);
}

} // namespace Vorel
