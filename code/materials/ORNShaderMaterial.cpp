/*
 * Turns a received material item into render parameters, chooses the sample object for each ray
 * that hits the surface, and takes over edited values while reporting what has to be redrawn.
 * Received numbers are mended once, on construction, and the black body colour and the cached slot
 * data are derived from them. Hits rely on that cache: two of the EvaluateMap overloads ask its
 * slot bits before touching a slot. An edit must therefore end in UpdateHitConstants, which both
 * ReplaceNodeWith and HandleMapChange call.
 */
#include "materials/ORNShaderMaterial.h"

#include "core/BlackBody.h"
#include "core/FiniteOrDefault.h"
#include "interface/Materials.h"
#include "maps/MaterialShadingContext.h"
#include "materials/MaterialContainer.h"
#include "materials/ORNPhotonSample.h"
#include "materials/ORNSample.h"
#include "materials/ORNShadowSample.h"
#include "scene/Context.h"
#include "scene/Ray.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <typeinfo>
#include <utility>

namespace Vorel {

namespace {

float Finite(float value, float fallback) {
    return std::isfinite(value) ? value : fallback;
}

// A colour is kept or replaced as a whole, so good channels are not mixed with default ones.
Colour Finite(const Colour& value, const Colour& fallback) {
    return IsFinite(value) ? value : fallback;
}

// An exponent of 0 or less has no meaning and a zero one divides the glossy frame by zero.
float AnisotropicExponent(float value) {
    // NaN, infinity, zero and negative values all become 1.
    return std::isfinite(value) && value > 0.0f ? value : 1.0f;
}

// Mends non-finite numbers with the defaults of a freshly made OrnParams, but mostly leaves ranges
// alone: a transparency of 1.5 passes through, so code that reads the parameters must cope with
// such values.
ORNShaderMaterial::Parameters ParametersOf(const Interface::Materials::Orn& item) {
    const Interface::Materials::OrnParams defaults;
    ORNShaderMaterial::Parameters p;
    p.castsShadows = item.castsShadows;
    p.diffuseColour = Finite(item.diffuseColour, defaults.diffuseColour);
    p.specularColour = Finite(item.specularColour, defaults.specularColour);
    p.reflectionColour = Finite(item.reflectionColour, defaults.reflectionColour);
    p.lacquerColour = Finite(item.lacquerColour, defaults.lacquerColour);
    p.transmissionColour = Finite(item.transmissionColour, defaults.transmissionColour);
    p.filterColour = Finite(item.filterColour, defaults.filterColour);
    p.luminance = Finite(item.luminance, defaults.luminance);
    p.colourTemperature = Finite(item.colourTemperature, defaults.colourTemperature);
    // Only red, green and blue travel meaningfully; the alpha says that a colour was sent.
    if (item.falloffColour) {
        // The received alpha is dropped and 1 stored instead. If a channel is not finite the
        // colour stays all 0, which ComputeReflection reads as no falloff colour.
        const Colour& c = *item.falloffColour;
        if (std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b))
            p.falloffColour = Colour(c.r, c.g, c.b, 1.0f);
    }
    p.specularIndex = Finite(item.specularIndex, defaults.specularIndex);
    p.indexOfRefraction = Finite(item.ior, defaults.ior);
    p.customReflectivity = item.customReflectivity;
    p.facingReflectivity = Finite(item.facingReflectivity, defaults.facingReflectivity);
    p.glancingReflectivity = Finite(item.glancingReflectivity, defaults.glancingReflectivity);
    p.reflectivity = Finite(item.reflectivity, defaults.reflectivity);
    p.outsideIndex = Finite(item.fresnelBase, defaults.fresnelBase);
    p.lacquerThickness = Finite(item.lacquerThickness, defaults.lacquerThickness);
    p.reflectionGlossiness = Finite(item.reflectionGlossiness, defaults.reflectionGlossiness);
    p.specularRoughness = Finite(item.specularRoughness, defaults.specularRoughness);
    p.anisotropyU = AnisotropicExponent(item.anisotropyU);
    p.anisotropyV = AnisotropicExponent(item.anisotropyV);
    p.anisotropyRotationRadians = Finite(item.anisotropyRotation, defaults.anisotropyRotation);
    p.roughness = Finite(item.roughness, defaults.roughness);
    p.diffuseWeight = Finite(item.lobeValue1, defaults.lobeValue1);
    p.phongWeight = Finite(item.lobeValue2, defaults.lobeValue2);
    p.phongExponent = Finite(item.lobePower, defaults.lobePower);
    // An absent or non-finite distance leaves the 0 that means no fading, and a negative one is
    // raised to it.
    if (item.reflectionFalloff && std::isfinite(*item.reflectionFalloff))
        p.reflectionFalloff = std::max(*item.reflectionFalloff, 0.0f);
    p.reflectionCutoff = Finite(item.reflectionCutoff, defaults.reflectionCutoff);
    p.refractionCutoff = Finite(item.refractionCutoff, defaults.refractionCutoff);
    // Sent unsigned, read signed as the wire format's owner reads it.
    p.glossySamples = static_cast<std::int32_t>(item.glossySamples);
    p.volumeRange = Finite(item.volumeRange, defaults.volumeRange);
    // Fixed at 1, so IsCutout keeps the surface whole while no mask is set.
    p.cutoutDefault = 1.0f;
    // The narrowing is what makes a limit negative: 255 becomes -1, which DepthLimit takes as a
    // request for the render settings' limit.
    p.reflectionDepthLimit = static_cast<std::int8_t>(item.reflectionMaxDepth);
    p.refractionDepthLimit = static_cast<std::int8_t>(item.refractionMaxDepth);
    p.transparency = Finite(item.transparency, defaults.transparency);
    // The item's reservedByte is in use despite its name: a non-zero value switches anisotropic
    // specular on.
    p.anisotropicSpecular = item.reservedByte != 0;
    p.thinWall = item.thinWall;
    p.reserved = item.reservedFlag;
    p.visibleInReflections = item.visibleInReflections;
    return p;
}

// A plain cast would wrap, turning 65536 samples into 0; the clamp gives 65535.
std::uint16_t OcclusionSamples(std::uint32_t samples) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(samples, 65535u));
}

