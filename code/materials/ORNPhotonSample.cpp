/*
 * Decides what happens to a photon at an ORN surface and traces the rest of its path.
 * GenerateChildRays works out a diffuse colour A and a transmission colour T, uses their largest
 * channels as probabilities, and ends the path or follows one of the two. The child's weight is
 * made from the chosen colour and the probability of choosing it. ComputeVolumeFactor supplies the
 * tint for T from the distance to the previous hit.
 */
#include "materials/ORNPhotonSample.h"

#include "core/RandomGeneratorMersenne.h"
#include "core/RandomSamplers.h"
#include "core/ThreadRandomGen.h"
#include "maps/SimpleShadingContext.h"
#include "scene/Context.h"
#include "scene/PhotonRay.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"

#include <algorithm>

namespace Vorel {

namespace {

constexpr float MaxThroughput = 0.88f;
// The next segment would wrap the 8-bit ray level.
constexpr unsigned LastPhotonLevel = 255;

Colour Clamp(const Colour& c, float low, float high) {
    return Colour(std::clamp(c.r, low, high), std::clamp(c.g, low, high),
                  std::clamp(c.b, low, high), std::clamp(c.a, low, high));
}

float MaxChannel(const Colour& c) {
    // Alpha is left out, so it has no influence on the probabilities.
    return std::max({c.r, c.g, c.b});
}

// Photon maps are read at one fixed coordinate: a photon path has no ray differentials.
SimpleShadingContext FixedPhotonContext() {
    UVWParameter record;
    record.uvw = Coord(0.5f, 0.5f, 0);
    record.widthU = 1;
    record.widthV = 1;
    record.widthW = 0;
    return SimpleShadingContext(record);
}

RandomNumberGenerator& Generator(const Context& context) {
    if (context.randomGenerator)
        return *context.randomGenerator;
    return GetThreadRandomGen();
}

} // namespace

ORNShaderMaterial::PhotonSample::PhotonSample(const Context& context,
                                              const ORNShaderMaterial& material)
    : MaterialPhotonSample(context), SampleBase(context), material_(material) {
    solidSurface = !material.GetParameters().thinWall;
}

bool ORNShaderMaterial::PhotonSample::GenerateChildRays(Context& context) {
    if (AreChildrenGenerated())
        return false;
    // Set before anything is traced, so a second call returns at once, even if this one ends in
    // absorption.
    SetChildrenGenerated();
    const SavedMaterials saved = PushContext(context);
    const Parameters& p = material_.GetParameters();

    const SimpleShadingContext fixed = FixedPhotonContext();
    const float w = material_.EvaluateMap(fixed, DiffuseWeightSlot, p.diffuseWeight);
    const float t = material_.EvaluateMap(fixed, TransparencySlot, p.transparency);
    Colour A = material_.EvaluateMap(fixed, DiffuseColourSlot, p.diffuseColour);
    // Transparency takes its share from the diffuse part: weight 0.8 and transparency 0.25 give
    // 0.6, and a colour channel of 0.5 becomes 0.3.
    const float diffuse = std::min(w, 1.0f) * (1.0f - t);
    A = Clamp(Colour(A.r * diffuse, A.g * diffuse, A.b * diffuse, A.a), 0.0f, MaxThroughput);

    const Point here = GetWorldPosition();
    const MaterialSample* previous = NearestMaterialSample(context);
    SampleContext parentContext(nullptr);
    // Without a previous material hit the path is given length zero, by using this point for both
    // ends.
    parentContext.worldPoint = previous ? previous->GetWorldPosition() : here;
    // ComputeVolumeFactor finds the previous hit through ctx->parent, so the two contexts are
    // linked by hand here.
    SampleContext childContext(&parentContext);
    childContext.worldPoint = here;
    childContext.material = &material_;
    const MaterialShadingContext at = CreateShadingContext();
    // These reads use the shading context of the hit, unlike the diffuse ones above. Transparency
    // is therefore read twice, and with a map the two values can differ.
    const MapSampleCache cache(material_, at);
    const float vf = ComputeVolumeFactor(&childContext);
    const Colour transmission = cache.ColourRead(TransmissionColourSlot, p.transmissionColour);
    const float transparency = cache.Scalar(TransparencySlot, p.transparency);
    // vf blends from white (0) to the full transmission colour (1). A channel of 0.4 with vf = 0.5
    // gives 0.7, and a transparency of 0.9 makes that 0.63.
    const Colour T = Clamp(Colour((transmission.r * vf + (1 - vf)) * transparency,
                                  (transmission.g * vf + (1 - vf)) * transparency,
                                  (transmission.b * vf + (1 - vf)) * transparency,
                                  transmission.a),
                           0.0f, MaxThroughput);

    const float pd = MaxChannel(A);
    const float pt = MaxChannel(T);
    const float P = pd + pt;
    // The sum can exceed the cap: pd = 0.3 and pt = 0.63 give P = 0.93, so q is 0.88.
    const float q = std::min(P, MaxThroughput);
    RandomNumberGenerator& random = Generator(context);
    const Ray& ray = *context.ray;
    // getBool(0) can come out true, so a path with nothing to carry is ended before the draw.
    const bool survives = q > 0 && ray.level < LastPhotonLevel && random.getBool(q);
    if (!survives) {
        StorePhoton(A);
        PopContext(context, saved);
        return false;
    }
    // The draw takes place only if both branches are possible. The outer tests keep a branch of
    // probability zero from being picked.
    const bool scattered = pd > 0 && (pt <= 0 || random.getBool(pd / P));
    Vector direction = ray.direction;
    Colour childWeight;
    if (scattered) {
        Normal N = GetMappedNormal(false, material_);
        // The mapped normal is turned against the ray, so the new direction is spread around the
        // side the photon came from.
        if (Dot(N, ray.direction) >= 0)
            N = -N;
        direction = CosineHemisphericalRandomSampler(random).getDirection(AsVector(N));
        // The probability of this branch is survival times choice: 0.88 * 0.3 / 0.93, about 0.284.
        childWeight = GetChildWeight(A, q * pd / P);
        StorePhoton(A);
    } else {
        childWeight = GetChildWeight(T, q * pt / P);
        DoNotStorePhoton();
    }
    const Normal geometric = GetFacingGeometricNormal();
    PhotonRay child(here, direction, GetPrimitive());
    // The side is judged by the geometric normal, since a direction drawn around a mapped normal
    // can still dip below the real surface.
    child.SetDirectionAndExitSide(direction, geometric, Dot(geometric, direction) < 0);
    child.source = GetLightPhotonSample();
    child.weight = childWeight;
    // The trace must come before PopContext, so that the child is traced with this material as the
    // current one.
    context.Trace(child, this, GetChildSlot());
    PopContext(context, saved);
    return true;
}

// Only a segment inside a solid is tinted by the volume, as for shadow rays: the path enters at
// the previous hit and leaves here.
float ORNShaderMaterial::PhotonSample::ComputeVolumeFactor(const SampleContext* ctx) const {
    const Parameters& p = material_.GetParameters();
    if (p.thinWall)
        return 1.0f;
    // A factor of 0 makes the transmission white, so a photon that enters the solid is not tinted
    // yet.
    if (!exiting)
        return 0.0f;
    const float vr = material_.EvaluateMap(FixedPhotonContext(), VolumeRangeSlot, p.volumeRange);
    if (!(vr > 0.0f) || !ctx || !ctx->parent || !ctx->parent->worldPoint)
        return 1.0f;
    const float d = GetDistanceToPoint(*ctx->parent->worldPoint);
    // The tint grows with the way travelled: range 2 and distance 0.5 give 1 - 1.5 / 2 = 0.25, and
    // from the full range onwards it is 1.
    return 1.0f - std::max(vr - d, 0.0f) / vr;
}

void ORNShaderMaterial::PhotonSample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("ORNShaderMaterial::PhotonSample");
}

void ORNShaderMaterial::PhotonSample::OutputDetails(SampleTreeOutputter& out) const {
    MaterialSample::OutputDetails(out);
    OutputBaseDetails(out);
}

} // namespace Vorel
