/*
 * Holds the arithmetic that lights share: how much light a shadow lets through, how many samples
 * an area takes, how light fades with distance and across the beam, and its colour by direction.
 * Each trait works on its own settings and none calls another, so a light can combine their
 * factors itself. Settings come in through the SetFrom functions or the setters, and the
 * evaluation functions are const and only read them. ReplaceWith takes over another trait's
 * settings and returns the invalidation they call for: GIUpdate where only the light's strength or
 * colour changes, FullRetrace where the rays do.
 */
#include "lights/LightTraits.h"

#include "core/FiniteOrDefault.h"
#include "core/RandomNumberGenerator.h"
#include "maps/ColourMap2D.h"
#include "maps/SimpleShadingContext.h"
#include "maps/TextureCoordFromDirection.h"
#include "materials/MaterialSample.h"
#include "scene/Context.h"
#include "scene/ProbeRays.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Vorel {
namespace LightTrait {

namespace {

// Expects t in [0, 1], where it rises from 0 to 1 with zero slope at both ends, so a fade joins
// its flat parts without a visible edge. For t = 0.25 it gives 0.0625 * 2.5 = 0.15625.
float SmoothStep(float t) {
    return t * t * (3.0f - 2.0f * t);
}

// Clamped to [0, 1], NaN counting as 0.
float Unit(float t) {
    // The negated test also catches NaN, which t <= 0 would let through to std::min and out to the
    // caller.
    if (!(t > 0.0f))
        return 0.0f;
    return std::min(t, 1.0f);
}

// Unit(distance / span). A fade that is off has a span of 0, and the quotient is then an
// infinity or NaN whose clamp the sign of distance gives without two divisions per light sample.
float Ramp(float distance, float span) {
    if (span == 0.0f)
        return distance > 0.0f ? 1.0f : 0.0f;
    return Unit(distance / span);
}

// r to the exponent, rounded to float. No decay and the inverse square law, the exponents lights
// mostly have, skip the pow that every light sample called (CornellBench); r * r in double
// rounds to the float pow gives.
float Decay(double r, float exponent) {
    if (exponent == 0.0f)
        return 1.0f;
    if (exponent == 2.0f)
        return static_cast<float>(r * r);
    return static_cast<float>(std::pow(r, static_cast<double>(exponent)));
}

} // namespace

Colour ShadowableLight::ComputeShadowing(const SampleContext* ctx,
                                         const Light::SampleBase& sample) const {
    // The flag is read once, and the shadow sample is not asked for when blocked, as the overload
    // below ignores it then.
    const bool isBlocked = sample.IsBlocked();
    return ComputeShadowing(ctx, isBlocked, isBlocked ? nullptr : sample.GetShadowSample());
}

Colour ShadowableLight::ComputeShadowing(const SampleContext* ctx, bool isBlocked,
                                         const WorldSpaceSample* shadow) const {
    if (!castShadows)
        return Colour(1, 1, 1, 1);
    // Blocked light starts from black with alpha 1, and still passes through the density and tint
    // steps below.
    Colour t(0, 0, 0, 1);
    if (!isBlocked) {
        if (!shadow)
            return Colour(1, 1, 1, 1);
        t = shadow->GetColour(ctx);
    }
    // Density below 1 gives back a share of the light the shadow took. With density 0.75 a blocked
    // sample keeps 0.25, and a channel let through at 0.5 becomes 0.5 + 0.5 * 0.25 = 0.625. Alpha
    // is passed on unchanged.
    const float kept = 1.0f - shadowDensity;
    Colour result(t.r + (1 - t.r) * kept, t.g + (1 - t.g) * kept, t.b + (1 - t.b) * kept, t.a);
    // The tint multiplies what gets through, so at density 1 a blocked sample stays black whatever
    // the shadow colour. Samples without a shadow have already returned white and are not tinted.
    if (colouredShadows) {
        result.r *= shadowColour.r;
        result.g *= shadowColour.g;
        result.b *= shadowColour.b;
    }
    return result;
}

ShadowRay ShadowableLight::GenerateShadowRay(const Point& start, const Vector& towardsLight,
                                             const Normal& normal,
                                             const Primitive* originPrimitive,
                                             float distance) const {
    const Vector direction = Normalize(towardsLight);
    ShadowRay ray = StartShadowRay(start, normal, originPrimitive);
    AimShadowRay(ray, direction, distance, normal);
    // Both differentials coincide with the ray itself, so it has no spread. They are set here
    // because AimShadowRay leaves them alone.
    ray.differentials = DifferentialRays(BasicRay(start, direction), BasicRay(start, direction));
    return ray;
}

ShadowRay ShadowableLight::StartShadowRay(const Point& start, const Normal& normal,
                                          const Primitive* originPrimitive) const {
    // The zero direction is a placeholder: the ray must go through AimShadowRay, with this same
    // normal, before it is traced.
    ShadowRay ray(start, Vector(0, 0, 0), normal, originPrimitive);
    if (shadowBothSides)
        ray.hitsBothSides = true;
    // The setting can only push the start outwards; a smaller value leaves the near distance the
    // ray was constructed with.
    if (shadowRayStart > ray.nearDistance)
        ray.nearDistance = shadowRayStart;
    return ray;
}

ShadowRay ShadowableLight::GenerateShadowRay(const Point& start, const Point& end,
                                             const Normal& normal,
                                             const Primitive* originPrimitive) const {
    // The unnormalised difference serves twice: its length is the light distance, and the overload
    // called here normalises it for the direction.
    const Vector towardsLight = end - start;
    return GenerateShadowRay(start, towardsLight, normal, originPrimitive, Length(towardsLight));
}

namespace {

// Null when the lit sample has no material sample; the shadow ray then has no origin primitive.
const Primitive* HitPrimitive(const LitMaterial::Sample& lit) {
    const MaterialSample* hit = lit.GetMaterialSample();
    return hit ? hit->GetPrimitive() : nullptr;
}

} // namespace

ShadowRay ShadowableLight::GenerateShadowRay(const Point& start, const Vector& towardsLight,
                                             const Normal& normal, const LitMaterial::Sample& lit,
                                             float distance) const {
    return GenerateShadowRay(start, towardsLight, normal, HitPrimitive(lit), distance);
}

ShadowRay ShadowableLight::GenerateShadowRay(const Point& start, const Point& end,
                                             const Normal& normal,
                                             const LitMaterial::Sample& lit) const {
    return GenerateShadowRay(start, end, normal, HitPrimitive(lit));
}

void ShadowableLight::SetFrom(const LightProperties::Shadowing& block) {
    castShadows = block.castsShadows;
    spareFlag1 = block.shadowFlag2;
    shadowColour = block.shadowColour;
    shadowDensity = block.shadowDensity;
    colouredShadows = block.useShadowColour;
    spareValue1 = block.shadowValue1;
    spareValue2 = block.shadowValue2;
    shadowRayStart = block.shadowBias;
    shadowBothSides = block.shadowsBothSides;
    spareFlag2 = block.shadowFlag3;
}

void ShadowableLight::KeepShadowingFinite(const char* kind, std::uint32_t id) {
    // A default-constructed block supplies the fallbacks, so they follow the defaults declared in
    // LightProperties.
    const LightProperties::Shadowing defaults;
    shadowColour = FiniteOrDefault(shadowColour, defaults.shadowColour, kind, id, "shadow colour");
    shadowDensity =
        FiniteOrDefault(shadowDensity, defaults.shadowDensity, kind, id, "shadow density");
}

SceneChangeInvalidation ShadowableLight::ReplaceWith(ShadowableLight& other) {
    SceneChangeInvalidation result;
    result += CompareAndSwap(castShadows, other.castShadows, GIUpdate);
    if (shadowColour.r != other.shadowColour.r || shadowColour.g != other.shadowColour.g ||
        shadowColour.b != other.shadowColour.b || shadowColour.a != other.shadowColour.a) {
        std::swap(shadowColour, other.shadowColour);
        result += GIUpdate;
    }
    result += CompareAndSwap(shadowDensity, other.shadowDensity, GIUpdate);
    result += CompareAndSwap(colouredShadows, other.colouredShadows, GIUpdate);
    // These two settings are built into the rays by StartShadowRay, so a change needs new rays.
    // The ones above are read in ComputeShadowing, after the shadow is known, and ask only for
    // GIUpdate.
    result += CompareAndSwap(shadowRayStart, other.shadowRayStart, FullRetrace);
    result += CompareAndSwap(shadowBothSides, other.shadowBothSides, FullRetrace);
    return result;
}

std::uint32_t AreaLight::GetNumberOfSamples(const Context& context) const {
    // The contribution lowers the count only when the context is not in full detail. The factor 4
    // below means the full count is reached once q is 0.25: with maxSamples 16, q = 0.1 gives 6.4,
    // hence 6 samples.
    float q = context.importance;
    if (!context.fullDetail)
        q *= context.contribution;
    const float n = static_cast<float>(maxSamples) * (q * 4.0f);
    // Clamped in float: a NaN or huge product would not survive the conversion. A light of
    // maxSamples 0 takes none.
    if (!(n >= 1.0f))
        return std::min<std::uint32_t>(1, maxSamples);
    if (n >= static_cast<float>(maxSamples))
        return maxSamples;
    // Here n lies in [1, maxSamples), so the conversion is in range and rounds down.
    return static_cast<std::uint32_t>(n);
}

Point AreaLight::GetRandomPhotonOrigin(RandomNumberGenerator& random) const {
    // The first draw sets y and the second x. Separate statements fix that order, which C++ leaves
    // open between function arguments; changing it would move the photons a given seed produces.
    const float r1 = static_cast<float>(random.getScalar());
    const float r2 = static_cast<float>(random.getScalar());
    return Point((r2 - 0.5f) * width, (r1 - 0.5f) * height, 0.0f);
}

void AreaLight::SetMaxSamples(std::uint32_t count) {
    maxSamples = std::min(count, MostSamples);
}

void AreaLight::SetFrom(const LightProperties::Area& block) {
    width = block.width;
    height = block.height;
    depth = block.depth;
    SetMaxSamples(block.maxSamples);
}

SceneChangeInvalidation AreaLight::ReplaceWith(AreaLight& other) {
    SceneChangeInvalidation result;
    // The size is copied, not swapped, so other keeps its own values. It decides where on the
    // rectangle samples lie, hence the full retrace.
    if (width != other.width || height != other.height || depth != other.depth) {
        width = other.width;
        height = other.height;
        depth = other.depth;
        result += FullRetrace;
    }
    if (maxSamples != other.maxSamples) {
        maxSamples = std::min(other.maxSamples, MostSamples);
        result += FullRetrace;
    }
    return result;
}

namespace {

inline float Attenuation(const AttenuatedLight& light, float d) {
    const float x = std::fabs(d);
    // Zero and NaN distances both stop here, before the division by x.
    if (!(x > 0.0f))
        return 0.0f;
    float decay = 1.0f;
    // Without decayAlways the factor stays 1 up to decayStart and joins the curve there without a
    // jump, the ratio being 1. With decayStart 2 and exponent 2, distance 4 gives 0.25; distance 1
    // gives 1, or 4 with decayAlways.
    if (light.decayAlways || x > light.decayStart)
        decay = Decay(static_cast<double>(light.decayStart) / x, light.decayExponent);
    // The near ramp rises with distance and the far ramp falls. A near fade from 2 to 6 gives 0.25
    // at distance 3, smoothed to 0.15625; a far fade from 10 to 20 gives 0.5 at 15.
    const float a = Ramp(x - light.nearFadeStart, light.nearFadeEnd - light.nearFadeStart);
    const float b = Ramp(light.farFadeEnd - x, light.farFadeEnd - light.farFadeStart);
    return SmoothStep(a) * decay * SmoothStep(b);
}

} // namespace

float AttenuatedLight::ComputeAttenuation(float d) const {
    return Attenuation(*this, d);
}

void AttenuatedLight::ComputeAttenuations(const float* d, float* a, std::uint32_t count) const {
    // Each distance is read before its result is written, so d and a may be the same array.
    for (std::uint32_t k = 0; k < count; ++k)
        a[k] = Attenuation(*this, d[k]);
}

void AttenuatedLight::SetFrom(const Interface::ColourAttenuation& block) {
    decayExponent = block.decayExponent;
    decayStart = block.decayStart;
    // A fade that is off gets equal start and end, which sends Ramp down its zero-span branch. The
    // block's own distances are dropped, so editing them while the fade is off shows up as no
    // change in ReplaceWith.
    nearFadeStart = block.nearFade ? block.nearFadeStart : 0.0f;
    nearFadeEnd = block.nearFade ? block.nearFadeEnd : 0.0f;
    farFadeStart = block.farFade ? block.farFadeStart : std::numeric_limits<float>::max();
    farFadeEnd = block.farFade ? block.farFadeEnd : std::numeric_limits<float>::max();
    decayAlways = block.decayInsideStart;
}

SceneChangeInvalidation AttenuatedLight::ReplaceWith(AttenuatedLight& other) {
    SceneChangeInvalidation result;
    result += CompareAndSwap(decayExponent, other.decayExponent, GIUpdate);
    result += CompareAndSwap(decayStart, other.decayStart, GIUpdate);
    result += CompareAndSwap(nearFadeStart, other.nearFadeStart, GIUpdate);
    result += CompareAndSwap(nearFadeEnd, other.nearFadeEnd, GIUpdate);
    result += CompareAndSwap(farFadeStart, other.farFadeStart, GIUpdate);
    result += CompareAndSwap(farFadeEnd, other.farFadeEnd, GIUpdate);
    // Decay inside the start distance changes every lit point as much as the exponent does.
    result += CompareAndSwap(decayAlways, other.decayAlways, GIUpdate);
    return result;
}

// The exponent is derived from hotspot and exponentialFalloff, so whatever changes either must
// call UpdateFalloffExponent afterwards. The flag is public: writing it directly leaves the old
// exponent in place.
void DirectionalLight::SetHotspot(float relativeHotspot) {
    hotspot = Unit(relativeHotspot);
    UpdateFalloffExponent();
}

// Solves (1 - hotspot)^e = 0.5, so an exponential circular beam is at half strength at the
// hotspot. Hotspot 0.5 gives e = 1 and 0.75 gives e = 0.5. At hotspot 0 the logarithm below the
// line would be 0, so that case is kept out and stores 0.
void DirectionalLight::UpdateFalloffExponent() {
    // At hotspot 1 the exponent's limit is 0 (full light inside the beam); FalloffPast and
    // ComputeCollimation answer that case before reading it.
    if (exponentialFalloff && hotspot > 0.0f && hotspot < 1.0f)
        falloffExponent = static_cast<float>(std::log(0.5) / std::log(1.0 - hotspot));
    else
        falloffExponent = 0.0f;
}

float DirectionalLight::FalloffPast(float a) const {
    if (exponentialFalloff) {
        if (hotspot >= 1.0f)
            return 1.0f;
        // Past the test above, an exponent of 0 stands for hotspot 0, a beam with no light.
        // Without this line pow would return 1, full light.
        if (falloffExponent == 0.0f)
            return 0.0f;
        return static_cast<float>(std::pow(1.0 - a, static_cast<double>(falloffExponent)));
    }
    // Callers pass only a above the hotspot and at most 1, so the divisor is positive. With
    // hotspot 0.5, a = 0.75 gives SmoothStep(0.5) = 0.5.
    return SmoothStep(1.0f - (a - hotspot) / (1.0f - hotspot));
}

float DirectionalLight::ComputeCollimation(float x, float y) const {
    const float h = hotspot;
    if (shape == Circle) {
        const float r = std::sqrt(x * x + y * y);
        if (!(r <= 1.0f))
            return 0.0f;
        // The exponential circle falls off from the centre, not from the hotspot, so the inside of
        // the hotspot goes through FalloffPast too.
        if (exponentialFalloff)
            return FalloffPast(r);
        return r <= h ? 1.0f : FalloffPast(r);
    }
    if (shape == Rectangle) {
        const float ax = std::fabs(x);
        const float ay = std::fabs(y);
        if (!(ax <= 1.0f && ay <= 1.0f))
            return 0.0f;
        if (ax <= h && ay <= h)
            return 1.0f;
        if (ax > h && ay > h) {
            // In a corner the two linear ramps are multiplied before smoothing, which rounds the
            // corner. With hotspot 0.5 and both coordinates at 0.75, c = 0.25 and the factor is
            // 0.15625.
            const float c = (1.0f - (ax - h) / (1.0f - h)) * (1.0f - (ay - h) / (1.0f - h));
            return SmoothStep(c);
        }
        // Exactly one coordinate is past the hotspot here, and it alone sets the factor.
        return FalloffPast(ax > h ? ax : ay);
    }
    // An unknown shape: the coordinate counts as the beam edge, 0 raised to the exponent.
    return exponentialFalloff && falloffExponent == 0.0f ? 1.0f : 0.0f;
}

void DirectionalLight::SetShapeFrom(const LightProperties::Directional& block) {
    unboundedBeam = block.overshoot;
    shape = static_cast<std::int32_t>(block.shape);
    aspect = block.aspect;
    exponentialFalloff = block.directionalFlag;
    infinite = block.noAttenuation;
    // Needed because the falloff flag may have changed. SetHotspot recomputes the exponent as
    // well, so the two can be called in either order.
    UpdateFalloffExponent();
}

SceneChangeInvalidation DirectionalLight::ReplaceWith(DirectionalLight& other) {
    SceneChangeInvalidation result;
    result += CompareAndSwap(hotspot, other.hotspot, GIUpdate);
    result += CompareAndSwap(falloff, other.falloff, GIUpdate);
    result += CompareAndSwap(unboundedBeam, other.unboundedBeam, GIUpdate);
    result += CompareAndSwap(shape, other.shape, GIUpdate);
    result += CompareAndSwap(aspect, other.aspect, GIUpdate);
    result += CompareAndSwap(exponentialFalloff, other.exponentialFalloff, GIUpdate);
    // Infinite lights trace unbounded shadow rays, so what rays see changes.
    result += CompareAndSwap(infinite, other.infinite, FullRetrace);
    // The exponents are not exchanged with the settings above, so both sides derive theirs again.
    UpdateFalloffExponent();
    other.UpdateFalloffExponent();
    return result;
}

Colour ColouredLight::GetDirectionalColour(const Vector& towardsPoint) const {
    if (!SlotInUse(0))
        return colour;
    const ColourMap2D& map = *SlotMap(0);
    // The map's own coordinate settings choose how a direction is turned into a texture position.
    const auto mapping =
        static_cast<Interface::Mapping::Type>(map.GetCoordinateParams().environmentMapping);
    // Normalised here, so towardsPoint may have any length above 0.
    const Coord uv = TextureCoordFromDirection(mapping, Normalize(towardsPoint), Coord());
    UVWParameter record;
    record.uvw = Coord(uv.u, uv.v, 0);
    record.zeroFootprint = true;
    const Colour mapped = map(SimpleShadingContext(record));
    return Colour(mapped.r * colour.r, mapped.g * colour.g, mapped.b * colour.b, mapped.a);
}

SceneChangeInvalidation ColouredLight::ReplaceWith(ColouredLight& other) {
    // Covers the colour alone; the map in slot 0 is neither compared nor exchanged here.
    if (colour.r == other.colour.r && colour.g == other.colour.g && colour.b == other.colour.b &&
        colour.a == other.colour.a)
        return NoChanges;
    std::swap(colour, other.colour);
    return GIUpdate;
}

} // namespace LightTrait
} // namespace Vorel