// With a maximum ray level of 8 a negative limit becomes 7, while a limit of 0 stays 0.
int DepthLimit(std::int8_t limit) {
    return limit < 0 ? int(Globals::GetRenderSettings().GetMaxRayLevel()) - 1 : int(limit);
}

// The plain average of red, green and blue; alpha does not count. It is how a colour map drives a
// scalar parameter and the cut-out mask.
float Mean(const Colour& c) {
    return (c.r + c.g + c.b) / 3.0f;
}

} // namespace

// blackBody_ is built from parameters_, so parameters_ must stay declared before it in the class:
// members are initialised in declaration order. UpdateHitConstants runs in the body because it
// needs both the parameters and the slots in place.
ORNShaderMaterial::ORNShaderMaterial(const Interface::Materials::Orn& item, const SceneNodeMap&)
    : Material(item.id),
      OccludedMaterial(OcclusionSamples(item.aoSamples),
                       Finite(item.aoMaxDistance, Interface::Materials::OrnParams().aoMaxDistance),
                       Finite(item.aoFactor, Interface::Materials::OrnParams().aoFactor),
                       item.ambientOcclusion),
      parameters_(ParametersOf(item)),
      blackBody_(BlackBody(parameters_.colourTemperature, 1.0f).GetColour()) {
    UpdateHitConstants();
}

// Rebuilds what hits read instead of the slots: the bit mask, the amounts and, when no lobe slot
// is mapped, one shared set of lobe parameters. It has to run after each change to a slot or
// parameter, or hits go on using old values.
void ORNShaderMaterial::UpdateHitConstants() {
    static_assert(SlotCount <= 32, "one bit per slot");
    // The mask must be complete before the loop over BRDFSlots, which asks it through
    // IsSlotMapped.
    mappedSlots_ = 0;
    for (unsigned slot = 0; slot < SlotCount; ++slot) {
        const MapReference ref = GetMap(slot);
        unmappedAmounts_[slot] = ref.amount;
        // A negative amount sets the bit as well; the EvaluateMap overloads that blend with a base
        // test the amount again and then return the base.
        if (ref.map && ref.amount != 0.0f)
            mappedSlots_ |= 1u << slot;
    }

    // The slots Sample::ReadBRDFParameters reads; a map in use there is evaluated at each hit.
    constexpr unsigned BRDFSlots[] = {
        DiffuseColourSlot,  DiffuseWeightSlot,     RoughnessSlot,       SpecularIndexSlot,
        OutsideIndexSlot,   AnisotropyUSlot,       SpecularRoughnessSlot, AnisotropyVSlot,
        AnisotropyRotationSlot, LacquerColourSlot, LacquerThicknessSlot, SpecularColourSlot,
        PhongExponentSlot,  PhongWeightSlot};
    // Cleared first, so the early return below leaves GetUnmappedBRDFParameters returning null
    // rather than parameters from before the edit.
    isBRDFUnmapped_ = false;
    for (const unsigned slot : BRDFSlots)
        if (IsSlotMapped(slot))
            return;
    // No map is evaluated, so the shading context is never read and any will do.
    const MaterialShadingContext nowhere(Point2(), Point2(), Point2(), nullptr);
    const Sample::MapSampleCache cache(*this, nowhere);
    // Uses the same reading function as a mapped hit, so the shared parameters cannot drift from
    // those read per hit.
    unmappedBRDF_ = Sample::ReadBRDFParameters(*this, cache);
    // Catches, in builds with assertions, a lobe slot that is read but not listed above. Its map
    // would otherwise be frozen into the shared parameters.
    assert(!cache.HasReadAMap() && "BRDFSlots lists every slot the lobes read");
    isBRDFUnmapped_ = true;
}

WorldSpaceSample* ORNShaderMaterial::OnIntersection(Context& context) const {
    const Ray& ray = *context.ray;
    if (ray.IsShadowRay()) {
        // castsShadows is tested first, so a surface that casts no shadow does not evaluate its
        // mask here.
        if (parameters_.castsShadows && !IsCutout(context))
            return new (context) ShadowSample(context, *this);
        return new (context) CutoutMaterial::ShadowSample(context);
    }
    if (ray.IsPhotonRay()) {
        if (parameters_.castsShadows && !IsCutout(context))
            return new (context) PhotonSample(context, *this);
        return new (context) CutoutMaterial::Sample(context);
    }
    // Shadow and photon rays have returned by now, so the depth rule below concerns only the
    // remaining rays.
    if (IsCutout(context))
        return new (context) CutoutMaterial::Sample(context);
    // Seen through from here on: nothing on this surface would be traced or lit.
    if (IsFullyTransparent() && int(ray.level) >= GetReflectionDepthLimit())
        return new (context) CutoutMaterial::Sample(context);
    // With a limit of 3, a fully transparent surface still gets here at level 2 but not at level
    // 3.
    return new (context) Sample(context, *this);
}

// Fading towards the falloff target is complete at this distance, so what lies farther off would
// not show in the reflection. A falloff of 0 means no limit.
float ORNShaderMaterial::GetMaxRayDistance() const {
    return parameters_.reflectionFalloff != 0.0f ? parameters_.reflectionFalloff
                                                 : std::numeric_limits<float>::max();
}

bool ORNShaderMaterial::IsOpaqueToShadows() const {
    // A transparency map is enough to answer false, whatever its amount or content.
    if (!parameters_.castsShadows || SlotMap(TransparencySlot) || parameters_.transparency > 0.0f)
        return false;
    return !SlotInUse(CutoutSlot);
}

// Tests run from what cancels reflection outright to what can still cause it. A black reflection
// colour ends it only if no map in use can brighten it.
bool ORNShaderMaterial::IsReflective() const {
    const Parameters& p = parameters_;
    if (p.reflectivity == 0.0f)
        return false;
    const Colour& r = p.reflectionColour;
    if (r.r == 0.0f && r.g == 0.0f && r.b == 0.0f && !SlotInUse(ReflectionColourSlot))
        return false;
    if (p.customReflectivity)
        return p.facingReflectivity != 0.0f || p.glancingReflectivity != 0.0f;
    // At an index of 1, the same as vacuum, there is no Fresnel reflection; a map in use might
    // raise the index at some spot.
    return p.indexOfRefraction > 1.0f || SlotInUse(IndexOfRefractionSlot);
}

// A mask of (0.9, 0.3, 0) averages 0.4 and removes the spot, while exactly 0.5 keeps it. The
// shading context is built from the ray because no sample exists yet when OnIntersection asks.
bool ORNShaderMaterial::IsCutout(const Context& context) const {
    const ColourMap2D* mask = SlotMap(CutoutSlot);
    if (!mask)
        return parameters_.cutoutDefault < 0.5f;
    const Ray& ray = *context.ray;
    const MaterialShadingContext at(ray.hitST, ray.GetDiffXBaryDelta(), ray.GetDiffYBaryDelta(),
                                    ray.hitPrimitive);
    return Mean((*mask)(at)) < 0.5f;
}

// May be true for a surface that turns out opaque at a given spot, since the presence of a map
// suffices.
bool ORNShaderMaterial::HasTransparency() const {
    return SlotMap(TransparencySlot) || parameters_.transparency > 0.0f;
}

bool ORNShaderMaterial::IsFullyTransparent() const {
    return parameters_.transparency >= 1.0f && !SlotInUse(TransparencySlot);
}

int ORNShaderMaterial::GetAdjustedNumReflSamples(const Context& context) const {
    const bool mapped = SlotMap(ReflectionGlossinessSlot) && GetMap(ReflectionGlossinessSlot).amount != 0.0f;
    if (parameters_.reflectionGlossiness == 1.0f && !mapped)
        return 1;
    // Clamped before truncation: a huge count or multiplier must neither overflow the conversion
    // nor wrap the sample's 16-bit child counts.
    const double wanted = double(parameters_.glossySamples) *
                          double(Globals::GetRenderSettings().GetGlossySamplesMultiplier());
    // Written as a negation so that NaN, which fails each comparison, also ends in one ray.
    if (!(wanted >= 1.0))
        return 1;
    const int n = int(std::min(wanted, double(MaxGlossySamples)));
    double w = context.importance;
    if (!context.fullDetail)
        w *= context.contribution;
    const double g = double(n) * w;
    if (!(g >= 1.0))
        return 1;
    // A weight above 1 must not raise the count past n.
    return int(std::min(double(n), g));
}

int ORNShaderMaterial::GetReflectionDepthLimit() const {
    return DepthLimit(parameters_.reflectionDepthLimit);
}

int ORNShaderMaterial::GetRefractionDepthLimit() const {
    return DepthLimit(parameters_.refractionDepthLimit);
}

// Base 0.2, a map mean of 0.6 and an amount of 0.25 give 0.15 + 0.15 = 0.3. The slot is fetched
// again after the bit test because its map may have gone since the last edit.
float ORNShaderMaterial::EvaluateMap(const ShadingContext& context, unsigned slot,
                                     float base) const {
    if (!IsSlotMapped(slot))
        return base;
    const MapReference ref = GetMap(slot);
    if (!ref.map || !(ref.amount > 0.0f))
        return base;
    const Colour m = (*ref.map)(context);
    return Mean(m) * ref.amount + base * (1.0f - ref.amount);
}

Colour ORNShaderMaterial::EvaluateMap(const ShadingContext& context, unsigned slot,
                                      const Colour& base) const {
    if (!IsSlotMapped(slot))
        return base;
    const MapReference ref = GetMap(slot);
    if (!ref.map || !(ref.amount > 0.0f))
        return base;
    const Colour m = (*ref.map)(context);
    const float alpha = std::clamp(m.a, 0.0f, 1.0f);
    const float a = ref.amount;
    auto channel = [&](float b, float mc) { return (b * (1.0f - alpha) + mc) * a + b * (1.0f - a); };
    return Colour(channel(base.r, m.r), channel(base.g, m.g), channel(base.b, m.b), alpha);
}

// Leaves the blending to the caller, so the amount is written even when black is returned. It
// reads the slot directly instead of the cached bits, and amount may be null.
Colour ORNShaderMaterial::EvaluateMap(const ShadingContext& context, unsigned slot,
                                      float* amount) const {
    const MapReference ref = GetMap(slot);
    if (amount)
        *amount = ref.amount;
    if (!ref.map || ref.amount == 0.0f)
        return Colour(0, 0, 0, 0);
    const Colour m = (*ref.map)(context);
    return Colour(m.r, m.g, m.b, std::clamp(m.a, 0.0f, 1.0f));
}

// Parameters are exchanged one by one and their invalidations summed, so a new field in Parameters
// needs its own line here or an edit to it will not reach this material.
SceneChangeInvalidation ORNShaderMaterial::ReplaceNodeWith(SceneNode* other) {
    if (other == this)
        return NoChanges;
    auto* same = dynamic_cast<ORNShaderMaterial*>(other);
    // The cast also accepts a derived class; the typeid test insists on exactly the same type
    // before fields are exchanged.
    if (!same || typeid(*same) != typeid(*this))
        return ReplaceByOtherMaterial(*this, other);
    SceneChangeInvalidation result = SceneNode::ReplaceNodeWith(other);
    result += ReplaceWith(*same);
    Parameters& a = parameters_;
    Parameters& b = same->parameters_;
    result += CompareAndSwap(a.diffuseColour, b.diffuseColour, FullRetrace);
    result += CompareAndSwap(a.roughness, b.roughness, FullRetrace);
    result += CompareAndSwap(a.specularColour, b.specularColour, FullRetrace);
    result += CompareAndSwap(a.reflectionColour, b.reflectionColour, FullRetrace);
    result += CompareAndSwap(a.reflectionGlossiness, b.reflectionGlossiness, FullRetrace);
    result += CompareAndSwap(a.lacquerColour, b.lacquerColour, FullRetrace);
    result += CompareAndSwap(a.lacquerThickness, b.lacquerThickness, FullRetrace);
    result += CompareAndSwap(a.transparency, b.transparency, FullRetrace);
    result += CompareAndSwap(a.transmissionColour, b.transmissionColour, FullRetrace);
    result += CompareAndSwap(a.filterColour, b.filterColour, FullRetrace);
    result += CompareAndSwap(a.luminance, b.luminance, FullRetrace);
    result += CompareAndSwap(a.castsShadows, b.castsShadows, FullRetrace);
    result += CompareAndSwap(a.falloffColour, b.falloffColour, FullRetrace);
    result += CompareAndSwap(a.specularIndex, b.specularIndex, FullRetrace);
    result += CompareAndSwap(a.indexOfRefraction, b.indexOfRefraction, FullRetrace);
    result += CompareAndSwap(a.customReflectivity, b.customReflectivity, FullRetrace);
    result += CompareAndSwap(a.facingReflectivity, b.facingReflectivity, FullRetrace);
    result += CompareAndSwap(a.glancingReflectivity, b.glancingReflectivity, FullRetrace);
    result += CompareAndSwap(a.reflectivity, b.reflectivity, FullRetrace);
    result += CompareAndSwap(a.outsideIndex, b.outsideIndex, FullRetrace);
    result += CompareAndSwap(a.specularRoughness, b.specularRoughness, FullRetrace);
    result += CompareAndSwap(a.anisotropyU, b.anisotropyU, FullRetrace);
    result += CompareAndSwap(a.anisotropyV, b.anisotropyV, FullRetrace);
    result += CompareAndSwap(a.anisotropyRotationRadians, b.anisotropyRotationRadians, FullRetrace);
    result += CompareAndSwap(a.phongWeight, b.phongWeight, FullRetrace);
    result += CompareAndSwap(a.phongExponent, b.phongExponent, FullRetrace);
    result += CompareAndSwap(a.diffuseWeight, b.diffuseWeight, FullRetrace);
    result += CompareAndSwap(a.colourTemperature, b.colourTemperature, FullRetrace);
    // Swapped along with the colour temperature it was derived from, so the two stay matched. The
    // comparison above already reports the change.
    std::swap(blackBody_, same->blackBody_);
    result += CompareAndSwap(a.reflectionFalloff, b.reflectionFalloff, FullRetrace);
    // A perfect mirror traces one ray whatever the count, so only a glossy surface retraces.
    const SceneChangeInvalidation glossyCount =
        CompareAndSwap(a.glossySamples, b.glossySamples, FullRetrace);
    // The count has been swapped regardless; only its invalidation depends on this test. Here a
    // already holds the new glossiness, and a change in glossiness itself was added above.
    const MapReference glossiness = GetMap(ReflectionGlossinessSlot);
    if (a.reflectionGlossiness < 1.0f || (glossiness.map && glossiness.amount != 0.0f))
        result += glossyCount;
    result += CompareAndSwap(a.volumeRange, b.volumeRange, FullRetrace);
    result += CompareAndSwap(a.cutoutDefault, b.cutoutDefault, FullRetrace);
    result += CompareAndSwap(a.reflectionDepthLimit, b.reflectionDepthLimit, FullRetrace);
    result += CompareAndSwap(a.refractionDepthLimit, b.refractionDepthLimit, FullRetrace);
    result += CompareAndSwap(a.anisotropicSpecular, b.anisotropicSpecular, FullRetrace);
    result += CompareAndSwap(a.thinWall, b.thinWall, FullRetrace);
    result += CompareAndSwap(a.visibleInReflections, b.visibleInReflections, FullRetrace);
    // Must follow the swaps: run earlier, it would build the shared lobe parameters from the old
    // values.
    UpdateHitConstants();
    return result;
}

// The slot number is ignored, as the cache is rebuilt whole: a single map can decide whether the
// shared lobe parameters apply at all.
SceneChangeInvalidation ORNShaderMaterial::HandleMapChange(unsigned) {
    UpdateHitConstants();
    return FullRetrace;
}

} // namespace Vorel
